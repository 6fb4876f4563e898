/*
 * Builds an editing dialog's button row. The accepting button runs the given callback instead of
 * QDialog::accept, so the dialog closes only when that callback closes it; cancel rejects at once.
 */
#include "ui/widgets/DialogButtons.h"

#include <QDialog>
#include <QDialogButtonBox>

namespace mivo {

QDialogButtonBox* AcceptCancelButtons(QDialog* dialog, const QString& caption, std::function<void()> accept)
{
    auto* box = new QDialogButtonBox(dialog);
    box->addButton(caption, QDialogButtonBox::AcceptRole);
    box->addButton(QStringLiteral("Отмена"), QDialogButtonBox::RejectRole);
    QObject::connect(box, &QDialogButtonBox::accepted, dialog, std::move(accept));
    QObject::connect(box, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return box;
}

} // namespace mivo
