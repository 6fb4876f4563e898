/*
 * Edits one link on a private copy, so the caller's link changes only if it takes the result
 * through Copy. LoadLink copies the link, then sets the caption, the protocol page (DA tag, UA
 * namespace and identifier, or internal source), the direction and the source processors. It then
 * fills the component tree, the attribute list and the source variables, in that order. Signal
 * handlers refill the attributes when the tree selection or the direction changes, and the source
 * variables when the source processor changes. Apply gathers the widgets into TLinkEditFields
 * through collect, validates them, may flip the control flag after a question, and writes to the
 * copy.
 */
#include "ui/dialogs/FormEditServerLink.h"

#include "ui/widgets/DialogButtons.h"
#include "ui/dialogs/FormEditWDProc.h"
#include "ui/widgets/NumberEdit.h"

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"
#include "storage/uConstComponentAttr.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QRadioButton>
#include <QStackedWidget>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace mivo {

namespace {

QString q(const std::string& s) { return QString::fromStdString(s); }
// Tree items carry the component's Order under this role; group nodes carry -1, which
// fillAttributes treats as "no component".
constexpr int kOrderRole = Qt::UserRole;
// The component type, read back to choose which attribute records are offered; group nodes leave
// it unset.
constexpr int kTypeRole = Qt::UserRole + 1;

} // namespace

TFormEditLink::TFormEditLink(QWidget* parent) : QDialog(parent)
{
    setWindowTitle(QStringLiteral("Редактировать связь"));
    auto* top = new QVBoxLayout(this);
    Caption = new QLabel(this);
    QFont f = Caption->font();
    f.setBold(true);
    Caption->setFont(f);
    top->addWidget(Caption);
    auto* body = new QHBoxLayout;
    TreeViewComponents = new QTreeWidget(this);
    TreeViewComponents->setHeaderHidden(true);
    TreeViewComponents->setMinimumSize(240, 280);
    body->addWidget(TreeViewComponents);
    auto* right = new QVBoxLayout;
    auto* attrForm = new QFormLayout;
    ComboAttr = new QComboBox(this);
    attrForm->addRow(QStringLiteral("Атрибут:"), ComboAttr);
    right->addLayout(attrForm);
    CheckBoxControlLink = new QCheckBox(QStringLiteral("Связь управления"), this);
    right->addWidget(CheckBoxControlLink);
    RadioRead = new QRadioButton(QStringLiteral("Получить значение переменной по OPC"), this);
    RadioWrite = new QRadioButton(QStringLiteral("Передать значение переменной по OPC"), this);
    right->addWidget(RadioRead);
    right->addWidget(RadioWrite);

    Pages = new QStackedWidget(this);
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
    uaForm->addRow(QStringLiteral("Тип идентификатора узла"), ComboIdType);
    uaForm->addRow(LabelId, EditId);
    Pages->addWidget(ua);
    auto* cross = new QWidget(Pages);
    auto* crossForm = new QFormLayout(cross);
    ComboSourceProc = new QComboBox(cross);
    ComboSourceComponent = new QComboBox(cross);
    EditSourceAttr = new QLineEdit(cross);
    crossForm->addRow(QStringLiteral("Процессор-отправитель:"), ComboSourceProc);
    crossForm->addRow(QStringLiteral("Переменная-отправитель:"), ComboSourceComponent);
    crossForm->addRow(QStringLiteral("Атрибут отправителя:"), EditSourceAttr);
    Pages->addWidget(cross);
    right->addWidget(Pages);
    right->addStretch(1);
    body->addLayout(right, 1);
    top->addLayout(body, 1);

    top->addWidget(AcceptCancelButtons(this, QStringLiteral("Применить"), [this] { Apply(); }));

    // These handlers read link_, which LoadLink sets before it touches any widget that would fire
    // them.
    connect(TreeViewComponents, &QTreeWidget::currentItemChanged, this, [this] { fillAttributes(); });
    connect(RadioRead, &QRadioButton::toggled, this, [this] { fillAttributes(); });
    connect(ComboSourceProc, &QComboBox::currentIndexChanged, this, [this] { fillSourceComponents(); });
    // Combo index 0 is Numeric and 1 is String, in the order the items were added above.
    connect(ComboIdType, &QComboBox::currentIndexChanged, this,
            [this](int index) { ShowIdentifierType(index, LabelId, EditId); });
    // By default a Yes/No message box; since the member is public it can be replaced, for example
    // to answer without a dialog.
    AskYesNo = [this](const std::string& question) {
        return QMessageBox::question(this, windowTitle(), q(question)) == QMessageBox::Yes;
    };
}

// Rebuilds the tree as the processor root over five groups. The item whose Order equals the link's
// ComponentOrder is made current, which fires currentItemChanged and so fillAttributes.
void TFormEditLink::fillTree()
{
    TreeViewComponents->clear();
    TProc& proc = *link_->Proc;
    auto* root = new QTreeWidgetItem(TreeViewComponents, {q(proc.Name)});
    root->setData(0, kOrderRole, proc.Order);
    root->setData(0, kTypeRole, ctProc);
    // at returns the i-th component of the group's kind; one generic lambda serves all five
    // accessors.
    auto group = [&](const char* title, TComponentType type, std::int32_t count, auto at) {
        auto* g = new QTreeWidgetItem(root, {QString::fromUtf8(title)});
        g->setData(0, kOrderRole, -1);
        for (std::int32_t i = 0; i < count; ++i) {
            const TMivoComponent& c = at(i);
            auto* item = new QTreeWidgetItem(g, {q(c.Name)});
            item->setData(0, kOrderRole, c.Order);
            item->setData(0, kTypeRole, type);
            if (c.Order == link_->ComponentOrder)
                TreeViewComponents->setCurrentItem(item);
        }
    };
    group("Переменные", ctVar, proc.GetVarCount(), [&](std::int32_t i) -> const TMivoComponent& { return proc.VarAt(i); });
    group("Наборы переменных", ctVarSet, proc.GetVarSetCount(),
          [&](std::int32_t i) -> const TMivoComponent& { return proc.VarSetAt(i); });
    group("Формулы", ctEF, proc.GetEFCount(), [&](std::int32_t i) -> const TMivoComponent& { return proc.EFAt(i); });
    group("Наборы правил", ctRuleSet, proc.GetRuleSetCount(),
          [&](std::int32_t i) -> const TMivoComponent& { return proc.RuleSetAt(i); });
    group("Скрипты", ctScript, proc.GetScriptCount(),
          [&](std::int32_t i) -> const TMivoComponent& { return proc.ScriptAt(i); });
    // The root is tested last, so if the processor's Order matches, the root ends up current even
    // if a component matched earlier.
    if (proc.Order == link_->ComponentOrder)
        TreeViewComponents->setCurrentItem(root);
    TreeViewComponents->expandAll();
}

void TFormEditLink::fillAttributes()
{
    // The text is kept so that toggling the direction leaves the chosen attribute selected when
    // the new filter still offers it.
    const QString kept = ComboAttr->currentText();
    ComboAttr->clear();
    const QTreeWidgetItem* item = TreeViewComponents->currentItem();
    // With no selection or a group node selected the combo stays empty.
    if (!item || item->data(0, kOrderRole).toInt() < 0)
        return;
    // Internal links hide the direction radios and always use the read filter.
    const bool read = RadioRead->isChecked() || link_->Protocol == lpInternal;
    // Read links need attributes writable from outside, write links readable ones.
    for (TPAttrRecord r : LinkAttrRecords(static_cast<std::uint8_t>(item->data(0, kTypeRole).toInt())))
        if (read ? r->IsWritable() : r->IsReadable())
            ComboAttr->addItem(QString::fromUtf8(r->Name.data(), static_cast<int>(r->Name.size())));
    // When the combo was empty (first fill) the link's own Attr is sought instead.
    // MatchFixedString compares case-insensitively, and a miss gives -1, which leaves nothing
    // selected.
    const int at = ComboAttr->findText(kept.isEmpty() ? q(link_->Attr) : kept, Qt::MatchFixedString);
    ComboAttr->setCurrentIndex(at);
}

void TFormEditLink::fillSourceComponents()
{
    ComboSourceComponent->clear();
    const TApp* app = link_->Proc->GetApp();
    // The combo index equals the ProcAt index because LoadLink added the processors in ProcAt
    // order.
    const int p = ComboSourceProc->currentIndex();
    if (!app || p < 0 || p >= app->ProcCount())
        return;
    const TProc& src = app->ProcAt(p);
    for (std::int32_t i = 0; i < src.GetVarCount(); ++i) {
        ComboSourceComponent->addItem(q(src.VarAt(i).Name), src.VarAt(i).Order);
        // Adding to an empty combo already selects item 0, so when no variable's Order equals
        // OutOrder the first variable stays chosen.
        if (src.VarAt(i).Order == link_->OutOrder)
            ComboSourceComponent->setCurrentIndex(i);
    }
}

void TFormEditLink::LoadLink(const TMivoLink& source)
{
    // The copy is built on the same processor, then Assign takes over the source's fields.
    copy_ = std::make_unique<TMivoLink>(source.Proc);
    copy_->Assign(source);
    // Set before any widget changes, because setChecked and setCurrentIndex below fire handlers
    // that read link_.
    link_ = copy_.get();
    const TMivoLink& link = *link_;
    const TProc& proc = *link.Proc;
    // Internal links, and a ServerID outside 0..GetServerCount()-1, get the fixed internal caption
    // instead of a server name.
    Caption->setText(link.Protocol == lpInternal || link.ServerID < 0 || link.ServerID >= proc.GetServerCount()
                         ? QStringLiteral("Внутренние связи")
                         : q(proc.ServerAt(link.ServerID).Name));
    setWindowTitle(q(LinkEditCaption(link.Protocol)));
    // UA goes to page 1, internal to page 2, and every other protocol to the tag page 0.
    Pages->setCurrentIndex(link.Protocol == lpUA ? 1 : link.Protocol == lpInternal ? 2 : 0);
    // Any direction other than ldWrite counts as read.
    RadioRead->setChecked(link.LinkDir != ldWrite);
    RadioWrite->setChecked(link.LinkDir == ldWrite);
    RadioRead->setVisible(link.Protocol != lpInternal);
    RadioWrite->setVisible(link.Protocol != lpInternal);
    CheckBoxControlLink->setChecked(link.ControlLink);
    EditTag->setText(q(link.Tag));
    // A negative namespace is shown as an empty edit.
    EditNs->setText(link.ns >= 0 ? QString::number(link.ns) : QString());
    const std::string node = link.NodeIdToText();
    // The identifier is the text after the ";s=" or ";i=" marker. For example, "ns=2;i=15" finds
    // ";i=" at 4 and gives substr(7), which is "15".
    const std::size_t id = node.find(link.NodeIDType == nidString ? ";s=" : ";i=");
    EditId->setText(link.NodeIDType == nidUnset || id == std::string::npos ? QString() : q(node.substr(id + 3)));
    ComboIdType->setCurrentIndex(link.NodeIDType == nidString ? 1 : 0);
    ShowIdentifierType(ComboIdType->currentIndex(), LabelId, EditId);
    ComboSourceProc->clear();
    if (const TApp* app = proc.GetApp())
        for (std::int32_t i = 0; i < app->ProcCount(); ++i) {
            ComboSourceProc->addItem(q(app->ProcAt(i).Name), app->ProcAt(i).Order);
            if (app->ProcAt(i).Order == link.OutProcOrder)
                ComboSourceProc->setCurrentIndex(i);
        }
    EditSourceAttr->setText(q(link.OutAttr));
    // Cleared before fillTree so that fillAttributes, fired by the new tree selection, falls back
    // to this link's Attr instead of keeping a previous link's text.
    ComboAttr->clear();
    fillTree();
    // Called again because the tree selection signal does not fire when no item matched.
    fillAttributes();
    fillSourceComponents();
}

TLinkEditFields TFormEditLink::collect() const
{
    TLinkEditFields f;
    f.Protocol = link_->Protocol;
    f.Node.Tag = EditTag->text().trimmed().toStdString();
    // Namespace and identifier are passed as trimmed text; ValidateLinkEdit decides whether they
    // are acceptable.
    f.Node.Ns = EditNs->text().trimmed().toStdString();
    f.Node.Id = EditId->text().trimmed().toStdString();
    f.Node.IdType = ComboIdType->currentIndex() == 1 ? nidString : nidNumeric;
    // With no current item ComponentOrder keeps its default; a selected group node passes -1.
    if (const QTreeWidgetItem* item = TreeViewComponents->currentItem())
        f.ComponentOrder = item->data(0, kOrderRole).toInt();
    f.Attr = ComboAttr->currentText().toStdString();
    f.LinkDir = RadioWrite->isChecked() ? ldWrite : ldRead;
    f.ControlLink = CheckBoxControlLink->isChecked();
    // An empty combo gives -1 for the source processor or variable.
    f.SourceProcOrder = ComboSourceProc->currentIndex() >= 0 ? ComboSourceProc->currentData().toInt() : -1;
    f.SourceOrder = ComboSourceComponent->currentIndex() >= 0 ? ComboSourceComponent->currentData().toInt() : -1;
    f.SourceAttr = EditSourceAttr->text().trimmed().toStdString();
    return f;
}

TFormEditLink::~TFormEditLink() = default;

bool TFormEditLink::Apply()
{
    // Nothing was loaded, so there is nothing to apply.
    if (!link_)
        return false;
    TLinkEditFields f = collect();
    const std::vector<std::string> messages = ValidateLinkEdit(f);
    if (!messages.empty()) {
        // All failing checks go in one box; '\r' becomes '\n' so each message starts a new line.
        QMessageBox::critical(this, windowTitle(), q(JoinMessages(messages)).replace('\r', '\n'));
        return false;
    }
    // Only DA and reserved-protocol links are asked about control. A "Yes" flips the flag and
    // updates the check box; an empty question or an unset AskYesNo leaves it as entered.
    if (f.Protocol == lpDA || f.Protocol == lpReserved) {
        const std::string question = LinkControlQuestion(f.Attr, f.ControlLink);
        if (!question.empty() && AskYesNo && AskYesNo(question)) {
            f.ControlLink = !f.ControlLink;
            CheckBoxControlLink->setChecked(f.ControlLink);
        }
    }
    // Writes only to the copy; the caller decides what to do with Copy after the dialog is
    // accepted.
    ApplyLinkEdit(*link_, f);
    accept();
    return true;
}

} // namespace mivo
