/*
 * A line edit for numbers. For non-text kinds, NumberKey judges each printable, unmodified key
 * against the text left once the selection is removed; it answers with the character to insert or
 * a refusal. A refusal is shown as a tooltip and emitted as a signal. Gaining the focus selects
 * the whole value, except when the focus returns from another window or popup. A mouse focus
 * selects all after the click's own caret placement.
 */
#include "ui/widgets/NumberEdit.h"

#include "core/mcCreate.h"
#include "ui/model/uPageModel.h"

#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QToolTip>

namespace mivo {

TNumberEdit::TNumberEdit(TNumberKind kind, QWidget* parent) : QLineEdit(parent), kind_(kind) {}

bool TNumberEdit::Number(double& x) const { return pages::ParseCellNumber(text().toStdString(), x); }

void TNumberEdit::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    // Editing, moving and shortcut keys (select all, copy, paste, undo) are the edit's own.
    const bool key = !typed.isEmpty() && typed[0].isPrint() &&
                     !(event->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
    // Text fields, non-printable keys and keys with Ctrl, Alt or Meta go straight to QLineEdit.
    if (kind_ == TNumberKind::Text || !key) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    QString rest = text();
    int caret = cursorPosition();
    // NumberKey sees the text as it will be once the key replaces the selection. For example,
    // "12.5" with ".5" selected gives rest "12" and caret 2.
    if (hasSelectedText()) {
        caret = selectionStart();
        rest.remove(caret, selectedText().size());
    }
    // A key that produces more than one UTF-16 unit, such as a surrogate pair, is passed as the
    // replacement character.
    const char32_t c = typed.size() == 1 ? typed[0].unicode() : U'\uFFFD';
    const TNumberKey answer =
        NumberKey(kind_, rest.toStdString(), static_cast<std::size_t>(caret), c, runtime().decimalSep);
    // An Insert of zero is a refusal; the key is dropped and the reason shown.
    if (!answer.Insert) {
        Refuse(QString::fromStdString(answer.Refusal));
        return;
    }
    refusal_.clear();
    // When NumberKey keeps the typed character, QLineEdit handles the key. When it substitutes
    // another, such as the process's decimal separator, insert() puts that one in; both replace
    // any selection.
    if (QChar(answer.Insert) == typed[0])
        QLineEdit::keyPressEvent(event);
    else
        insert(QString(QChar(answer.Insert)));
}

void TNumberEdit::Refuse(const QString& reason)
{
    refusal_ = reason;
    // The tooltip appears just below the field's bottom-left corner.
    QToolTip::showText(mapToGlobal(QPoint(0, height())), reason, this);
    emit KeyRefused(reason);
}

void TNumberEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    selectOnPress_ = false;
    const bool back = leftForWindow_;
    // The flag counts for this focus-in only.
    leftForWindow_ = false;
    switch (event->reason()) {
    case Qt::ActiveWindowFocusReason:
    case Qt::PopupFocusReason:
        // A dialog opening gives its first field the focus this way too.
        if (!back)
            selectAll();
        break;
    case Qt::MouseFocusReason:
        selectOnPress_ = true; // the press that follows would place the caret
        break;
    default:
        // Tab, Backtab and other reasons select the whole value.
        selectAll();
        break;
    }
}

void TNumberEdit::focusOutEvent(QFocusEvent* event)
{
    // Recorded so that the next focus-in leaves the selection and caret as they were.
    leftForWindow_ = event->reason() == Qt::ActiveWindowFocusReason || event->reason() == Qt::PopupFocusReason;
    QLineEdit::focusOutEvent(event);
}

void TNumberEdit::mousePressEvent(QMouseEvent* event)
{
    // The base press places the caret first; selectAll then replaces that on the click that
    // brought the focus.
    QLineEdit::mousePressEvent(event);
    if (selectOnPress_ && event->button() == Qt::LeftButton)
        selectAll();
    // Cleared after any press, so later clicks place the caret normally.
    selectOnPress_ = false;
}

void TNumberEdit::mouseDoubleClickEvent(QMouseEvent* event)
{
    // The whole value, not the digits between the separator and the sign.
    QLineEdit::mouseDoubleClickEvent(event);
    selectAll();
}

} // namespace mivo
