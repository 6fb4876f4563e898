#include "ui/NumberEdit.h"

#include "core/mcCreate.h"
#include "ui/model/uTuneDialogs.h"

#include <QKeyEvent>

namespace mivo {

TNumberEdit::TNumberEdit(bool allowSign, QWidget* parent) : QLineEdit(parent), allowSign_(allowSign) {}

void TNumberEdit::keyPressEvent(QKeyEvent* event)
{
    const QString typed = event->text();
    // Editing and moving keys pass; printable keys go through the filter.
    if (typed.size() != 1 || !typed[0].isPrint() || event->modifiers() & (Qt::ControlModifier | Qt::AltModifier)) {
        QLineEdit::keyPressEvent(event);
        return;
    }
    const char c = typed[0].toLatin1();
    QString text = this->text();
    int pos = cursorPosition();
    if (hasSelectedText()) {
        pos = selectionStart();
        text.remove(pos, selectedText().size());
    }
    const std::string before = text.toStdString();
    const std::string after =
        FilterNumberKey(before, static_cast<std::size_t>(pos), c, allowSign_, runtime().decimalSep);
    if (after == before)
        return;
    setText(QString::fromStdString(after));
    setCursorPosition(pos + static_cast<int>(after.size() - before.size()));
    // A typed key is an edit, as for a plain line edit.
    emit textEdited(this->text());
}

} // namespace mivo
