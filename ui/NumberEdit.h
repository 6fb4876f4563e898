#pragma once
// A line edit that takes digits, one decimal separator (either key gives the
// process separator) and, when signed, one leading "-".
#include <QLineEdit>

namespace mivo {

class TNumberEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TNumberEdit(bool allowSign, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;

private:
    bool allowSign_;
};

} // namespace mivo
