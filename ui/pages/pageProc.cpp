// The processor's configuration, watchdog and server tabs.
#include "ui/pages/pageComponents.h"

#include "calc/mcTune.h"
#include "calc/uTuneEdit.h"
#include "core/mcApp.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/uUtils.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"
#include "plant/mcServerDA.h"
#include "plant/mcServerUA.h"
#include "storage/mcFile.h"
#include "ui/dialogs/FormEditDynamicTunPV.h"
#include "ui/dialogs/FormEditServerLink.h"
#include "ui/dialogs/FormEditServerProp.h"
#include "ui/dialogs/FormEditTF.h"
#include "ui/dialogs/FormEditWDProc.h"
#include "ui/dialogs/FormToEditWDMV.h"
#include "ui/widgets/StringGridBox.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPainter>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include <algorithm>

namespace mivo {

namespace {

// A label on the parent, with the label's own font made bold.
QLabel* boldLabel(const QString& text, QWidget* parent)
{
    auto* l = new QLabel(text, parent);
    QFont f = l->font();
    f.setBold(true);
    l->setFont(f);
    return l;
}

// A custom item role carrying the cell's RGB value. TTuneDelegate paints only items that carry it.
constexpr int kColorRole = Qt::UserRole + 7;

// Cells of the configuration grid: the cell colour, inner cells one line per
// ";"-ended piece, headings and priorities centred.
class TTuneDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    // Items without colour data are left unpainted. Inner cells draw each piece before a ";" on
    // its own line: "a;b;" splits into "a", "b" and "" and draws two lines, while a text with no
    // ";" draws nothing. Outer cells are drawn 12-pt, centred and wrapped, bold in row 0 and
    // column 0.
    void paint(QPainter* p, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        const QVariant color = index.data(kColorRole);
        if (!color.isValid())
            return;
        p->save();
        p->fillRect(option.rect, QColor::fromRgb(color.toUInt()));
        if (option.state & QStyle::State_Selected)
            p->fillRect(option.rect, QColor(0, 0, 128, 40));
        QRect r = option.rect.adjusted(10, 2, -2, -2);
        const QString text = index.data(Qt::DisplayRole).toString();
        const int rows = index.model()->rowCount();
        const int cols = index.model()->columnCount();
        // Inner means every cell except the first and last row and column.
        const bool inner = index.row() > 0 && index.column() > 0 && index.row() < rows - 1 && index.column() < cols - 1;
        QFont f = p->font();
        p->setPen(Qt::black);
        if (inner) {
            f.setPointSize(10);
            p->setFont(f);
            r.translate(0, 5);
            // The line step must match the one FillTuneGrid uses to size rows, or lines would be
            // clipped.
            const int step = static_cast<int>(QFontMetrics(f).height() * 1.5);
            const QStringList pieces = text.split(';');
            // i + 1 < size skips the piece after the last ";".
            for (int i = 0; i + 1 < pieces.size(); ++i) {
                p->drawText(r, Qt::AlignLeft | Qt::AlignTop | Qt::TextSingleLine, pieces[i]);
                r.translate(0, step);
            }
        } else {
            f.setPointSize(12);
            f.setBold(index.row() == 0 || index.column() == 0);
            p->setFont(f);
            p->drawText(r, Qt::AlignHCenter | Qt::AlignVCenter | Qt::TextWordWrap, text);
        }
        p->restore();
    }
};

// A list of components at the left; at the right a column headed by a bold
// title and the chosen component's caption, with room after them in the head.
struct TListPane {
    // The list sits at the left with a fixed width of 200 px. right is the column widget, column
    // its vertical layout for content below the head, head the head row's layout and caption the
    // bold label naming the chosen component.
    QListWidget* list = nullptr;
    QWidget* right = nullptr;
    QVBoxLayout* column = nullptr;
    QHBoxLayout* head = nullptr;
    QLabel* caption = nullptr;
};

// Installs the layout on page itself. The head ends with a stretch, so widgets callers add to head
// later sit after it, at the right end.
TListPane listPane(QWidget* page, const QString& title)
{
    TListPane pane;
    auto* lay = new QHBoxLayout(page);
    pane.list = new QListWidget(page);
    pane.list->setFixedWidth(200);
    lay->addWidget(pane.list);
    pane.right = new QWidget(page);
    pane.column = new QVBoxLayout(pane.right);
    pane.column->setContentsMargins(0, 0, 0, 0);
    auto* head = new QWidget(pane.right);
    pane.head = new QHBoxLayout(head);
    pane.head->setContentsMargins(0, 0, 0, 0);
    pane.head->addWidget(boldLabel(title, head));
    pane.caption = boldLabel("", head);
    pane.head->addWidget(pane.caption);
    pane.head->addStretch(1);
    pane.column->addWidget(head);
    lay->addWidget(pane.right, 1);
    return pane;
}

// A grid with 24-px rows, 150-px default columns, the given headings and an empty body.
TStringGridComponents* textGrid(const std::vector<std::string>& headings, QWidget* parent)
{
    auto* g = new TStringGridComponents(parent);
    g->verticalHeader()->setDefaultSectionSize(24);
    g->horizontalHeader()->setDefaultSectionSize(150);
    SetGridHeadings(g, headings);
    ClearGridBody(g);
    return g;
}

} // namespace

// ---- Configurations ----

TTunePage::TTunePage(TMivoMain& window, QWidget* parent) : TComponentPage(window, parent)
{
    // Cells are never edited in place. An activated cell opens a dialog through EditTuneCell, and
    // BtnApply and BtnCancel start disabled until RefreshPage finds changes in the edit copy.
    const TListPane pane = listPane(this, "Матрица управления:");
    ListBoxTUNs = pane.list;
    LabelCaptionTun = pane.caption;
    QWidget* right = pane.right;
    QVBoxLayout* rl = pane.column;
    BtnApply = new QPushButton("Применить изменения", right);
    BtnCancel = new QPushButton("Отменить изменения", right);
    BtnApply->setEnabled(false);
    BtnCancel->setEnabled(false);
    pane.head->addWidget(BtnApply);
    pane.head->addWidget(BtnCancel);
    GridTun = new TTableGrid(right);
    GridTun->horizontalHeader()->hide();
    GridTun->verticalHeader()->hide();
    GridTun->setEditTriggers(QAbstractItemView::NoEditTriggers);
    GridTun->setItemDelegate(new TTuneDelegate(GridTun));
    rl->addWidget(GridTun, 1);
    connect(ListBoxTUNs, &QListWidget::itemClicked, this, [this] { SelectTuneFromList(); });
    connect(BtnApply, &QPushButton::clicked, this, [this] { ApplyTuneEdit(); });
    connect(BtnCancel, &QPushButton::clicked, this, [this] { CancelTuneEdit(); });
    // A double-click or Enter on a cell.
    connect(GridTun, &QTableWidget::cellActivated, this, [this](int row, int col) { EditTuneCell(row, col); });
}

// Maps a list row to the processor's configuration at the same index, which holds because FillPage
// lists them in TuneAt order. Returns null with no processor or an out-of-range row, including -1
// for no selection.
TTune* TTunePage::listTune(int row) const
{
    TProc* proc = const_cast<TTunePage*>(this)->manager().CurProc;
    if (!proc || row < 0 || row >= proc->GetTuneCount())
        return nullptr;
    return &proc->TuneAt(row);
}

// Either shows the current processor's configurations with the first one selected, or empties the
// grid, the caption and CurTune when there are none.
void TTunePage::FillPage()
{
    filledFor_ = manager().CurProc;
    ListBoxTUNs->clear();
    TProc* proc = manager().CurProc;
    if (!proc || proc->GetTuneCount() == 0) {
        // Nothing to show: the grid and the selection forget the last configuration.
        manager().CurTune = nullptr;
        manager().TuneCellColors.clear();
        GridTun->clear();
        GridTun->setRowCount(0);
        GridTun->setColumnCount(0);
        LabelCaptionTun->clear();
        BtnApply->setEnabled(false);
        BtnCancel->setEnabled(false);
        return;
    }
    for (int i = 0; i < proc->GetTuneCount(); ++i)
        ListBoxTUNs->addItem(Q(proc->TuneAt(i).Name));
    // The emptied list has no item chosen: the first one is.
    ListBoxTUNs->setCurrentRow(0);
    FillTuneGrid();
}

// Rebuilds only when the clicked row names a configuration other than CurTune, so clicking the
// shown one again changes nothing.
void TTunePage::SelectTuneFromList()
{
    if (listTune(ListBoxTUNs->currentRow()) != manager().CurTune)
        FillTuneGrid();
}

// The grid has HVN+2 rows and VVN+2 columns, with a border band of headings and priorities around
// the inner cells. Both counts are clamped to 0..VectorHigh. For HVN 3 and VVN 2 that gives 5 rows
// and 4 columns, rows 0 and 4 40 px high and column 3 120 px wide.
void TTunePage::FillTuneGrid()
{
    TTune* tune = listTune(ListBoxTUNs->currentRow());
    manager().CurTune = tune;
    if (!tune)
        return;
    GridTun->setUpdatesEnabled(false);
    GridTun->clear();
    const int n = std::clamp(tune->HVN, 0, VectorHigh);
    const int m = std::clamp(tune->VVN, 0, VectorHigh);
    GridTun->setColumnCount(m + 2);
    GridTun->setRowCount(n + 2);
    GridTun->horizontalHeader()->setDefaultSectionSize(150);
    GridTun->verticalHeader()->setDefaultSectionSize(150);
    GridTun->setRowHeight(0, 40);
    GridTun->setRowHeight(n + 1, 40);
    GridTun->setColumnWidth(m + 1, 120);
    // Must run before the measuring below, which reads each inner item's text.
    FillTuneCells();
    // Room for every line of the inner cells.
    QFont f = GridTun->font();
    f.setPointSize(10);
    const QFontMetrics fm(f);
    const int step = static_cast<int>(fm.height() * 1.5);
    // A row is as high as its cell with the most ";" needs, at least 150 px. With a 16-px font
    // height the step is 24, so 10 pieces need 10*24+14 = 254 px.
    for (int r = 1; r <= n; ++r) {
        int lines = 0;
        for (int c = 1; c <= m; ++c)
            lines = std::max(lines, static_cast<int>(GridTun->item(r, c)->text().count(';')));
        GridTun->setRowHeight(r, std::max(150, lines * step + 14));
    }
    // A column is as wide as its widest piece plus 16 px, at least 150 px, measured in the 10-pt
    // font the delegate uses for inner cells.
    for (int c = 1; c <= m; ++c) {
        int width = 150;
        for (int r = 1; r <= n; ++r)
            for (const QString& piece : GridTun->item(r, c)->text().split(';'))
                width = std::max(width, fm.horizontalAdvance(piece) + 16);
        GridTun->setColumnWidth(c, width);
    }
    GridTun->setColumnWidth(0, 150);
    GridTun->setUpdatesEnabled(true);
}

// Texts, colours and caption come from BuildTuneGrid with the configured colours. The colours are
// also kept in manager().TuneCellColors. Items are created on the first fill and reused
// afterwards, so a refresh only changes their text and colour data.
void TTunePage::FillTuneCells()
{
    TTune* tune = manager().CurTune;
    if (!tune)
        return;
    const pages::TTuneGrid g = pages::BuildTuneGrid(*tune, pages::TuneColorsOf(manager().TuneColors));
    if (g.Rows != GridTun->rowCount() || g.Cols != GridTun->columnCount())
        return; // the configuration changed its shape; the next fill rebuilds
    manager().TuneCellColors = g.Colors;
    for (int r = 0; r < g.Rows; ++r)
        for (int c = 0; c < g.Cols; ++c) {
            QTableWidgetItem* it = GridTun->item(r, c);
            if (!it)
                GridTun->setItem(r, c, it = new QTableWidgetItem());
            it->setText(Q(g.Text[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]));
            it->setData(kColorRole, g.Colors[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)]);
        }
    LabelCaptionTun->setText(Q(g.Caption));
}

// Apply and Cancel are enabled only while the edit copy holds changes and editing is allowed. The
// cells are then redrawn without resizing the grid.
void TTunePage::RefreshPage()
{
    if (!keepRows(manager().CurProc))
        return;
    TTune* tune = manager().CurTune;
    if (!tune)
        return;
    const bool changed = pages::TuneEditChanged(*tune) && manager().CanEdit();
    BtnApply->setEnabled(changed);
    BtnCancel->setEnabled(changed);
    FillTuneCells();
}

// Does nothing without a current configuration or the edit right.
void TTunePage::ApplyTuneEdit()
{
    TTune* tune = manager().CurTune;
    if (!tune || !manager().CanEdit())
        return;
    // Taken at once: only what the edit changed starts again. A buffer of
    // another layout is taken whole and prepared again at the next cycle.
    mivo::ApplyTuneEdit(*tune);
    // The whole page on show, the processor's header included.
    window_.RefreshMainPage();
}

// Discards the edit copy and clears its Changed flag when an edit entry exists, so the buttons
// turn off at the refresh.
void TTunePage::CancelTuneEdit()
{
    TTune* tune = manager().CurTune;
    if (!tune || !manager().CanEdit())
        return;
    mivo::CancelTuneEdit(*tune);
    const std::int32_t i = IndexOfTuneEdit(*tune);
    if (i >= 0)
        runtime().TuneEdits[static_cast<std::size_t>(i)]->Changed = false;
    window_.RefreshMainPage();
}

// TuneCellTarget decides what the activated cell edits. Model and dynamics edits go into the edit
// copy for Apply or Cancel, while priorities are written straight to the variable. After each
// dialog the page checks CurTune is unchanged, since the shown configuration may change while the
// dialog is open.
void TTunePage::EditTuneCell(int row, int col)
{
    TTune* tune = manager().CurTune;
    if (!tune || !manager().CanEdit())
        return;
    const pages::TTuneCellTarget target = pages::TuneCellTarget(*tune, row, col);
    // The corner says whether the copy differs: an edit typed back leaves it empty.
    const auto markChanged = [tune](const TTune& copy) {
        const std::int32_t i = IndexOfTuneEdit(*tune);
        if (i >= 0)
            runtime().TuneEdits[static_cast<std::size_t>(i)]->Changed = pages::TuneEditDiffers(*tune, copy);
    };
    // The buffer starts from the live configuration unless it holds edits already.
    const auto buffer = [tune]() -> TTune& {
        if (!pages::TuneEditChanged(*tune))
            mivo::CancelTuneEdit(*tune);
        return GetTuneEditCopy(*tune);
    };
    switch (target.Kind) {
    case pages::TTuneTarget::Model: {
        TTune& copy = buffer();
        const auto i = static_cast<std::size_t>(target.Index);
        const auto j = static_cast<std::size_t>(target.Index2);
        // A cell without a model has nothing to edit.
        if (!copy.Cells[i][j])
            return;
        TFormEditTunTF dialog(this);
        // Ctrl 1 marks the model as used. The dialog's answer is stored back as 1 or 2.
        dialog.Prepare(*copy.Cells[i][j], copy.Ctrl[i][j] == 1);
        // The cell is checked again, as the copy may have lost it while the dialog was open.
        if (dialog.exec() != QDialog::Accepted || manager().CurTune != tune || !copy.Cells[i][j])
            return;
        bool use = false;
        dialog.CopyTo(*copy.Cells[i][j], use);
        copy.Ctrl[i][j] = use ? 1 : 2;
        markChanged(copy);
        break;
    }
    case pages::TTuneTarget::InputDynamics:
    case pages::TTuneTarget::OutputDynamics: {
        if (target.Var->role != vrCV && target.Var->role != vrMV)
            return; // the dialog has a page for CVs and MVs only
        // The copy is taken only after the role check, so an unsupported variable never resets the
        // buffer.
        TTune& copy = buffer();
        TFormEditPVDynamic dialog(this);
        // The dialog writes into the copy itself. Its result is only marked if the configuration
        // is still current.
        if (!dialog.Prepare(&copy, target.Var, target.Index) || dialog.exec() != QDialog::Accepted)
            return;
        if (manager().CurTune == tune)
            markChanged(copy);
        break;
    }
    case pages::TTuneTarget::InputPriority:
    case pages::TTuneTarget::OutputPriority: {
        // Priorities bypass the edit copy and are written to prioritycv or priority of the
        // variable at once.
        const bool output = target.Kind == pages::TTuneTarget::OutputPriority;
        TVar* v = target.Var;
        TFormEditPriorityTUN dialog(this);
        dialog.Prepare(output ? v->prioritycv : v->priority, v->Name);
        if (dialog.exec() != QDialog::Accepted || manager().CurTune != tune)
            return;
        (output ? v->prioritycv : v->priority) = dialog.Priority;
        break;
    }
    case pages::TTuneTarget::None:
        return;
    }
    // Updates the buttons and the cell texts after an accepted edit.
    RefreshPage();
}

// ---- Watchdogs ----

TWatchdogPage::TWatchdogPage(TMivoMain& window, QWidget* parent) : TComponentPage(window, parent)
{
    // The upper grid has one body row for the processor watchdog, capped at 80 px. The lower grid
    // has one body row per watchdog link, built by FillPage.
    auto* lay = new QVBoxLayout(this);
    lay->addWidget(boldLabel("Сторож процессора", this));
    GridWDProc = textGrid({"Имя", "Источник", "Тэг чтения (ItIsAlive)", "Значение ItIsAlive", "Тэг записи (IsAlive)",
                           "Значение IsAlive", "Ожидание (такт)", "Предельное ожидание (такт)"},
                          this);
    GridWDProc->setMaximumHeight(80);
    FitColumnsToView(GridWDProc, 0);
    lay->addWidget(GridWDProc);
    lay->addWidget(boldLabel("Сторожевые таймеры переменных", this));
    GridWDMV = textGrid({"Имя переменной", "Описание переменной", "Источник", "Тэг для чтения WD",
                         "Тэг для записи ReqMode", "Действие", "Значение (Чтение)", "Значение (Запись)"},
                        this);
    GridWDMV->setColumnWidth(5, 220);
    FitHeadings(GridWDMV);
    FitColumnsToView(GridWDMV, 1);
    lay->addWidget(GridWDMV, 1);
    // A double-click or Enter on a row opens its editor.
    connect(GridWDProc, &QTableWidget::cellActivated, this, [this](int row) {
        if (row == 0)
            EditProcWatchdog();
    });
    connect(GridWDMV, &QTableWidget::cellActivated, this, [this](int row) { EditVarWatchdog(row + 1); });
}

namespace {

// A connected server builds its groups again over the edited links.
void reconnect(TOPCServer* server)
{
    // Only servers that are connected at the time reconnect. Null or disconnected servers are left
    // alone.
    if (server && server->Connected)
        server->TryConnect();
}

TOPCServer* serverAt(TProc& proc, std::int32_t index)
{
    // Null for any index outside 0..count-1, including negative ones.
    return index >= 0 && index < proc.GetServerCount() ? &proc.ServerAt(index) : nullptr;
}

} // namespace

// Needs at least one server to pick from. After an accepted dialog, the watchdog's server
// reconnects and the page is rebuilt, but only if the processor is still current.
void TWatchdogPage::EditProcWatchdog()
{
    TProc* proc = manager().CurProc;
    if (!proc || !manager().CanEdit())
        return;
    if (proc->GetServerCount() == 0) {
        manager().Show(TDeskDialog::Warning, "В процессоре отсутствуют источники для установки сторожа!");
        return;
    }
    TFormEditWDProcessor dialog(this);
    dialog.LoadProc(*proc);
    if (dialog.exec() != QDialog::Accepted || manager().CurProc != proc)
        return;
    reconnect(serverAt(*proc, proc->GetWDServerID()));
    FillPage();
}

// row uses Cell numbering, so rows_[row - 1] is its link. A row beyond rows_ gives no link and a
// warning. The pointer is looked up again after the dialog before anything is assigned through it.
void TWatchdogPage::EditVarWatchdog(int row)
{
    TProc* proc = manager().CurProc;
    if (!proc || !manager().CanEdit() || row < 1 || row >= GridWDMV->RowCount())
        return;
    TWDLink* wd = static_cast<std::size_t>(row) <= rows_.size() ? rows_[static_cast<std::size_t>(row - 1)] : nullptr;
    if (!wd) {
        manager().Show(TDeskDialog::Warning, "Не заданы сторожевые тэги для MV!");
        return;
    }
    TFormEditWDMV dialog(this);
    if (!dialog.LoadWatchdog(wd) || dialog.exec() != QDialog::Accepted || !dialog.Copy())
        return;
    // The watchdog may have gone with its processor while the dialog was open.
    bool found = false;
    // The search stops as soon as the processor is no longer current, leaving found false.
    for (std::int32_t i = 0; manager().CurProc == proc && i < proc->GetWDLinkCount(); ++i)
        found = found || &proc->WDLinkAt(i) == wd;
    if (!found) {
        FillPage();
        return;
    }
    const std::int32_t oldServer = wd->GetServerID();
    wd->Assign(*dialog.Copy());
    reconnect(serverAt(*proc, wd->GetServerID()));
    // When the link moved to another server, the old server reconnects as well and the whole page
    // is rebuilt. Otherwise only the values are refreshed.
    if (oldServer != wd->GetServerID()) {
        reconnect(serverAt(*proc, oldServer));
        FillPage();
    } else {
        RefreshPage();
    }
}

// rows_ holds pointers to the processor's watchdog links in order. Body row k+1 shows rows_[k],
// and EditVarWatchdog and RefreshPage rely on that. The processor row's name is written once here,
// from the processor's name and a fixed suffix.
void TWatchdogPage::FillPage()
{
    filledFor_ = manager().CurProc;
    TProc* proc = manager().CurProc;
    ClearGridBody(GridWDProc);
    ClearGridBody(GridWDMV);
    rows_.clear();
    if (!proc)
        return;
    GridWDProc->SetCell(0, 1, Q(proc->Name + ".Сторож"));
    for (int i = 0; i < proc->GetWDLinkCount(); ++i)
        rows_.push_back(&proc->WDLinkAt(i));
    // With no links the watchdog grid keeps only its heading.
    if (!rows_.empty())
        GridWDMV->SetRowCount(static_cast<int>(rows_.size()) + 1);
    RefreshPage();
}

// The processor row is filled only when its watchdog server index is valid and WDProc exists.
// Otherwise its cells keep what they had, blank after a fill.
void TWatchdogPage::RefreshPage()
{
    if (!keepRows(manager().CurProc))
        return;
    TProc* proc = manager().CurProc;
    if (!proc)
        return;
    const std::int32_t sid = proc->GetWDServerID();
    if (sid >= 0 && sid < proc->GetServerCount() && proc->WDProc) {
        GridWDProc->SetCell(1, 1, Q(proc->ServerAt(sid).Name));
        GridWDProc->SetCell(2, 1, Q(proc->GetItIsAliveTag()));
        GridWDProc->SetCell(3, 1, Q(pages::LinkStateText(proc->WDProc->HeIsAliveLink.Status, IntToText(proc->heisalive))));
        GridWDProc->SetCell(4, 1, Q(proc->GetIsAliveTag()));
        GridWDProc->SetCell(5, 1, Q(pages::LinkStateText(proc->WDProc->IsAliveLink.Status, IntToText(proc->isalive))));
        GridWDProc->SetCell(6, 1, Q(FloatToText(proc->AliveDifference())));
        GridWDProc->SetCell(7, 1, Q(FloatToText(proc->alivetime)));
    }
    for (std::size_t k = 0; k < rows_.size(); ++k) {
        const int row = static_cast<int>(k) + 1;
        TWDLink& wd = *rows_[k];
        const std::int32_t vi = wd.GetVarID();
        const std::int32_t si = wd.GetServerID();
        // An out-of-range variable or server index leaves its cells unchanged rather than failing.
        if (vi >= 0 && vi < proc->GetVarCount()) {
            GridWDMV->SetCell(0, row, Q(proc->VarAt(vi).Name));
            GridWDMV->SetCell(1, row, Q(proc->VarAt(vi).Comment));
        }
        if (si >= 0 && si < proc->GetServerCount())
            GridWDMV->SetCell(2, row, Q(proc->ServerAt(si).Name));
        GridWDMV->SetCell(3, row, Q(wd.ValueLink.GetTag()));
        GridWDMV->SetCell(4, row, Q(wd.ReqModeLink.GetTag()));
        GridWDMV->SetCell(5, row, Q(pages::WDActionShownText(wd.Action)));
        GridWDMV->SetCell(6, row,
                          Q(pages::LinkStateText(wd.ValueLink.Status, pages::DisplayNumberText(wd.ValueLink.Value))));
        GridWDMV->SetCell(7, row, Q(pages::LinkStateText(wd.ReqModeLink.Status,
                                                        pages::DisplayNumberText(wd.ReqModeLink.Value))));
    }
}

// ---- Servers and links ----

TServersPage::TServersPage(TMivoMain& window, QWidget* parent) : TComponentPage(window, parent)
{
    // The auto-reconnect checkbox only shows the server's AutoReconnect: it takes no clicks or
    // focus and is set in refreshParamGrid. A double-click on the server row opens its settings,
    // and an activated link row opens the link editor.
    const TListPane pane = listPane(this, "Сервер:");
    ListBoxServers = pane.list;
    CaptionServer = pane.caption;
    QWidget* right = pane.right;
    QVBoxLayout* rl = pane.column;
    CheckBoxAutoRefresh = new QCheckBox("Автоподключение", right);
    CheckBoxAutoRefresh->setToolTip("В случае потери связи MivoControl пытается подключиться к серверу");
    CheckBoxAutoRefresh->setAttribute(Qt::WA_TransparentForMouseEvents);
    CheckBoxAutoRefresh->setFocusPolicy(Qt::NoFocus);
    pane.head->addWidget(CheckBoxAutoRefresh);
    GridServerParam = textGrid({"Название источника", "Сервер", "Подключение", "Статус сервера"}, right);
    GridServerParam->setColumnWidth(1, 260);
    GridServerParam->setColumnWidth(2, 200);
    FitHeadings(GridServerParam);
    FitColumnsToView(GridServerParam, 1);
    GridServerParam->setMaximumHeight(80);
    rl->addWidget(GridServerParam);
    auto* linksHead = new QWidget(right);
    auto* lh = new QHBoxLayout(linksHead);
    lh->setContentsMargins(0, 0, 0, 0);
    LabelLinkCount = new QLabel("Всего связей: 0", linksHead);
    LabelLinkCheck = new QLabel("Проверьте связи", linksHead);
    LabelLinkCheck->setStyleSheet("color: #b00000; font-weight: bold");
    LabelLinkCheck->setVisible(false);
    lh->addWidget(LabelLinkCount);
    lh->addWidget(LabelLinkCheck);
    lh->addStretch(1);
    rl->addWidget(linksHead);
    GridLinks = textGrid({"Тип", "Параметр переменной", "Источник", "Тэг", "Направление", "Значение"}, right);
    GridLinks->setColumnWidth(0, 50);
    GridLinks->setColumnWidth(1, 220);
    GridLinks->setColumnWidth(3, 220);
    FitHeadings(GridLinks);
    FitColumnsToView(GridLinks, 1);
    rl->addWidget(GridLinks, 1);
    connect(ListBoxServers, &QListWidget::itemClicked, this, [this] { SelectServerFromList(); });
    connect(GridServerParam, &QTableWidget::cellDoubleClicked, this, [this] { EditServerSettings(); });
    connect(GridLinks, &QTableWidget::cellActivated, this, [this](int row) { EditLink(row + 1); });
}

void TServersPage::EditLink(int row)
{
    TProc* proc = manager().CurProc;
    // row uses Cell numbering, 1..links_.size().
    if (!proc || !manager().CanEdit() || row < 1 || static_cast<std::size_t>(row) > links_.size())
        return;
    TMivoLink* link = links_[static_cast<std::size_t>(row - 1)];
    // The server is captured now to compare after the dialog.
    TOPCServer* server = manager().CurServer;
    TFormEditLink dialog(this);
    dialog.LoadLink(*link);
    if (dialog.exec() != QDialog::Accepted || !dialog.Copy())
        return;
    // The link may have gone with its processor while the dialog was open.
    bool found = false;
    for (std::int32_t i = 0; manager().CurProc == proc && i < proc->GetLinkCount(); ++i)
        found = found || &proc->LinkAt(i) == link;
    if (!found) {
        manager().Show(TDeskDialog::Error, "Не найдена связь для изменения!");
        return;
    }
    link->Assign(*dialog.Copy());
    // Reconnects only when the same server is still selected.
    if (server == manager().CurServer)
        reconnect(server);
    // Rebuilt because the edit may move the link away from this server's list.
    fillLinkGrid();
}

// List row 0 is the internal links and rows 1..n are the servers in order. A current server found
// among them stays selected: the third server is row 3.
void TServersPage::FillPage()
{
    filledFor_ = manager().CurProc;
    TProc* proc = manager().CurProc;
    ListBoxServers->clear();
    ClearGridBody(GridServerParam);
    ClearGridBody(GridLinks);
    ListBoxServers->addItem("Внутренние связи");
    // A server of another processor (or a freed one) falls back to the internal links.
    int selected = 0;
    bool found = false;
    if (proc)
        for (int i = 0; i < proc->GetServerCount(); ++i) {
            ListBoxServers->addItem(Q(proc->ServerAt(i).Name));
            if (&proc->ServerAt(i) == manager().CurServer) {
                selected = i + 1;
                found = true;
            }
        }
    if (!found)
        manager().CurServer = nullptr;
    ListBoxServers->setCurrentRow(selected);
    SelectServer(manager().CurServer);
}

void TServersPage::SelectServerFromList()
{
    TProc* proc = manager().CurProc;
    const int row = ListBoxServers->currentRow();
    if (row < 0 || !proc)
        return;
    // Row 0, or any row past the servers, means the internal links, that is a null server.
    TOPCServer* server = row >= 1 && row <= proc->GetServerCount() ? &proc->ServerAt(row - 1) : nullptr;
    if (server == manager().CurServer)
        return;
    SelectServer(server);
}

// CurServer is set before the grids are filled, since both fills read it.
void TServersPage::SelectServer(TOPCServer* server)
{
    CaptionServer->setText(server ? Q(server->Name) : QString("Внутренние связи"));
    CheckBoxAutoRefresh->setVisible(server != nullptr);
    manager().CurServer = server;
    fillParamGrid();
    fillLinkGrid();
}

// Row 1 carries the server as its row object. refreshParamGrid reads it back and writes nothing
// when it is null, as for the internal links, or no longer current.
void TServersPage::fillParamGrid()
{
    SetGridHeadings(GridServerParam, {"Название источника", "Сервер", "Подключение", "Статус сервера"});
    ClearGridBody(GridServerParam);
    GridServerParam->SetRowObject(1, manager().CurServer);
    refreshParamGrid();
}

void TServersPage::refreshParamGrid()
{
    auto* s = static_cast<TOPCServer*>(GridServerParam->RowObject(1));
    if (!s || s != manager().CurServer)
        return;
    // Column count and last heading are set again before the row is written.
    GridServerParam->SetColCount(4);
    GridServerParam->SetCell(3, 0, "Статус сервера");
    GridServerParam->SetCell(0, 1, Q(s->Name));
    // Only DA and UA servers fill the server column. The cast to TDAServer relies on Protocol
    // being lpDA.
    if (s->Protocol == lpDA)
        GridServerParam->SetCell(1, 1, Q(static_cast<TDAServer*>(s)->ProgID));
    else if (s->Protocol == lpUA)
        GridServerParam->SetCell(1, 1, Q(s->GetEndpoint()));
    GridServerParam->SetCell(2, 1, s->Connected ? "Соединение установлено" : "Соединение не установлено");
    // Shown for every kind of server: a lost connection must be seen.
    GridServerParam->SetCell(3, 1, Q(ServerStatusText(s->Status)));
    CheckBoxAutoRefresh->setChecked(s->AutoReconnect);
}

void TServersPage::EditServerSettings()
{
    auto* s = static_cast<TOPCServer*>(GridServerParam->RowObject(1));
    // Needs the server shown in the grid to be still current, and the edit right.
    if (!s || s != manager().CurServer || !manager().CanEdit())
        return;
    TFormEditServer dialog(this);
    // The list and the heading show a new name at once.
    if (dialog.Edit(*s))
        FillPage();
}

// Collects the shown links into links_. For the internal links (no server) these are the cross
// links, and for a server its non-cross links with its ServerID. DA and UA servers get a seventh
// status column. The warning label shows when anything shown needs checking.
void TServersPage::fillLinkGrid()
{
    TProc* proc = manager().CurProc;
    TOPCServer* server = manager().CurServer;
    GridLinks->setUpdatesEnabled(false);
    SetGridHeadings(GridLinks, {"Тип", "Параметр переменной", "Источник", "Тэг", "Направление", "Значение"});
    ClearGridBody(GridLinks);
    links_.clear();
    LabelLinkCheck->setVisible(false);
    if (proc && server && (server->Protocol == lpDA || server->Protocol == lpUA)) {
        GridLinks->SetColCount(7);
        GridLinks->SetCell(6, 0, "Статус связи");
    }
    if (proc)
        for (int i = 0; i < proc->GetLinkCount(); ++i) {
            TMivoLink& l = proc->LinkAt(i);
            // The ternary binds as !server ? (cross) : (not cross && same ServerID).
            if (!server ? l.LinkDir == ldCross : l.LinkDir != ldCross && l.ServerID == server->ServerID)
                links_.push_back(&l);
        }
    // Duplicates are looked for only among a server's links.
    bool check = server && !links_.empty() && pages::LinkDuplicates(links_, proc->GetApp()).Any;
    // A link or watchdog shown here whose component is not in the application.
    for (const TMivoLink* l : links_)
        check = check || MissingLinkOrder(*l) >= 0;
    // The processor's watchdogs for this server count too, although they are not rows in the grid.
    if (proc && server)
        for (const auto& w : proc->WDLinks)
            check = check || (w->GetServerID() == server->ServerID && MissingWatchdogOrder(*w) >= 0);
    LabelLinkCheck->setVisible(check);
    if (!links_.empty()) {
        GridLinks->SetRowCount(static_cast<int>(links_.size()) + 1);
        for (std::size_t r = 0; r < links_.size(); ++r)
            GridLinks->SetRowObject(static_cast<int>(r) + 1, links_[r]);
    }
    LabelLinkCount->setText("Всего связей: " + QString::number(links_.size()));
    refreshLinkGrid();
    GridLinks->setUpdatesEnabled(true);
}

// Rewrites every row's cells from its link. Internal rows name the source processor from
// GetOutProcID, or "?" when out of range. Server rows name the component from ComponentOrder, or
// "?" when it is not found. Any exception empties the grid and links_ and is logged, so the rows
// stay empty until the next fill.
void TServersPage::refreshLinkGrid()
{
    TProc* proc = manager().CurProc;
    TOPCServer* server = manager().CurServer;
    if (!proc || links_.empty())
        return;
    const TApp* app = proc->GetApp();
    try {
        for (std::size_t r = 0; r < links_.size(); ++r) {
            const int row = static_cast<int>(r) + 1;
            TMivoLink& l = *links_[r];
            if (!server) {
                // Both ends by their Order: an index names a place in a list of one kind only.
                const std::int32_t pi = l.GetOutProcID();
                TProc* src = app && pi >= 0 && pi < app->ProcCount() ? &app->ProcAt(pi) : nullptr;
                GridLinks->SetCell(0, row, "-");
                GridLinks->SetCell(1, row, Q(pages::CrossLinkTargetText(l, app)));
                GridLinks->SetCell(2, row, src ? Q(src->Name) : QString("?"));
                GridLinks->SetCell(3, row, Q(pages::CrossLinkSourceText(l, app)));
                GridLinks->SetCell(4, row, Q(LinkDirectionText(l.LinkDir)));
                GridLinks->SetCell(5, row, Q(pages::DisplayNumberText(l.Value)));
                continue;
            }
            const TMivoComponent* c = app ? app->ComponentByOrder(l.ComponentOrder) : nullptr;
            GridLinks->SetCell(0, row, l.ControlLink ? "У" : "-");
            GridLinks->SetCell(1, row, Q((c ? c->Name : std::string("?")) + "." + l.Attr));
            GridLinks->SetCell(2, row, Q(server->Name));
            if (l.Protocol == lpDA)
                GridLinks->SetCell(3, row, Q(l.GetTag()));
            else if (l.Protocol == lpUA)
                GridLinks->SetCell(3, row, Q(l.NodeIdToText()));
            else if (l.Protocol == lpReserved)
                GridLinks->SetCell(3, row, "Нереализовано!");
            GridLinks->SetCell(4, row, Q(LinkDirectionText(l.LinkDir)));
            // Values as the grids show numbers; the link keeps the text exchanged.
            QString value;
            // A read that failed (its server lost, say) shows no last value as live.
            if (l.LinkDir == ldRead)
                value = l.Status == lsFailed ? QString("-") : Q(pages::DisplayNumberText(l.Value));
            else if (l.LinkDir == ldCross)
                value = "?";
            else if (l.Status == lsWorking)
                value = Q(pages::DisplayNumberText(l.Value));
            else
                value = "(" + Q(pages::DisplayNumberText(pages::LinkPendingText(l, app))) + ")";
            GridLinks->SetCell(5, row, value);
            // Only when fillLinkGrid added the status column.
            if (GridLinks->ColCount() == 7)
                GridLinks->SetCell(6, row, Q(LinkQualityText(l.Status)));
        }
    } catch (const std::exception& e) {
        ClearGridBody(GridLinks);
        links_.clear();
        window_.AddLog(server ? "Сервер " + server->Name + ". Ошибка при обновлении связей: " + e.what()
                              : std::string("Внутренние связи. Ошибка при обновлении: ") + e.what());
    }
}

// Only the parameter and link values are rewritten. The server list and the set of links are kept
// until the next FillPage.
void TServersPage::RefreshPage()
{
    if (!keepRows(manager().CurProc))
        return;
    if (!manager().CurProc)
        return;
    refreshParamGrid();
    refreshLinkGrid();
}

} // namespace mivo
