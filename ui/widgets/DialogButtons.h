#pragma once
// The two buttons at the foot of an editing dialog.
#include <QString>

#include <functional>

class QDialog;
class QDialogButtonBox;

namespace mivo {

// The accepting button (its caption given) runs accept, which closes the
// dialog itself once its values pass; "Отмена" rejects the dialog.
QDialogButtonBox* AcceptCancelButtons(QDialog* dialog, const QString& caption, std::function<void()> accept);

} // namespace mivo
