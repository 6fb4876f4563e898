#pragma once
// A context menu whose mode items mark the component's mode: the item of the
// current mode bold on green (Active), red (Inactive) or yellow (Standby),
// and Active greyed for a component that is inactive.
#include <QMenu>

#include <functional>
#include <map>

namespace mivo {

class TModeMenu : public QMenu {
public:
    explicit TModeMenu(QWidget* parent = nullptr) : QMenu(parent) {}

    // How a mode item is drawn now.
    struct TItemLook {
        bool Current = false;
        bool Grey = false;
    };
    std::function<TItemLook(int mode)> Look;
    // The font the items are drawn with (a copy of the window's font).
    QFont ItemFont;

    QAction* AddModeItem(const QString& caption, int mode);
    // The mode of an item; -1 for an item that is no mode item.
    int ModeOf(const QAction* item) const;
    // The background the item of the mode gets when current.
    static QColor ModeColor(int mode);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    std::map<const QAction*, int> modes_;
};

} // namespace mivo
