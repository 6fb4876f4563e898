/*
 * Edits a processor's watchdog: the server, the wait in cycles, and the IsAlive and ItIsAlive
 * nodes. Each node is shown by a TNodeFieldsBox, which has a tag page for DA and an ns/identifier
 * page for UA, chosen by the protocol of the selected server. LoadProc reads the fields with
 * LoadWDProc and remembers the processor. Apply gathers the widgets, checks them with
 * ValidateWDProc, writes them with ApplyWDProc and accepts. Apply refuses until a processor has
 * been loaded.
 */
#include "ui/dialogs/FormEditWDProc.h"

#include "ui/widgets/DialogButtons.h"
#include "ui/widgets/NumberEdit.h"

#include "core/mcProc.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace mivo {

namespace {
QString q(const std::string& s) { return QString::fromStdString(s); }
} // namespace

void ShowIdentifierType(int index, QLabel* label, TNumberEdit* id)
{
    // Index 0 means numeric. Its text must pass toUInt, or it is cleared: "12" stays, while "abc"
    // or an empty text is cleared. A string identifier keeps any text.
    label->setText(index == 0 ? QStringLiteral("i") : QStringLiteral("s"));
    id->SetKind(index == 0 ? TNumberKind::UnsignedInteger : TNumberKind::Text);
    bool numeric = false;
    id->text().toUInt(&numeric);
    if (index == 0 && !numeric)
        id->clear();
}

TNodeFieldsBox::TNodeFieldsBox(const QString& title, QWidget* parent) : QGroupBox(title, parent)
{
    auto* l = new QVBoxLayout(this);
    Pages = new QStackedWidget(this);
    // Page 0 (the tag) and page 1 (UA) are added in this order, which SetProtocol relies on.
    auto* da = new QWidget(Pages);
    auto* daForm = new QFormLayout(da);
    EditTag = new QLineEdit(da);
    daForm->addRow(QStringLiteral("Тэг:"), EditTag);
    Pages->addWidget(da);
    auto* ua = new QWidget(Pages);
    auto* uaForm = new QFormLayout(ua);
    EditNs = new TNumberEdit(TNumberKind::UnsignedInteger, ua);
    ComboIdType = new QComboBox(ua);
    ComboIdType->addItems({QStringLiteral("Numeric"), QStringLiteral("String")});
    LabelId = new QLabel(QStringLiteral("i"), ua);
    EditId = new TNumberEdit(TNumberKind::UnsignedInteger, ua);
    uaForm->addRow(QStringLiteral("ns"), EditNs);
    uaForm->addRow(QStringLiteral("Тип идентификатора"), ComboIdType);
    uaForm->addRow(LabelId, EditId);
    Pages->addWidget(ua);
    l->addWidget(Pages);
    connect(ComboIdType, &QComboBox::currentIndexChanged, this,
            [this](int index) { ShowIdentifierType(index, LabelId, EditId); });
}

// Any protocol other than skUA shows the tag page.
void TNodeFieldsBox::SetProtocol(std::uint8_t protocol) { Pages->setCurrentIndex(protocol == skUA ? 1 : 0); }

void TNodeFieldsBox::Load(const TNodeFields& node)
{
    EditTag->setText(q(node.Tag));
    EditNs->setText(q(node.Ns));
    EditId->setText(q(node.Id));
    ComboIdType->setCurrentIndex(node.IdType == nidString ? 1 : 0);
    // setCurrentIndex signals only on a change, so this call sets the label and kind even when the
    // index stayed the same. It also clears a non-numeric identifier loaded for a numeric node.
    ShowIdentifierType(ComboIdType->currentIndex(), LabelId, EditId);
}

TNodeFields TNodeFieldsBox::Fields() const
{
    TNodeFields n;
    // All fields are read, trimmed, whatever page is shown; the validator decides which ones
    // count.
    n.Tag = EditTag->text().trimmed().toStdString();
    n.Ns = EditNs->text().trimmed().toStdString();
    n.Id = EditId->text().trimmed().toStdString();
    n.IdType = ComboIdType->currentIndex() == 1 ? nidString : nidNumeric;
    return n;
}

void ShowEditMessages(QWidget* parent, const std::vector<std::string>& messages)
{
    // Carriage returns in the joined text become newlines before the box shows it.
    QMessageBox::critical(parent, parent->windowTitle(), q(JoinMessages(messages)).replace('\r', '\n'));
}

TFormEditWDProcessor::TFormEditWDProcessor(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Редактировать сторож процессора"));
    auto* top = new QVBoxLayout(this);
    auto* form = new QFormLayout;
    ComboServer = new QComboBox(this);
    form->addRow(QStringLiteral("Источник"), ComboServer);
    auto* wait = new QHBoxLayout;
    EditWait = new TNumberEdit(TNumberKind::UnsignedReal, this);
    wait->addWidget(EditWait);
    wait->addWidget(new QLabel(QStringLiteral("такт(ов)"), this));
    form->addRow(QStringLiteral("Ожидание связи"), wait);
    top->addLayout(form);
    IsAlive = new TNodeFieldsBox(QStringLiteral("IsAlive (запись)"), this);
    ItIsAlive = new TNodeFieldsBox(QStringLiteral("ItIsAlive (чтение)"), this);
    top->addWidget(IsAlive);
    top->addWidget(ItIsAlive);
    top->addWidget(AcceptCancelButtons(this, QStringLiteral("Применить"), [this] { Apply(); }));
    connect(ComboServer, &QComboBox::currentIndexChanged, this, [this](int index) {
        // The combo's clear() in LoadProc and its first addItem fire this with -1 and 0. The range
        // check skips -1, and LoadProc sets the protocol again afterwards.
        if (proc_ && index >= 0 && index < proc_->GetServerCount()) {
            IsAlive->SetProtocol(proc_->ServerAt(index).Protocol);
            ItIsAlive->SetProtocol(proc_->ServerAt(index).Protocol);
        }
    });
}

void TFormEditWDProcessor::LoadProc(TProc& proc)
{
    // proc_ is set only after LoadWDProc returns, so a throw leaves the previous processor in
    // place.
    const TWDProcFields f = LoadWDProc(proc);
    proc_ = &proc;
    ComboServer->clear();
    for (std::int32_t i = 0; i < proc.GetServerCount(); ++i)
        ComboServer->addItem(q(proc.ServerAt(i).GetCaption()));
    ComboServer->setCurrentIndex(f.ServerIndex);
    EditWait->setText(q(f.WaitCycles));
    IsAlive->SetProtocol(f.Protocol);
    ItIsAlive->SetProtocol(f.Protocol);
    IsAlive->Load(f.IsAlive);
    ItIsAlive->Load(f.ItIsAlive);
}

bool TFormEditWDProcessor::Apply()
{
    if (!proc_)
        return false;
    TWDProcFields f;
    f.WaitCycles = EditWait->text().trimmed().toStdString();
    f.ServerIndex = ComboServer->currentIndex();
    // The protocol comes from the selected server; with no selection (-1) it is 0.
    f.Protocol = f.ServerIndex >= 0 ? proc_->ServerAt(f.ServerIndex).Protocol : 0;
    f.IsAlive = IsAlive->Fields();
    f.ItIsAlive = ItIsAlive->Fields();
    const std::vector<std::string> messages = ValidateWDProc(f);
    if (!messages.empty()) {
        ShowEditMessages(this, messages);
        return false;
    }
    // The fields are written only after validation passes, and the dialog then closes with OK.
    ApplyWDProc(*proc_, f);
    accept();
    return true;
}

} // namespace mivo
