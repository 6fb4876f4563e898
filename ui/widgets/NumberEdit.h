#pragma once
// The number field of every grid and dialog: it opens and takes the focus
// with its whole value selected (a click that gives it the focus and a
// double-click too), judges each typed key by the text it would leave once
// the selection is replaced, and says at the field why a key is refused
// instead of dropping it. Either decimal separator key gives the process one.
#include "ui/model/uNumberEntry.h"

#include <QLineEdit>

namespace mivo {

class TNumberEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TNumberEdit(TNumberKind kind, QWidget* parent = nullptr);

    TNumberKind Kind() const { return kind_; }
    void SetKind(TNumberKind kind) { kind_ = kind; }
    // Why the last typed key was refused; empty once a key is taken.
    const QString& Refusal() const { return refusal_; }
    // The text as a number (either separator); false when it is none.
    bool Number(double& x) const;
    // Says at the field why a key or an entry is refused.
    void Refuse(const QString& reason);

signals:
    void KeyRefused(const QString& reason);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;

private:
    TNumberKind kind_;
    QString refusal_;
    bool selectOnPress_ = false;
    // Left for another window: coming back finds the field as it was left.
    bool leftForWindow_ = false;
};

} // namespace mivo
