// The processor's variable-set and formula tabs: one row per component with
// its status and modes; the requested mode and the set's significance are
// chosen in the grid.
#include "ui/pages/pageComponents.h"

#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uUtils.h"
#include "ui/widgets/StringGridBox.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"

#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>

namespace mivo {

namespace {

// Picks one standard message-box icon by severity, error over warning over info, and returns an
// empty icon when no flag is set, which clears a previous icon.
QIcon statusIcon(bool error, bool warning, bool info)
{
    QStyle* st = QApplication::style();
    if (error)
        return st->standardIcon(QStyle::SP_MessageBoxCritical);
    if (warning)
        return st->standardIcon(QStyle::SP_MessageBoxWarning);
    if (info)
        return st->standardIcon(QStyle::SP_MessageBoxInformation);
    return {};
}

// Creates a component grid with the given headings, 24-pixel rows to match the dropdown item
// height, and the first two columns widened for name and description.
TStringGridComponents* listGrid(const std::vector<std::string>& headings, QWidget* parent)
{
    auto* g = new TStringGridComponents(parent);
    g->verticalHeader()->setDefaultSectionSize(24);
    g->horizontalHeader()->setDefaultSectionSize(100);
    SetGridHeadings(g, headings);
    g->setColumnWidth(0, 150);
    g->setColumnWidth(1, 250);
    FitHeadings(g);
    FitColumnsToView(g, 1);
    ClearGridBody(g);
    g->SetDefaultBoxDropItemsHeight(24);
    return g;
}

// Finds a column by exact match of its heading-row text and returns -1 when no heading matches.
int columnOf(TStringGridComponents* g, const QString& heading)
{
    for (int c = 0; c < g->ColCount(); ++c)
        if (g->Cell(c, 0) == heading)
            return c;
    return -1;
}

// Mode list on "Запрашиваемый режим", yes/no on "Значимость" where there is one.
void bindEditors(TStringGridComponents* g, TMivoMain& window, bool significance)
{
    const int modeCol = columnOf(g, "Запрашиваемый режим");
    TStringBox* modeBox = g->AddColumnsCombobox({modeCol}, {"Неактивно", "Наблюдение", "Активно"});
    const int yesCol = columnOf(g, "Значимость");
    // The significance list is attached only when requested and its column exists; otherwise
    // yesBox stays null and the close handler never matches it.
    TStringBox* yesBox = significance && yesCol >= 0 ? g->AddColumnsCombobox({yesCol}, {"Да", "Нет"}) : nullptr;
    // Preselects the dropdown entry whose text equals the cell text ignoring case; when nothing
    // matches, index keeps the value the grid passed in.
    g->OnFindComboboxItem = [](TStringGridComponents* gr, int col, int row, TStringBox* box, int& index) {
        const QString text = gr->Cell(col, row).toLower();
        for (int i = 0; i < box->count(); ++i)
            if (box->itemText(i).toLower() == text) {
                index = i;
                return;
            }
    };
    g->OnShowCombobox = [&window, modeBox](TStringGridComponents* gr, int, int row, TStringBox* box, bool& showing) {
        // Editing opens only while the manager allows edits and on a body row that carries a
        // component; the heading row and empty rows stay read-only.
        showing = window.Manager().CanEdit() && row > 0 && row < gr->RowCount() && gr->RowObject(row);
        if (showing && box == modeBox) {
            // The mode list is reduced to inactive and active each time it opens; blocking signals
            // keeps clear and addItems from firing the change handler on a half-built list.
            QSignalBlocker block(box);
            box->clear();
            box->addItems({"Неактивно", "Активно"});
        }
    };
    // window is captured by reference, so these handlers need it to outlive the grid.
    g->OnChangeCloseCombobox = [&window, modeBox, yesBox](TStringGridComponents* gr, int, int row, TStringBox* box,
                                                         bool& close) {
        auto* c = static_cast<TMivoComponent*>(gr->RowObject(row));
        if (!c || box->currentIndex() < 0 || !window.Manager().CanEdit())
            return;
        const std::string text = box->currentText().toStdString();
        if (box == modeBox) {
            const std::uint8_t mode = ParseMode(text);
            // A mode that ParseMode returns as 255 keeps the dropdown open; SetReqMode is called
            // only when the parsed mode differs from the current request.
            close = mode != 255;
            if (close && mode != c->ReqMode)
                c->SetReqMode(mode);
        } else if (box == yesBox && c->ComponentType == ctVarSet) {
            const std::uint8_t yes = pages::ParseYesNoCell(text);
            close = yes != 255;
            if (close)
                static_cast<TVarSet*>(c)->vsessential = yes;
        }
    };
}

} // namespace

// ---- Variable sets ----

TProcVSTab::TProcVSTab(TMivoMain& window, QWidget* parent) : TComponentPage(window, parent)
{
    // The grid is built with a heading row at grid row 0, so every component row below starts at
    // row 1 and the editors are bound to columns found by heading text.
    auto* lay = new QVBoxLayout(this);
    GridVS = listGrid({"Имя", "Описание", "Статус", "Активный режим", "Запрашиваемый режим", "KPI", "Значимость"}, this);
    bindEditors(GridVS, window, true);
    lay->addWidget(GridVS);
    // The signal's row counts table rows without the heading row, while RowObject counts it;
    // adding one maps between them (table row 0 is grid row 1).
    connect(GridVS, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
        auto* vs = static_cast<TVarSet*>(GridVS->RowObject(row + 1));
        if (!vs)
            return;
        window_.ShowVarSet(vs);
        window_.SyncTreeSelection();
    });
}

void TProcVSTab::FillPage()
{
    // filledFor_ records which processor the rows were built for; RefreshPage hands the current
    // processor to keepRows and stops when it returns false.
    filledFor_ = manager().CurProc;
    TProc* proc = manager().CurProc;
    ClearGridBody(GridVS);
    if (!proc || proc->GetVarSetCount() == 0)
        return;
    // One extra row for the headings: three variable sets give a row count of 4, with sets in rows
    // 1 to 3.
    GridVS->SetRowCount(proc->GetVarSetCount() + 1);
    for (int i = 0; i < proc->GetVarSetCount(); ++i) {
        TVarSet& vs = proc->VarSetAt(i);
        GridVS->SetCell(0, i + 1, Q(vs.Name));
        GridVS->SetCell(1, i + 1, Q(vs.Comment));
        GridVS->SetRowObject(i + 1, &vs);
    }
    // Only name and description are written here; status, modes, KPI and significance come from
    // RefreshPage, so both run on every fill.
    GridVS->CellsComponentMode = true;
    RefreshPage();
}

void TProcVSTab::RefreshPage()
{
    if (!keepRows(manager().CurProc))
        return;
    if (!manager().CurProc)
        return;
    // Rows without an attached object are skipped.
    for (int row = 1; row < GridVS->RowCount(); ++row) {
        auto* vs = static_cast<TVarSet*>(GridVS->RowObject(row));
        if (!vs)
            continue;
        // The five texts fill columns 2 to 6 in heading order: status, active mode, requested
        // mode, KPI, significance.
        const std::string texts[] = {vs->StatusText(),       ModeText(vs->ActMode),   ModeText(vs->ReqMode),
                                     FloatToText(vs->kpivs), YesNoText(vs->vsessential)};
        for (int c = 0; c < 5; ++c)
            if (GridVS->CurRow != row || GridVS->CurCol != c + 2)
                GridVS->SetCell(c + 2, row, Q(texts[c]));
        // Grid row r is table item row r-1, so the icon and tooltip go on the name cell of the
        // same set.
        if (QTableWidgetItem* it = GridVS->item(row - 1, 0)) {
            it->setIcon(statusIcon(IsVarSetStatusError(vs->Status), IsVarSetStatusWarning(vs->Status),
                                   IsVarSetStatusInfo(vs->Status)));
            it->setToolTip(Q(vs->StatusText()));
        }
    }
}

// ---- Formulas ----

TProcEFTab::TProcEFTab(TMivoMain& window, QWidget* parent) : TComponentPage(window, parent)
{
    auto* lay = new QVBoxLayout(this);
    const std::vector<std::string> headings = {"Имя",    "Описание",       "Тип", "Направление оптимизации",
                                               "Статус", "Активный режим", "Запрашиваемый режим"};
    const auto heading = [this](const QString& text) {
        auto* l = new QLabel(text, this);
        QFont f = l->font();
        f.setBold(true);
        l->setFont(f);
        return l;
    };
    lay->addWidget(heading("Формулы"));
    GridEF = listGrid(headings, this);
    GridEF->setColumnWidth(3, 150);
    lay->addWidget(GridEF, 1);
    lay->addWidget(heading("Лабораторные формулы"));
    GridLab = listGrid(headings, this);
    GridLab->setColumnWidth(3, 150);
    lay->addWidget(GridLab, 1);
    // Both grids get the same editors but no significance list, and each double-click handler
    // captures its own grid so the row maps to the formula in that grid.
    for (TStringGridComponents* g : {GridEF, GridLab}) {
        bindEditors(g, window, false);
        connect(g, &QTableWidget::cellDoubleClicked, this, [this, g](int row, int) {
            auto* ef = static_cast<TEF*>(g->RowObject(row + 1));
            if (!ef)
                return;
            window_.ShowFormula(ef);
            window_.SyncTreeSelection();
        });
    }
}

void TProcEFTab::fill(TStringGridComponents* grid, bool lab)
{
    TProc* proc = manager().CurProc;
    ClearGridBody(grid);
    if (!proc)
        return;
    // Each formula lands in exactly one grid: the lab grid takes those whose output variable has
    // io equal to vioLab, and formulas with no output variable go to the regular grid.
    std::vector<TEF*> rows;
    for (int i = 0; i < proc->GetEFCount(); ++i) {
        TEF& ef = proc->EFAt(i);
        const TVar* out = pages::EFOutputVar(ef);
        if ((out && out->io == vioLab) == lab)
            rows.push_back(&ef);
    }
    if (rows.empty())
        return;
    grid->SetRowCount(static_cast<int>(rows.size()) + 1);
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const int row = static_cast<int>(r) + 1;
        const TVar* out = pages::EFOutputVar(*rows[r]);
        grid->SetCell(0, row, Q(rows[r]->Name));
        grid->SetCell(1, row, Q(rows[r]->Comment));
        // Column 2 shows the output variable's io text, or "-" when the formula has none; refresh
        // does not rewrite it.
        grid->SetCell(2, row, Q(out ? VarIOText(out->io) : std::string("-")));
        grid->SetRowObject(row, rows[r]);
    }
    grid->CellsComponentMode = true;
    refresh(grid);
}

void TProcEFTab::refresh(TStringGridComponents* grid)
{
    for (int row = 1; row < grid->RowCount(); ++row) {
        auto* ef = static_cast<TEF*>(grid->RowObject(row));
        if (!ef)
            continue;
        // These four texts fill columns 3 to 6: optimization direction, status, active mode,
        // requested mode.
        const std::string texts[] = {OptimizationDirectShortText(ef->optimizationdirect), EFStatusText(ef->Status),
                                     ModeText(ef->ActMode), ModeText(ef->ReqMode)};
        for (int c = 0; c < 4; ++c)
            if (grid->CurRow != row || grid->CurCol != c + 3)
                grid->SetCell(c + 3, row, Q(texts[c]));
        if (QTableWidgetItem* it = grid->item(row - 1, 0)) {
            it->setIcon(statusIcon(IsEFStatusError(ef->Status), IsEFStatusWarning(ef->Status),
                                   IsEFStatusInfo(ef->Status)));
            it->setToolTip(Q(EFStatusText(ef->Status)));
        }
    }
}

void TProcEFTab::FillPage()
{
    filledFor_ = manager().CurProc;
    // The regular grid is filled first and the lab grid second; each call clears its grid and
    // refreshes its own rows.
    fill(GridEF, false);
    fill(GridLab, true);
}

void TProcEFTab::RefreshPage()
{
    if (!keepRows(manager().CurProc))
        return;
    if (!manager().CurProc)
        return;
    refresh(GridEF);
    refresh(GridLab);
}

} // namespace mivo
