// The rule-set and script pages: read-only but for the requested mode.
#include "ui/pages/pageComponents.h"

#include "calc/mcRules.h"
#include "calc/mcScript.h"
#include "core/mcProc.h"
#include "ui/widgets/StringGridBox.h"
#include "ui/classMivoAppLCL.h"

#include <QHeaderView>
#include <QLabel>
#include <QPlainTextEdit>
#include <QTimer>
#include <QVBoxLayout>

namespace mivo {

// Builds the page from top to bottom: a header with the active mode, the countdown and the
// requested-mode combo, then a bold caption, then a nine-column rule grid. Column 8, the rule
// text, is the stretch column that takes whatever width the view has left. ClearGridBody leaves
// the body as a single "-" row until FillPage runs.
TRuleSetPage::TRuleSetPage(TMivoMain& window, QWidget* parent) : TComponentPage(window, parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    Header = new TPageHeader(this);
    Header->AddField("Активный режим", Header->LabelActMode);
    Header->AddField(QString::fromUtf8("Время до\u00A0просчета"), Header->LabelCalcTime);
    Header->AddField("Запрашиваемый режим", Header->ComboReqMode);
    lay->addWidget(Header);
    auto* head = new QLabel("Правила:", this);
    QFont f = head->font();
    f.setBold(true);
    head->setFont(f);
    lay->addWidget(head);
    GridRules = new TStringGridComponents(this);
    GridRules->horizontalHeader()->setDefaultSectionSize(100);
    SetGridHeadings(GridRules, {"№", "Имя", "Тип", "Режим", "Статус", "Кол-во активаций", "Макс. кол-во активаций",
                                "Тактов до активации", "Правило"});
    // Holds one starting width per heading, in heading order. The loop bound of 9 matches both
    // this array and the heading list.
    const int widths[] = {50, 250, 100, 100, 100, 100, 100, 100, 500};
    for (int c = 0; c < 9; ++c)
        GridRules->setColumnWidth(c, widths[c]);
    FitHeadings(GridRules);
    FitColumnsToView(GridRules, 8);
    ClearGridBody(GridRules);
    lay->addWidget(GridRules, 1);
}

void TRuleSetPage::FillPage()
{
    // Records which rule set these rows were built from. RefreshPage passes the current set to
    // keepRows before it touches the rows.
    filledFor_ = manager().CurRS;
    TRuleSet* rs = manager().CurRS;
    // Repainting is held off while the rows are rebuilt, so the grid is drawn once. Row 0 holds
    // the headings, so rule i goes to row i+1: three rules give four rows. With no set, or a set
    // with no rules, the "-" row from ClearGridBody stays.
    GridRules->setUpdatesEnabled(false);
    ClearGridBody(GridRules);
    if (rs && rs->GetRuleCount() > 0) {
        GridRules->SetRowCount(rs->GetRuleCount() + 1);
        for (int i = 0; i < rs->GetRuleCount(); ++i)
            GridRules->SetRowObject(i + 1, &rs->RuleAt(i));
    }
    GridRules->setUpdatesEnabled(true);
    // Filling only ties each rule object to its row. The cell texts are written by RefreshPage, so
    // both paths produce the same text.
    RefreshPage();
}

void TRuleSetPage::RefreshPage()
{
    // Returns without touching rows that keepRows does not accept for the current set.
    if (!keepRows(manager().CurRS))
        return;
    TRuleSet* rs = manager().CurRS;
    if (!rs)
        return;
    Header->Show(*rs, rs->GetProc(), static_cast<std::uint32_t>(manager().Timer()->interval()), manager().CanEdit(),
                 nullptr);
    // Rewrites all nine cells of every rule row on each refresh, so counts and statuses follow the
    // rules. Rows with no rule object, such as the "-" row, are skipped.
    for (int row = 1; row < GridRules->RowCount(); ++row) {
        auto* rule = static_cast<TRule*>(GridRules->RowObject(row));
        if (!rule)
            continue;
        const std::vector<std::string> texts = pages::RuleRowTexts(*rule, row);
        for (int c = 0; c < 9; ++c)
            GridRules->SetCell(c, row, Q(texts[static_cast<std::size_t>(c)]));
    }
}

// The memo the script writes its source into.
class TScriptPage::Memo : public IScriptMemo {
public:
    // Adapts the text edit to the script's memo interface. Lines splits the whole text on '\n', so
    // a trailing newline yields a final empty line.
    explicit Memo(QPlainTextEdit* edit) : edit_(edit) {}
    void Clear() override { edit_->clear(); }
    void AddLine(const std::string& line) override { edit_->appendPlainText(Q(line)); }
    std::vector<std::string> Lines() const override
    {
        std::vector<std::string> lines;
        for (const QString& l : edit_->toPlainText().split('\n'))
            lines.push_back(l.toStdString());
        return lines;
    }

private:
    QPlainTextEdit* edit_;
};

// Uses the same header layout as the rule page, plus a status field, above a read-only monospace
// editor. memo_ wraps that editor and is deleted in the destructor.
TScriptPage::TScriptPage(TMivoMain& window, QWidget* parent) : TComponentPage(window, parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    Header = new TPageHeader(this);
    Header->AddField("Время до просчета", Header->LabelCalcTime);
    Header->AddField("Статус", Header->LabelStatus);
    Header->AddField("Активный режим", Header->LabelActMode);
    Header->AddField("Запрашиваемый режим", Header->ComboReqMode);
    lay->addWidget(Header);
    MemoScript = new QPlainTextEdit(this);
    MemoScript->setReadOnly(true);
    MemoScript->setFont(QFont("Monospace"));
    lay->addWidget(MemoScript, 1);
    memo_ = new Memo(MemoScript);
}

TScriptPage::~TScriptPage() { delete memo_; }

void TScriptPage::FillPage()
{
    // With no current script, only the editor is cleared and the header keeps what it showed
    // before.
    filledFor_ = manager().CurScript;
    TScript* s = manager().CurScript;
    if (!s) {
        MemoScript->clear();
        return;
    }
    showHeader();
    // The order matters: attach the memo, let ShowSource write the lines through it, then detach
    // it.
    s->AttachMemo(memo_);
    s->ShowSource();
    // The script keeps no pointer to a memo that may go before it.
    s->AttachMemo(nullptr);
}

void TScriptPage::RefreshPage()
{
    if (keepRows(manager().CurScript))
        showHeader();
}

void TScriptPage::showHeader()
{
    TScript* s = manager().CurScript;
    if (!s)
        return;
    Header->Show(*s, s->GetProc(), static_cast<std::uint32_t>(manager().Timer()->interval()), manager().CanEdit(),
                 nullptr);
    // The status label is set only while the script is active. Show receives nullptr for the
    // status, so otherwise the label keeps its last text.
    if (s->ActMode == cmActive) {
        const QString text = Q(pages::ScriptStatusText(s->Compiled, s->CompileOk));
        Header->LabelStatus->setText(text);
        Header->LabelStatus->setToolTip(text);
    }
}

} // namespace mivo
