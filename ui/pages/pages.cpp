/*
 * Provides what the component pages share: factories that map a page or tab index to a page
 * object, and helpers that reset and fill string grids. A column fitter, attached once per grid,
 * keeps the widths fitted to the view whenever the model, the view or the user's drags change.
 * Messages from inside editors are deferred to the event loop. Also here are the collapsible side
 * panel and the page header, whose Show call binds the header to one component and whose
 * requested-mode combo writes back to that component.
 */
#include "ui/pages/pageComponents.h"

#include "core/mcComponent.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "ui/widgets/StringGridBox.h"
#include "ui/classMivoAppLCL.h"
#include "ui/model/classTrendPlot.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QFont>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QStyle>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <numeric>
#include <set>

namespace mivo {

TMivoPage* CreateMainPage(TMivoMain& window, int mainIndex, QWidget* parent)
{
    // Indexes without a case return nullptr.
    switch (mainIndex) {
    case 4: return new TVarSetPage(window, parent);
    case 5: return new TEFPage(window, parent);
    case 6: return new TPVPage(window, parent);
    case 7: return new TRuleSetPage(window, parent);
    case 8: return new TScriptPage(window, parent);
    default: return nullptr;
    }
}

TMivoPage* CreateProcTab(TMivoMain& window, int tabIndex, QWidget* parent)
{
    // Indexes without a case return nullptr.
    switch (tabIndex) {
    case 0: return new TProcVSTab(window, parent);
    case 1: return new TProcEFTab(window, parent);
    case 2: return new TTunePage(window, parent);
    case 3: return new TWatchdogPage(window, parent);
    case 4: return new TServersPage(window, parent);
    default: return nullptr;
    }
}

QString Q(const std::string& text) { return QString::fromStdString(text); }

void ClearGridBody(TStringGridComponents* grid)
{
    // Editors are turned off and the current cell is cleared before the contents go, so no editor
    // stays on a removed row. The result is the heading row plus one row of "-" in every column.
    grid->CellsComponentMode = false;
    grid->setCurrentCell(-1, -1);
    grid->clearContents();
    grid->SetRowCount(2);
    FillGridRow(grid, 1, "-");
}

void FillGridRow(TStringGridComponents* grid, int row, const QString& text)
{
    for (int c = 0; c < grid->ColCount(); ++c)
        grid->SetCell(c, row, text);
}

void SetGridHeadings(TStringGridComponents* grid, const std::vector<std::string>& headings)
{
    // The column count follows the number of headings, so the heading list alone sets how many
    // columns the grid has.
    grid->SetColCount(static_cast<int>(headings.size()));
    for (std::size_t c = 0; c < headings.size(); ++c)
        grid->SetCell(static_cast<int>(c), 0, Q(headings[c]));
    FitHeadings(grid);
}

namespace {
// The room a heading word and a cell's text need beyond their own width: the
// section's and the cell's margins, and the grid line, with a pixel or two to spare.
constexpr int kHeadingPad = 10;
constexpr int kCellPad = 9;
} // namespace

// Widens each column to its longest heading word plus kHeadingPad: an 80-pixel word makes the
// column at least 90 wide. The header height comes from the tallest heading wrapped at the column
// width minus 8 (at least 20 pixels), plus 8.
void FitHeadings(QTableWidget* grid)
{
    QHeaderView* h = grid->horizontalHeader();
    h->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
    const QFontMetrics fm(h->font());
    int height = fm.height();
    for (int c = 0; c < grid->columnCount(); ++c) {
        const QTableWidgetItem* it = grid->horizontalHeaderItem(c);
        if (!it)
            continue;
        // A heading word never breaks: the column grows to the longest.
        int word = 0;
        for (const QString& w : it->text().split(' ', Qt::SkipEmptyParts))
            word = std::max(word, fm.horizontalAdvance(w));
        if (word + kHeadingPad > grid->columnWidth(c))
            grid->setColumnWidth(c, word + kHeadingPad);
        const QRect r = fm.boundingRect(QRect(0, 0, std::max(20, grid->columnWidth(c) - 8), 2000),
                                        Qt::AlignCenter | Qt::TextWordWrap, it->text());
        height = std::max(height, r.height());
    }
    h->setFixedHeight(height + 8);
}

namespace {

// Heading data of a column whose contents are a floor of the fit.
constexpr int kWholeRole = Qt::UserRole + 40;

// Keeps a grid's columns fitted to its view: each column at least its given
// width, its longest heading word and its contents; the stretch column takes
// what the view has left, or gives back down to its contents (and below to
// its heading) before the view has to scroll sideways. A column the user
// resized keeps the user's width.
class TColumnFitter : public QObject {
public:
    // base_ records the widths set before the fitter is attached; these become floors. Columns
    // added later use the default section size. Every model change, and every resize or show of
    // the grid or its viewport, schedules a fit.
    TColumnFitter(QTableWidget* grid, int stretch) : QObject(grid), grid_(grid), stretch_(stretch)
    {
        for (int c = 0; c < grid->columnCount(); ++c)
            base_.push_back(grid->columnWidth(c));
        grid->horizontalHeader()->setStretchLastSection(false);
        grid->horizontalHeader()->setDefaultAlignment(Qt::Alignment(Qt::AlignCenter | Qt::TextWordWrap));
        grid->horizontalHeader()->setMinimumSectionSize(24);
        grid->installEventFilter(this);
        // The view narrows when its vertical scroll bar appears.
        grid->viewport()->installEventFilter(this);
        QAbstractItemModel* model = grid->model();
        const auto later = [this] { schedule(); };
        connect(model, &QAbstractItemModel::dataChanged, this, later);
        connect(model, &QAbstractItemModel::rowsInserted, this, later);
        connect(model, &QAbstractItemModel::rowsRemoved, this, later);
        connect(model, &QAbstractItemModel::columnsInserted, this, later);
        connect(model, &QAbstractItemModel::columnsRemoved, this, later);
        connect(model, &QAbstractItemModel::headerDataChanged, this, later);
        connect(model, &QAbstractItemModel::modelReset, this, later);
        // A width the user drags (or double-clicks) on the heading stays; widths
        // the pages set are floors, also while a click elsewhere fills the grid.
        grid->horizontalHeader()->viewport()->installEventFilter(this);
        connect(grid->horizontalHeader(), &QHeaderView::sectionResized, this, [this](int c, int, int) {
            // A resize counts as the user's only when Fit is not running and a mouse button is
            // down on the heading. Such a column is then frozen at its width.
            if (!fitting_ && onHeading_)
                userSet_.insert(c);
        });
        schedule();
    }

    void Fit()
    {
        pending_ = false;
        const int n = grid_->columnCount();
        const int avail = grid_->viewport()->width();
        // With no columns, or a viewport under 50 pixels, the widths stay as they are.
        if (n == 0 || avail < 50)
            return;
        const QFontMetrics fm(grid_->font());
        const QFontMetrics hm(grid_->horizontalHeader()->font());
        // Per column: the width it would like, and the floors it gives back to,
        // in turn, when the view is short: its contents, then its given width
        // (contents beyond it are cut), then its heading.
        std::vector<int> want(static_cast<std::size_t>(n)), full(want), given(want), heading(want);
        for (int c = 0; c < n; ++c) {
            const auto k = static_cast<std::size_t>(c);
            const int base = c < static_cast<int>(base_.size()) ? base_[k]
                                                                 : grid_->horizontalHeader()->defaultSectionSize();
            int word = 0;
            if (const QTableWidgetItem* h = grid_->horizontalHeaderItem(c))
                for (const QString& w : h->text().split(' ', Qt::SkipEmptyParts))
                    word = std::max(word, hm.horizontalAdvance(w) + kHeadingPad);
            int content = 0;
            for (int r = 0; r < grid_->rowCount(); ++r)
                if (const QTableWidgetItem* it = grid_->item(r, c)) {
                    int w = fm.horizontalAdvance(it->text()) + kCellPad;
                    // An icon adds the grid's icon width plus 6 pixels, or 22 pixels when no icon
                    // size is set.
                    if (!it->icon().isNull())
                        w += grid_->iconSize().isValid() ? grid_->iconSize().width() + 6 : 22;
                    content = std::max(content, w);
                }
            if (userSet_.count(c)) {
                want[k] = full[k] = given[k] = heading[k] = grid_->columnWidth(c);
                continue;
            }
            // Example: base 100, longest word 60, contents 140 give want 140, full 140, given
            // max(60, 100, 30) = 100, and heading 60. A whole column uses full for all of its
            // floors.
            want[k] = std::max({base, word, content});
            full[k] = std::max({word, content, 30});
            const QTableWidgetItem* h = grid_->horizontalHeaderItem(c);
            const bool whole = h && h->data(kWholeRole).toBool();
            given[k] = whole ? full[k] : std::max({word, std::min(base, content), 30});
            heading[k] = whole ? full[k] : std::max(word, 30);
        }
        const auto sum = [](const std::vector<int>& v) { return std::accumulate(v.begin(), v.end(), 0); };
        std::vector<int> width = want;
        // Takes what the view lacks from the chosen columns, evenly, down to their floors.
        const auto giveBack = [&](const std::vector<int>& floor, bool stretchOnly) {
            // Takes one pixel at a time from each eligible column above its floor, round-robin,
            // until the total fits or nothing can move. A shortfall of 3 over columns A and B
            // takes A, B, A.
            for (bool moved = true; moved && sum(width) > avail;) {
                moved = false;
                for (int c = 0; c < n && sum(width) > avail; ++c) {
                    const auto k = static_cast<std::size_t>(c);
                    if ((c == stretch_) == stretchOnly && width[k] > floor[k]) {
                        --width[k];
                        moved = true;
                    }
                }
            }
        };
        // Order: the other columns shrink down to their contents; then the stretch column down to
        // its given width; then the others down to theirs; and last the stretch column down to its
        // heading. After that the view scrolls sideways.
        giveBack(full, false);
        giveBack(given, true);
        giveBack(given, false);
        giveBack(heading, true);
        const auto s = static_cast<std::size_t>(stretch_);
        // Leftover width goes to the stretch column, unless the user sized that column.
        if (stretch_ >= 0 && stretch_ < n && !userSet_.count(stretch_) && sum(width) < avail)
            width[s] += avail - sum(width);
        // Set while this method sets widths, so sectionResized does not take these widths for the
        // user's.
        fitting_ = true;
        for (int c = 0; c < n; ++c)
            if (grid_->columnWidth(c) != width[static_cast<std::size_t>(c)])
                grid_->setColumnWidth(c, width[static_cast<std::size_t>(c)]);
        fitting_ = false;
        // The headings wrap inside the new widths.
        int height = hm.height();
        for (int c = 0; c < n; ++c)
            if (const QTableWidgetItem* h = grid_->horizontalHeaderItem(c))
                height = std::max(height, hm.boundingRect(QRect(0, 0, std::max(20, grid_->columnWidth(c) - 8), 2000),
                                                          Qt::AlignCenter | Qt::TextWordWrap, h->text())
                                              .height());
        grid_->horizontalHeader()->setFixedHeight(height + 8);
    }

protected:
    // The type first: the grid and its viewport send their Destroy events
    // from a destructor that has already left the grid's own classes, so no
    // other event may reach a member call of the grid.
    bool eventFilter(QObject* object, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
            if (object == grid_->horizontalHeader()->viewport())
                onHeading_ = event->type() != QEvent::MouseButtonRelease;
            return false;
        case QEvent::Resize:
        case QEvent::Show:
            if (object == grid_ || object == grid_->viewport())
                schedule();
            return false;
        default:
            return false;
        }
    }

private:
    void schedule()
    {
        // Several signals in a row lead to one Fit on the next turn of the event loop.
        if (pending_)
            return;
        pending_ = true;
        QTimer::singleShot(0, this, [this] { Fit(); });
    }

    QTableWidget* grid_;
    int stretch_;
    // Widths at construction, used as floors. userSet_ holds the columns the user sized.
    std::vector<int> base_;
    std::set<int> userSet_;
    bool pending_ = false;
    bool fitting_ = false;
    bool onHeading_ = false; // a mouse button went down on the heading
};

} // namespace

namespace {
const char* const kFitterName = "ColumnFitter";
}

void FitColumnsToView(QTableWidget* grid, int stretchColumn)
{
    // One fitter per grid, found by its object name. A second call does nothing, even with a
    // different stretch column.
    if (grid->findChild<QObject*>(kFitterName, Qt::FindDirectChildrenOnly))
        return;
    (new TColumnFitter(grid, stretchColumn))->setObjectName(kFitterName);
}

void KeepColumnWhole(QTableWidget* grid, int column)
{
    // Flags the heading item. With no heading item, the column is not kept whole.
    if (QTableWidgetItem* h = grid->horizontalHeaderItem(column))
        h->setData(kWholeRole, true);
}

void FitColumnsNow(QTableWidget* grid)
{
    // Fits at once when the grid has a fitter, and does nothing otherwise.
    if (QObject* f = grid->findChild<QObject*>(kFitterName, Qt::FindDirectChildrenOnly))
        static_cast<TColumnFitter*>(f)->Fit();
}

void ShowAfterEdit(TMivoAppLCL& manager, TDeskDialog kind, const std::string& text)
{
    // Empty text shows nothing. The dialog is queued with manager as its context, so it is dropped
    // if manager is destroyed first.
    if (text.empty())
        return;
    // Not inside the editor's key press: the message box takes the focus.
    QTimer::singleShot(0, &manager, [&manager, kind, text] { manager.Show(kind, text); });
}

void ShowRefusal(TMivoAppLCL& manager, const std::string& reason)
{
    ShowAfterEdit(manager, TDeskDialog::Error, reason);
}

void ShowRowStatus(TStringGridComponents* grid, int row, bool error, bool warning, bool info, const QString& hint)
{
    // Grid row r is table row r-1. The icon shows error, else warning, else info. With none of the
    // three set, the icon and the tooltip are cleared.
    QTableWidgetItem* it = grid->item(row - 1, 0);
    if (!it)
        return;
    const QStyle::StandardPixmap icon = error     ? QStyle::SP_MessageBoxCritical
                                        : warning ? QStyle::SP_MessageBoxWarning
                                                  : QStyle::SP_MessageBoxInformation;
    const bool any = error || warning || info;
    it->setIcon(any ? grid->style()->standardIcon(icon) : QIcon());
    it->setToolTip(any ? hint : QString());
}

// ---- Header ----

namespace {

// Stacks a bold caption over the field and reparents the field into the new box.
QWidget* captioned(const QString& caption, QWidget* field, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* lay = new QVBoxLayout(box);
    lay->setContentsMargins(6, 2, 6, 2);
    auto* label = new QLabel(caption, box);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    lay->addWidget(label);
    field->setParent(box);
    lay->addWidget(field);
    return box;
}

} // namespace

// Starts open. The close button flips the panel between open and closed.
TSidePanel::TSidePanel(int openWidth, QWidget* parent) : QWidget(parent), openWidth_(openWidth)
{
    column_ = new QVBoxLayout(this);
    column_->setContentsMargins(2, 2, 2, 2);
    SBClosePanel = new QToolButton(this);
    SBClosePanel->setObjectName("SBClosePanel");
    SBClosePanel->setAutoRaise(true);
    column_->addWidget(SBClosePanel);
    column_->addStretch(1);
    connect(SBClosePanel, &QToolButton::clicked, this, [this] { Toggle(0); });
    Toggle(1);
}

QToolButton* TSidePanel::AddButton(const QString& text, const QIcon& icon)
{
    auto* b = new QToolButton(this);
    b->setText(text);
    b->setToolTip(QString(text).replace('\n', ' '));
    b->setIcon(icon);
    b->setCheckable(true);
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    // A new button takes the panel's current open or closed look.
    b->setToolButtonStyle(open_ ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
    // Inserted before the trailing stretch, so buttons stay in the order they are added, under the
    // close button.
    column_->insertWidget(column_->count() - 1, b);
    buttons_.push_back(b);
    return b;
}

void TSidePanel::Toggle(int state)
{
    // State 1 opens and 0 flips; any other value closes. Closed, the panel is 48 pixels wide and
    // shows icons only.
    open_ = state == 1 || (state == 0 && !open_);
    setFixedWidth(open_ ? openWidth_ : 48);
    SBClosePanel->setIcon(style()->standardIcon(open_ ? QStyle::SP_ArrowLeft : QStyle::SP_ArrowRight));
    for (QToolButton* b : buttons_)
        b->setToolButtonStyle(open_ ? Qt::ToolButtonTextBesideIcon : Qt::ToolButtonIconOnly);
}

// The name takes the spare width. AddField appends captioned fields to fields_ in call order.
TPageHeader::TPageHeader(QWidget* parent) : QWidget(parent)
{
    setFixedHeight(82);
    auto* lay = new QHBoxLayout(this);
    lay->setContentsMargins(4, 4, 4, 4);
    LabelName = new QLabel(this);
    QFont f = LabelName->font();
    f.setPointSize(f.pointSize() + 2);
    f.setBold(true);
    LabelName->setFont(f);
    lay->addWidget(captioned("Имя", LabelName, this), 1);
    fields_ = new QWidget(this);
    auto* fl = new QHBoxLayout(fields_);
    fl->setContentsMargins(0, 0, 0, 0);
    lay->addWidget(fields_);
    ComboReqMode = new QComboBox(this);
    ComboReqMode->setMinimumWidth(140);
    LabelActMode = new QLabel(this);
    LabelStatus = new QLabel(this);
    LabelCalcTime = new QLabel(this);
    // Reacts only to user choices. Without a shown component, or with the combo disabled, nothing
    // happens. Application and process components get the standby item set. Exceptions are
    // swallowed.
    connect(ComboReqMode, &QComboBox::activated, this, [this](int index) {
        try {
            if (!Component || !ComboReqMode->isEnabled())
                return;
            const bool standby = Component->ComponentType == ctApp || Component->ComponentType == ctProc;
            pages::ApplyReqModeItem(*Component, standby, index);
        } catch (const std::exception&) {
        }
    });
}

void TPageHeader::AddField(const QString& caption, QWidget* field)
{
    fields_->layout()->addWidget(captioned(caption, field, fields_));
}

void TPageHeader::Show(TMivoComponent& c, const TProc* proc, std::uint32_t timerMs, bool canEdit,
                       const std::string* status)
{
    // Stores the component that the combo handler writes to, so Show must run before the combo can
    // act.
    Component = &c;
    LabelName->setText(Q(c.Name));
    LabelActMode->setText(Q(ModeText(c.ActMode)));
    if (status) {
        LabelStatus->setText(Q(*status));
        LabelStatus->setToolTip(Q(*status));
    }
    LabelCalcTime->setText(Q(pages::CountdownText(SecondsToNextCycle(proc, timerMs))));
    ComboReqMode->setEnabled(canEdit);
    // While the popup list is open, the items are not rebuilt, so the choice being made is not
    // lost.
    if (ComboReqMode->view() && ComboReqMode->view()->isVisible())
        return;
    const bool standby = c.ComponentType == ctApp || c.ComponentType == ctProc;
    const pages::TReqModeItems items = pages::ReqModeItems(c, standby);
    QStringList list;
    for (const std::string& s : items.Items)
        list << Q(s);
    // Signals are blocked while the list is replaced, so clearing it and setting the index do not
    // reach currentIndex handlers.
    QSignalBlocker block(ComboReqMode);
    ComboReqMode->clear();
    ComboReqMode->addItems(list);
    ComboReqMode->setCurrentIndex(items.Index);
}

} // namespace mivo
