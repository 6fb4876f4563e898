/*
 * Edits one variable watchdog in a dialog that works on a private copy. LoadWatchdog copies the
 * given link and fills the dialog from the fields LoadWDVar returns: the action list, the server
 * list, the variable name and both node boxes. Apply reads those widgets back and runs
 * ValidateWDVar. Only when no message comes back does it write the fields into the copy with
 * ApplyWDVar and close with OK. The caller then takes the result through Copy(), and choosing
 * another server re-sets the protocol of both node boxes.
 */
#include "ui/dialogs/FormToEditWDMV.h"

#include "ui/model/uPageModel.h"
#include "ui/widgets/DialogButtons.h"

#include "core/mcComponent.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QMessageBox>
#include <QVBoxLayout>

namespace mivo {

TFormEditWDMV::TFormEditWDMV(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Редактировать сторож переменной"));
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    ComboAction = new QComboBox(this);
    // Four actions added in order 0 to 3, so a combo index equals the action number that Apply
    // stores from currentIndex().
    for (std::uint8_t a = 0; a <= 3; ++a)
        ComboAction->addItem(QString::fromStdString(pages::WDActionShownText(a)));
    LabelVariable = new QLabel(this);
    ComboServer = new QComboBox(this);
    form->addRow(QStringLiteral("Действие"), ComboAction);
    form->addRow(QStringLiteral("Переменная"), LabelVariable);
    form->addRow(QStringLiteral("Источник"), ComboServer);
    top->addLayout(form);
    ReqMode = new TNodeFieldsBox(QStringLiteral("Параметры узла ReqMode (запись)"), this);
    WD = new TNodeFieldsBox(QStringLiteral("Параметры узла WD (чтение)"), this);
    top->addWidget(ReqMode);
    top->addWidget(WD);
    top->addWidget(AcceptCancelButtons(this, QStringLiteral("Применить"), [this] { Apply(); }));
    // Acts only while a copy is loaded and the index names one of its processor's servers; the -1
    // sent when the list is cleared, or an index past the server count, changes nothing.
    connect(ComboServer, &QComboBox::currentIndexChanged, this, [this](int index) {
        const TProc* proc = wd_ ? wd_->ValueLink.Proc : nullptr;
        if (proc && index >= 0 && index < proc->GetServerCount()) {
            ReqMode->SetProtocol(proc->ServerAt(index).Protocol);
            WD->SetProtocol(proc->ServerAt(index).Protocol);
        }
    });
}

bool TFormEditWDMV::LoadWatchdog(const TWDLink* source)
{
    if (!source) {
        QMessageBox::warning(this, windowTitle(), QStringLiteral("Не заданы сторожевые тэги для MV!"));
        return false;
    }
    // Cleared so the handler ignores the index changes from clear() and addItem() while the list
    // is refilled; it is set again before setCurrentIndex, whose protocol update is then repeated
    // from the loaded fields below.
    wd_ = nullptr;
    // A new link on the same processor, into which Assign takes the source, so edits reach only
    // the copy.
    copy_ = std::make_unique<TWDLink>(source->ValueLink.Proc);
    copy_->Assign(*source);
    TWDLink* wd = copy_.get();
    const TWDVarFields f = LoadWDVar(*wd);
    const TProc* proc = wd->ValueLink.Proc;
    ComboServer->clear();
    if (proc)
        for (std::int32_t i = 0; i < proc->GetServerCount(); ++i)
            ComboServer->addItem(QString::fromStdString(proc->ServerAt(i).GetCaption()));
    wd_ = wd;
    ComboServer->setCurrentIndex(f.ServerIndex);
    ComboAction->setCurrentIndex(f.Action);
    const std::int32_t v = wd->GetVarID();
    // No processor, or an ID outside the processor's variables, leaves the label empty.
    LabelVariable->setText(proc && v >= 0 && v < proc->GetVarCount() ? QString::fromStdString(proc->VarAt(v).Name)
                                                                      : QString());
    ReqMode->SetProtocol(f.Protocol);
    WD->SetProtocol(f.Protocol);
    ReqMode->Load(f.ReqMode);
    WD->Load(f.WD);
    return true;
}

TFormEditWDMV::~TFormEditWDMV() = default;

bool TFormEditWDMV::Apply()
{
    if (!wd_)
        return false;
    const TProc* proc = wd_->ValueLink.Proc;
    TWDVarFields f;
    f.Action = ComboAction->currentIndex();
    f.ServerIndex = ComboServer->currentIndex();
    // No processor, or no server chosen (index -1), gives protocol 0.
    f.Protocol = proc && f.ServerIndex >= 0 ? proc->ServerAt(f.ServerIndex).Protocol : 0;
    f.ReqMode = ReqMode->Fields();
    f.WD = WD->Fields();
    // Any message keeps the dialog open and leaves the copy unchanged.
    const std::vector<std::string> messages = ValidateWDVar(f);
    if (!messages.empty()) {
        ShowEditMessages(this, messages);
        return false;
    }
    ApplyWDVar(*wd_, f);
    accept();
    return true;
}

} // namespace mivo
