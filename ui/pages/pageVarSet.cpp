// The variable-set page: the set's members in grids by role, three views and
// two groups of columns, with the cell edits that reach the variables.
#include "ui/pages/pageComponents.h"

#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uUtils.h"

#include <algorithm>
#include "ui/widgets/StringGridBox.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"

#include <QApplication>
#include <QButtonGroup>
#include <QHeaderView>
#include <QTimer>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStackedWidget>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

namespace mivo {

using pages::TVSGrid;

namespace {

// Wraps a grid in a panel with a 32-pixel bold heading bar; the optional extra widget sits at the
// bar's right end. The grid takes all remaining height. The height argument is only the starting
// size that the enclosing splitter begins with, and the panel never goes below 100 pixels.
QWidget* gridPanel(const QString& heading, QWidget* grid, int height, QWidget* extra, QWidget* parent)
{
    auto* panel = new QWidget(parent);
    auto* lay = new QVBoxLayout(panel);
    lay->setContentsMargins(0, 0, 0, 0);
    auto* head = new QWidget(panel);
    head->setFixedHeight(32);
    auto* hl = new QHBoxLayout(head);
    hl->setContentsMargins(6, 0, 6, 0);
    auto* label = new QLabel(heading, head);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    hl->addWidget(label);
    hl->addStretch(1);
    if (extra)
        hl->addWidget(extra);
    lay->addWidget(head);
    lay->addWidget(grid, 1);
    panel->setMinimumHeight(100);
    panel->resize(panel->width(), height);
    return panel;
}

// Error is tested first, then warning, then info, so the most severe status wins. A status that
// matches none of them gives a null icon.
QIcon statusIcon(const TVar& v)
{
    QStyle* st = QApplication::style();
    if (IsVarStatusError(v.Status))
        return st->standardIcon(QStyle::SP_MessageBoxCritical);
    if (IsVarStatusWarning(v.Status))
        return st->standardIcon(QStyle::SP_MessageBoxWarning);
    if (IsVarStatusInfo(v.Status))
        return st->standardIcon(QStyle::SP_MessageBoxInformation);
    return {};
}

} // namespace

// Builds, from top to bottom: a header carrying a KPI bar and label, the control/tuning radio
// pair, and a body. The body holds a side panel with three view buttons and a stack of three
// sheets of grids, one sheet per button.
TVarSetPage::TVarSetPage(TMivoMain& window, QWidget* parent) : TComponentPage(window, parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    Header = new TPageHeader(this);
    LabelKPI = new QLabel(this);
    ProgressBarKPI = new QProgressBar(this);
    ProgressBarKPI->setRange(0, 100);
    ProgressBarKPI->setTextVisible(true);
    auto* kpi = new QWidget(this);
    auto* kl = new QHBoxLayout(kpi);
    kl->setContentsMargins(0, 0, 0, 0);
    kl->addWidget(ProgressBarKPI);
    kl->addWidget(LabelKPI);
    Header->AddField("KPI", kpi);
    Header->AddField(QString::fromUtf8("Время до\u00A0просчета"), Header->LabelCalcTime);
    Header->AddField("Статус", Header->LabelStatus);
    Header->AddField("Активный режим", Header->LabelActMode);
    Header->AddField("Запрашиваемый режим", Header->ComboReqMode);
    lay->addWidget(Header);

    auto* groupBar = new QWidget(this);
    auto* gl = new QHBoxLayout(groupBar);
    gl->setContentsMargins(6, 0, 6, 0);
    gl->addWidget(new QLabel("Отображаемая группа параметров:", groupBar));
    RBControl = new QRadioButton("Управление", groupBar);
    RBTunning = new QRadioButton("Тюнинг", groupBar);
    // Control is checked by default. Both clicks go through SetTuning, which may refuse tuning and
    // move the check back.
    RBControl->setChecked(true);
    gl->addWidget(RBControl);
    gl->addWidget(RBTunning);
    gl->addStretch(1);
    lay->addWidget(groupBar);
    connect(RBControl, &QRadioButton::clicked, this, [this] { SetTuning(false); });
    connect(RBTunning, &QRadioButton::clicked, this, [this] { SetTuning(true); });

    auto* body = new QWidget(this);
    auto* bl = new QHBoxLayout(body);
    bl->setContentsMargins(0, 0, 0, 0);
    // Each side button carries a view index, 0 to 2. The index must match the order in which
    // sheets are added to PageControlVS below. The button group makes the three buttons exclusive.
    PanelSB = new TSidePanel(288, body);
    PanelSB->setObjectName("PageVSPanelSB");
    PanelSB->SBClosePanel->setObjectName("PageVSSBClosePanel");
    auto* sbGroup = new QButtonGroup(this);
    const auto sideButton = [&](const QString& text, QStyle::StandardPixmap icon, int view) {
        QToolButton* b = PanelSB->AddButton(text, style()->standardIcon(icon));
        sbGroup->addButton(b);
        connect(b, &QToolButton::clicked, this, [this, view] { ShowVarSetView(view); });
        return b;
    };
    SBControl = sideButton("Управление", QStyle::SP_MediaPlay, 0);
    SBEstimation = sideButton("Вычисления", QStyle::SP_FileDialogContentsView, 1);
    SBUserVar = sideButton("Пользовательские\nпеременные", QStyle::SP_FileDialogDetailedView, 2);
    SBControl->setChecked(true);
    bl->addWidget(PanelSB);

    // Every grid is created here, before the sheets below fetch them with Grid(...).
    for (std::size_t g = 0; g < Grids.size(); ++g)
        setupGrid(static_cast<TVSGrid>(g));

    PageControlVS = new QStackedWidget(body);
    // Each sheet is a scroll area holding a vertical splitter of panels. The call order below
    // gives index 0 to the control sheet, 1 to calculations and 2 to user variables; viewGrids and
    // ShowVarSetView rely on these indices.
    const auto sheet = [this](std::initializer_list<QWidget*> panels) {
        auto* scroll = new QScrollArea(PageControlVS);
        scroll->setWidgetResizable(true);
        auto* split = new QSplitter(Qt::Vertical, scroll);
        split->setHandleWidth(5);
        for (QWidget* p : panels)
            split->addWidget(p);
        scroll->setWidget(split);
        PageControlVS->addWidget(scroll);
    };
    const QString setAll = QString("Установить запрашиваемый режим \"Активно\"");
    ButtonReqModeAllMV = new QPushButton("Установить", this);
    LabelReqModeMV = new QLabel(setAll + " для всех MV", this);
    ButtonReqModeAllCV = new QPushButton("Установить", this);
    LabelReqModeCV = new QLabel(setAll + " для всех CV", this);
    const auto pair = [this](QLabel* l, QPushButton* b) {
        auto* w = new QWidget(this);
        auto* h = new QHBoxLayout(w);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(l);
        h->addWidget(b);
        return w;
    };
    connect(ButtonReqModeAllMV, &QPushButton::clicked, this, [this] { SetAllMVActive(); });
    connect(ButtonReqModeAllCV, &QPushButton::clicked, this, [this] { SetAllCVActive(); });
    sheet({gridPanel("Регулируемые переменные (MV)", Grid(TVSGrid::ControlMV), 300,
                     pair(LabelReqModeMV, ButtonReqModeAllMV), this),
           gridPanel("Управляемые переменные (CV)", Grid(TVSGrid::ControlCV), 300,
                     pair(LabelReqModeCV, ButtonReqModeAllCV), this)});
    // Kept as a member so fillGrid can hide this panel when the set has no POV rows.
    PanelCalcPOV = gridPanel("Прогнозируемые переменные (POV)", Grid(TVSGrid::CalcNone), 250, nullptr, this);
    sheet({gridPanel("Регулируемые переменные (MV)", Grid(TVSGrid::CalcMV), 250, nullptr, this),
           gridPanel("Управляемые переменные (CV)", Grid(TVSGrid::CalcCV), 250, nullptr, this),
           gridPanel("Переменные возмущения (DV)", Grid(TVSGrid::CalcDV), 250, nullptr, this), PanelCalcPOV});
    sheet({gridPanel("Пользовательские переменные (UV), вход", Grid(TVSGrid::UVIn), 300, nullptr, this),
           gridPanel("Пользовательские переменные (UV), выход", Grid(TVSGrid::UVOut), 300, nullptr, this)});
    bl->addWidget(PageControlVS, 1);
    lay->addWidget(body, 1);
}

// The view choice is read from the manager's TuningView, not from the radio buttons. The radio
// buttons are only set to match it.
bool TVarSetPage::tuning() const { return const_cast<TVarSetPage*>(this)->manager().TuningView; }

// Creates the grid for one role and stores it in Grids. Headings start in control form.
// User-variable grids widen columns 0 and 1 to 150 and 250, the other grids widen column 1 to 150.
// Column 1 stretches to fill the view.
void TVarSetPage::setupGrid(TVSGrid g)
{
    auto* grid = new TStringGridComponents(this);
    Grids[static_cast<std::size_t>(g)] = grid;
    grid->verticalHeader()->setDefaultSectionSize(24);
    grid->horizontalHeader()->setDefaultSectionSize(100);
    SetGridHeadings(grid, pages::VSGridHeadings(g, false));
    if (g == TVSGrid::UVIn || g == TVSGrid::UVOut) {
        grid->setColumnWidth(0, 150);
        grid->setColumnWidth(1, 250);
    } else {
        grid->setColumnWidth(1, 150);
    }
    FitHeadings(grid);
    FitColumnsToView(grid, 1);
    ClearGridBody(grid);
    grid->SetDefaultBoxDropItemsHeight(24);
    // Sorts columns 0 to 12 into three combobox kinds by VSComboKind. A kind with no columns gets
    // no combobox, and its slot in kinds stays null.
    std::vector<int> kind0, kind1, kind2;
    for (int c = 0; c < 13; ++c) {
        const int k = pages::VSComboKind(g, c);
        if (k == 0)
            kind0.push_back(c);
        else if (k == 1)
            kind1.push_back(c);
        else if (k == 2)
            kind2.push_back(c);
    }
    std::vector<TStringBox*> kinds(3, nullptr);
    if (!kind0.empty())
        kinds[0] = grid->AddColumnsCombobox(kind0, {"Неактивно", "Наблюдение", "Активно"});
    if (!kind1.empty())
        kinds[1] = grid->AddColumnsCombobox(kind1, {"Да", "Нет"});
    if (!kind2.empty()) {
        QStringList items;
        for (const std::string& s : pages::ValueListOf("YesNo"))
            items << Q(s);
        kinds[2] = grid->AddColumnsCombobox(kind2, items);
    }
    const std::vector<int> edits = pages::VSEditColumns(g);
    if (!edits.empty())
        grid->AddColumnsEdit(edits);
    const auto kindOf = [kinds](TStringBox* box) {
        for (int k = 0; k < 3; ++k)
            if (kinds[static_cast<std::size_t>(k)] == box)
                return k;
        return -1;
    };
    // Matches the cell text against the items without regard to case. With no match, index is left
    // as the caller passed it.
    grid->OnFindComboboxItem = [](TStringGridComponents* gr, int col, int row, TStringBox* box, int& index) {
        const QString text = gr->Cell(col, row).toLower();
        for (int i = 0; i < box->count(); ++i)
            if (box->itemText(i).toLower() == text) {
                index = i;
                return;
            }
    };
    // The box opens only with edit rights, on a body row that has a variable. Signals are blocked
    // while the items are rebuilt, so clearing them does not count as a choice. Kind 2 boxes open
    // only in the tuning view.
    grid->OnShowCombobox = [this, kindOf](TStringGridComponents* gr, int, int row, TStringBox* box, bool& showing) {
        showing = manager().CanEdit() && row > 0 && row < gr->RowCount() && gr->RowObject(row);
        if (!showing)
            return;
        const int kind = kindOf(box);
        QSignalBlocker block(box);
        if (kind == 0) {
            box->clear();
            box->addItems({"Неактивно", "Активно"});
        } else if (kind == 1) {
            box->clear();
            box->addItems({"Да", "Нет"});
        } else if (kind == 2) {
            showing = tuning();
        }
    };
    // Hands the chosen text to VSChooseItem, which applies it and decides whether the box closes.
    // A refusal text is shown after the edit ends. Exceptions are logged and do not escape the
    // grid callback.
    grid->OnChangeCloseCombobox = [this, kindOf](TStringGridComponents* gr, int, int row, TStringBox* box,
                                                 bool& closeBox) {
        try {
            auto* v = static_cast<TVar*>(gr->RowObject(row));
            TVarSet* vs = manager().CurVS;
            if (box->currentIndex() < 0 || !v || !vs)
                return;
            std::string refusal;
            closeBox =
                pages::VSChooseItem(*vs, *v, kindOf(box), tuning(), box->currentText().toStdString(), &refusal);
            if (!refusal.empty())
                ShowRefusal(manager(), refusal);
        } catch (const std::exception& e) {
            window_.AddLog(e.what());
        }
    };
    // A double-click or Enter on a member's row opens its variable page.
    connect(grid, &QTableWidget::cellActivated, this, [this, grid](int row) {
        // The signal gives a table row, which counts from the first body row. RowObject counts the
        // heading as row 0, hence the +1.
        auto* v = static_cast<TVar*>(grid->RowObject(row + 1));
        if (!v || !manager().CurVS)
            return;
        window_.ShowVarSetVar(v, manager().CurVS);
        window_.SyncTreeSelection();
    });
    // Whether a cell may be edited depends on the grid, the view, the column and the variable. The
    // editor starts from the freshly computed text for that column, not from the cell.
    grid->OnShowEdit = [this, g](TStringGridComponents* gr, int col, int row, TStringEdit* edit, bool& showing) {
        auto* v = static_cast<TVar*>(gr->RowObject(row));
        showing = manager().CanEdit() && v && pages::VSEditAllowed(g, tuning(), col, *v);
        if (showing) {
            edit->SetKind(pages::VSEditKind(g, tuning(), col));
            const std::vector<std::string> texts = pages::VSGridRowTexts(*manager().CurVS, *v, g, tuning());
            if (col < static_cast<int>(texts.size()))
                edit->setText(Q(texts[static_cast<std::size_t>(col)]));
        }
    };
    // On success, VSWriteEdit returns the text to show, and that text replaces what was typed.
    grid->OnWriteEdit = [this, g](TStringGridComponents* gr, int col, int row, TStringEdit*, const QString& cell,
                                  QString& text, bool& close) {
        std::string refusal;
        try {
            auto* v = static_cast<TVar*>(gr->RowObject(row));
            std::string shown;
            if (v && manager().CanEdit() &&
                pages::VSWriteEdit(g, tuning(), col, *v, text.toStdString(), shown, &refusal)) {
                text = Q(shown);
                return;
            }
        } catch (const std::exception& e) {
            window_.AddLog(e.what());
        }
        // Refused: nothing stored, the cell keeps its text and the edit stays open.
        text = cell;
        close = false;
        ShowRefusal(manager(), refusal);
    };
}

// Maps a view index to the grids on its sheet. Any index other than 0 or 1 maps to the
// user-variable grids.
std::vector<TVSGrid> TVarSetPage::viewGrids(int view) const
{
    switch (view) {
    case 0: return {TVSGrid::ControlMV, TVSGrid::ControlCV};
    case 1: return {TVSGrid::CalcMV, TVSGrid::CalcCV, TVSGrid::CalcDV, TVSGrid::CalcNone};
    default: return {TVSGrid::UVIn, TVSGrid::UVOut};
    }
}

void TVarSetPage::fillGrid(TVSGrid g)
{
    TStringGridComponents* grid = Grid(g);
    grid->setUpdatesEnabled(false);
    // User-variable grids keep the headings set in setupGrid. The other grids switch headings
    // between the control and tuning forms.
    if (g != TVSGrid::UVIn && g != TVSGrid::UVOut)
        SetGridHeadings(grid, pages::VSGridHeadings(g, tuning()));
    // Status texts are long: their column is wider than the others. It, the
    // name and the description are read whole: the value columns narrow
    // first, and the view scrolls sideways before a text is cut.
    for (int c = 0; c < grid->ColCount(); ++c)
        if (grid->Cell(c, 0) == "Статус") {
            if (grid->columnWidth(c) < 160)
                grid->setColumnWidth(c, 160);
            KeepColumnWhole(grid, c);
        }
    // The name and description columns are always kept whole.
    KeepColumnWhole(grid, 0);
    KeepColumnWhole(grid, 1);
    ClearGridBody(grid);
    TVarSet* vs = manager().CurVS;
    // Names and descriptions are written once here, and refreshGrid writes every other column.
    // Editors are enabled only when the grid has rows, so the "-" row left by ClearGridBody never
    // gets one.
    const std::vector<TVar*> rows = vs ? pages::VSGridRows(*vs, g) : std::vector<TVar*>{};
    if (!rows.empty()) {
        grid->SetRowCount(static_cast<int>(rows.size()) + 1);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const int row = static_cast<int>(r) + 1;
            grid->SetCell(0, row, Q(rows[r]->Name));
            grid->SetCell(1, row, Q(rows[r]->Comment));
            grid->SetRowObject(row, rows[r]);
        }
        refreshGrid(g);
        grid->CellsComponentMode = true;
    }
    // The POV panel shows only when the set has members in that grid.
    if (g == TVSGrid::CalcNone)
        PanelCalcPOV->setVisible(!rows.empty());
    grid->setUpdatesEnabled(true);
}

// Rewrites the cells of every variable row. The cell under the open editor is skipped so text
// being typed is not overwritten. The text colour is reset on each pass so grey from an earlier
// pass does not linger. Column 0 carries the status icon and tooltip. In the control view, CV rows
// grey the columns that CVGreyColumns lists.
void TVarSetPage::refreshGrid(TVSGrid g)
{
    TStringGridComponents* grid = Grid(g);
    TVarSet* vs = manager().CurVS;
    if (!vs)
        return;
    const bool tun = tuning();
    const bool cv = g == TVSGrid::ControlCV || g == TVSGrid::CalcCV;
    for (int row = 1; row < grid->RowCount(); ++row) {
        auto* v = static_cast<TVar*>(grid->RowObject(row));
        if (!v)
            continue;
        const std::vector<std::string> texts = pages::VSGridRowTexts(*vs, *v, g, tun);
        for (int c = 0; c < grid->ColCount() && c < static_cast<int>(texts.size()); ++c) {
            if (grid->CurRow == row && grid->CurCol == c)
                continue; // the open editor's cell
            grid->SetCell(c, row, Q(texts[static_cast<std::size_t>(c)]));
            // Grid row r is table row r-1, because the heading row lives in the header.
            if (QTableWidgetItem* it = grid->item(row - 1, c))
                it->setForeground(QBrush());
        }
        if (QTableWidgetItem* it = grid->item(row - 1, 0)) {
            it->setIcon(statusIcon(*v));
            it->setToolTip(Q(v->StatusText()));
        }
        if (cv && !tun)
            for (int c : pages::CVGreyColumns(*v))
                if (QTableWidgetItem* it = grid->item(row - 1, c))
                    it->setForeground(Qt::gray);
    }
}

// In the control view, the MV button and label show only if the MV grid has at least one variable
// row; the CV button and label show always. In the tuning view all four are hidden.
void TVarSetPage::setAllButtons()
{
    const bool control = !tuning();
    const bool mv = control && Grid(TVSGrid::ControlMV)->RowObject(1);
    ButtonReqModeAllMV->setVisible(mv);
    LabelReqModeMV->setVisible(mv);
    ButtonReqModeAllCV->setVisible(control);
    LabelReqModeCV->setVisible(control);
}

void TVarSetPage::ShowVarSetView(int view)
{
    // -1 means the view that is on screen now. Every grid of the view is refilled from the current
    // set on each call.
    if (view < 0)
        view = PageControlVS->currentIndex();
    for (TVSGrid g : viewGrids(view))
        fillGrid(g);
    if (view == 0)
        setAllButtons();
    if (PageControlVS->currentIndex() != view)
        PageControlVS->setCurrentIndex(view);
    QToolButton* b = view == 0 ? SBControl : view == 1 ? SBEstimation : SBUserVar;
    b->setChecked(true);
}

// Tuning is refused without edit rights. The radio buttons are set with signals blocked, so
// setting them does not call back into this method. Grids are refilled only when the mode actually
// changed and a set is current.
void TVarSetPage::SetTuning(bool tun)
{
    const bool refused = tun && !manager().CanEdit();
    if (refused)
        tun = false;
    {
        QSignalBlocker b1(RBControl), b2(RBTunning);
        (tun ? RBTunning : RBControl)->setChecked(true);
    }
    const bool changed = manager().TuningView != tun;
    manager().TuningView = tun;
    if (changed && manager().CurVS)
        ShowVarSetView(-1);
    setAllButtons();
    // The check is back on "Управление" before the person is told why.
    if (refused)
        manager().Show(TDeskDialog::Info, TuningRefusalText);
}

void TVarSetPage::SetAllMVActive()
{
    // Walks the rows until the first one without a variable. The "-" row has none, so an empty
    // grid changes nothing.
    TStringGridComponents* grid = Grid(TVSGrid::ControlMV);
    if (!manager().CanEdit())
        return;
    for (int row = 1; row < grid->RowCount(); ++row) {
        auto* v = static_cast<TVar*>(grid->RowObject(row));
        if (!v)
            break;
        v->SetReqMode(cmActive);
    }
}

void TVarSetPage::SetAllCVActive()
{
    // Works the same way as SetAllMVActive, over the CV grid.
    TStringGridComponents* grid = Grid(TVSGrid::ControlCV);
    if (!manager().CanEdit())
        return;
    for (int row = 1; row < grid->RowCount(); ++row) {
        auto* v = static_cast<TVar*>(grid->RowObject(row));
        if (!v)
            break;
        v->SetReqMode(cmActive);
    }
}

void TVarSetPage::FillPage()
{
    // Marks the set these rows belong to, then brings the radio buttons in line with TuningView
    // before the view is filled.
    filledFor_ = manager().CurVS;
    {
        QSignalBlocker b1(RBControl), b2(RBTunning);
        (tuning() ? RBTunning : RBControl)->setChecked(true);
    }
    showHeader();
    ShowVarSetView(-1);
}

// Refreshes only the grids of the visible sheet; the other sheets are refilled when they are
// shown.
void TVarSetPage::RefreshPage()
{
    if (!keepRows(manager().CurVS))
        return;
    if (!showHeader())
        return;
    for (TVSGrid g : viewGrids(PageControlVS->currentIndex()))
        refreshGrid(g);
}

// Returns false when no set is current, so RefreshPage leaves the grids alone. The bar is clamped
// to 0–100, but the label shows the raw value: a KPI of 123.4 fills the bar and reads 123.4.
bool TVarSetPage::showHeader()
{
    TVarSet* vs = manager().CurVS;
    if (!vs)
        return false;
    const std::string status = vs->StatusText();
    const bool canEdit = manager().CanEdit();
    Header->Show(*vs, vs->GetProc(), static_cast<std::uint32_t>(manager().Timer()->interval()), canEdit, &status);
    // Only the editing account sets modes.
    ButtonReqModeAllMV->setEnabled(canEdit);
    ButtonReqModeAllCV->setEnabled(canEdit);
    LabelKPI->setText(Q(FloatToText(vs->kpivs)));
    ProgressBarKPI->setValue(static_cast<int>(std::clamp(vs->kpivs, 0.0, 100.0)));
    return true;
}

// Any state other than 0 or 1 closes the panel; see TSidePanel::Toggle.
void TVarSetPage::CloseSidePanel() { PanelSB->Toggle(2); }

} // namespace mivo
