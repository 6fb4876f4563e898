// The variable page: the attributes of one variable in five categories, the
// rows by the variable's role, writable rows edited in place.
#include "ui/pages/pageComponents.h"

#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/uUtils.h"
#include "storage/uConstComponentAttr.h"
#include "ui/widgets/StringGridBox.h"
#include "ui/classMivoAppLCL.h"
#include "ui/mainform.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSplitter>
#include <QStyle>
#include <QTimer>
#include <QVBoxLayout>

namespace mivo {

namespace {

struct Category {
    const char* Caption;
    const int* List;
    std::size_t Count;
};

const Category kCategories[5] = {
    {"Обзор", PVReviewAttrs.data(), PVReviewAttrs.size()},
    {"Проверка", PVCheckAttrs.data(), PVCheckAttrs.size()},
    {"Тюнинг", PVTunAttrs.data(), PVTunAttrs.size()},
    {"Лабораторный анализ", PVLabAttrs.data(), PVLabAttrs.size()},
    {"Калибровка", PVCalibrationAttrs.data(), PVCalibrationAttrs.size()},
};

} // namespace

// Stacks a full-width caption button over an empty Body that callers fill with their own layout.
// Clicking the button flips collapsed_. The constructor ends with apply() so the starting values
// of collapsed_ and expandedSize_ are styled before the panel is first shown.
TRollOutPanel::TRollOutPanel(const QString& caption, QWidget* parent) : QWidget(parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    lay->setSpacing(0);
    Button = new QPushButton(caption, this);
    Button->setFixedHeight(ButtonSize);
    Button->setFocusPolicy(Qt::NoFocus);
    lay->addWidget(Button);
    Body = new QWidget(this);
    // Stretch 1 gives the body all height beyond the fixed-height button.
    lay->addWidget(Body, 1);
    connect(Button, &QPushButton::clicked, this, [this] { SetCollapsed(!collapsed_); });
    apply();
}

// Every change goes through apply(), so the button colour and arrow, the body's visibility and the
// height limits never disagree with collapsed_.
void TRollOutPanel::SetCollapsed(bool collapsed)
{
    collapsed_ = collapsed;
    apply();
}

// Only stored and applied as the minimum height; while rolled up the panel keeps ButtonSize until
// it is rolled out again, when apply() uses the stored value.
void TRollOutPanel::SetExpandedSize(int height)
{
    expandedSize_ = height;
    apply();
}

void TRollOutPanel::apply()
{
    // Sky blue while rolled up, silver while rolled out.
    Button->setStyleSheet(QString("QPushButton { background-color: %1; border: 1px solid #808080; "
                                  "text-align: left; padding-left: 8px; font-weight: bold; }")
                              .arg(collapsed_ ? "#A6CAF0" : "#C0C0C0"));
    Button->setIcon(style()->standardIcon(collapsed_ ? QStyle::SP_ArrowRight : QStyle::SP_ArrowDown));
    Body->setVisible(!collapsed_);
    // Pinning both limits to the button height keeps a rolled-up panel from being stretched, even
    // though its layout slot has stretch 1. A rolled-out panel gets at least expandedSize_ and may
    // grow without limit.
    if (collapsed_) {
        setMinimumHeight(ButtonSize);
        setMaximumHeight(ButtonSize);
    } else {
        setMinimumHeight(expandedSize_);
        setMaximumHeight(QWIDGETSIZE_MAX);
    }
}

// Builds the page: a header with four fields, a horizontal splitter holding two scrolling columns
// with five roll-out panels, each holding a three-column grid with in-place editors, and a Close
// button. Grids and Panels are indexed by the category number of kCategories.
TPVPage::TPVPage(TMivoMain& window, QWidget* parent) : TComponentPage(window, parent)
{
    auto* lay = new QVBoxLayout(this);
    lay->setContentsMargins(0, 0, 0, 0);
    Header = new TPageHeader(this);
    Header->AddField(QString::fromUtf8("Время до\u00A0просчета"), Header->LabelCalcTime);
    Header->AddField("Статус", Header->LabelStatus);
    Header->AddField("Активный режим", Header->LabelActMode);
    Header->AddField("Запрашиваемый режим", Header->ComboReqMode);
    lay->addWidget(Header);

    auto* split = new QSplitter(Qt::Horizontal, this);
    // Builds one splitter column: a resizable scroll area whose inner box carries a vertical
    // layout. Panels are parented to the returned box. Because the box sits inside the scroll
    // area, LayoutCategoryPanels sizes against its parent, the viewed part, rather than the box.
    const auto group = [split]() {
        auto* scroll = new QScrollArea(split);
        scroll->setWidgetResizable(true);
        auto* box = new QWidget(scroll);
        auto* l = new QVBoxLayout(box);
        l->setContentsMargins(2, 2, 2, 2);
        scroll->setWidget(box);
        split->addWidget(scroll);
        return box;
    };
    Group1 = group();
    Group2 = group();
    // Categories 0 and 1 go to the left column, categories 2 to 4 to the right one.
    for (int k = 0; k < 5; ++k) {
        QWidget* box = k < 2 ? Group1 : Group2;
        auto* panel = new TRollOutPanel(kCategories[k].Caption, box);
        auto* pl = new QVBoxLayout(panel->Body);
        pl->setContentsMargins(0, 2, 0, 0);
        auto* grid = new TStringGridComponents(panel->Body);
        // Column 0 holds the attribute key, column 1 the value and column 2 the caption. The
        // editors below read the key from column 0 of their row.
        SetGridHeadings(grid, {"Параметр", "Значение", "Описание параметра"});
        grid->setColumnWidth(0, 175);
        grid->setColumnWidth(1, 175);
        grid->setColumnWidth(2, 400);
        FitHeadings(grid);
        FitColumnsToView(grid, 2);
        grid->verticalHeader()->setDefaultSectionSize(24);
        ClearGridBody(grid);
        // A dropdown opens only when editing is allowed, a variable is current and the row is a
        // body row, 1 to RowCount()-1, with row 0 being the heading. Item height follows the
        // grid's 24-px rows.
        grid->OnShowCombobox = [this](TStringGridComponents* g, int, int row, TStringBox* box, bool& showing) {
            showing = manager().CanEdit() && manager().CurPV && row > 0 && row < g->RowCount();
            box->ApplyItemsHeight(g->verticalHeader()->defaultSectionSize());
        };
        // Preselects the item whose text matches the cell, ignoring case. With no match, index
        // keeps whatever value the grid passed in.
        grid->OnFindComboboxItem = [](TStringGridComponents* g, int col, int row, TStringBox* box, int& index) {
            const QString text = g->Cell(col, row).toLower();
            for (int i = 0; i < box->count(); ++i)
                if (box->itemText(i).toLower() == text) {
                    index = i;
                    return;
                }
        };
        // close is set first, so the box closes even when the write is skipped or refused.
        // PVListValue turns the chosen item text into the value stored under the key. A refusal
        // shows its reason, while an exception is only logged.
        grid->OnChangeCloseCombobox = [this](TStringGridComponents* g, int, int row, TStringBox* box, bool& close) {
            close = true;
            TVar* v = manager().CurPV;
            // currentIndex() < 0 means no item is chosen.
            if (!v || box->currentIndex() < 0 || !manager().CanEdit())
                return;
            try {
                const std::string key = g->Cell(0, row).toStdString();
                const std::string item = box->currentText().toStdString();
                if (std::string why; !v->WriteSetting(key, pages::PVListValue(key, item), why))
                    ShowRefusal(manager(), SettingRefusal(key, item, why));
            } catch (const std::exception& e) {
                window_.AddLog(e.what());
            }
        };
        // Same gate as the dropdown. The editor kind, number or text, is chosen per key by
        // VarKeyKind, so each row edits under its own rules.
        grid->OnShowEdit = [this](TStringGridComponents* g, int, int row, TStringEdit* edit, bool& showing) {
            showing = manager().CanEdit() && manager().CurPV && row > 0 && row < g->RowCount();
            edit->SetKind(pages::VarKeyKind(g->Cell(0, row).toStdString()));
        };
        // Every refusal restores the old cell text and sets close to false, so the editor stays
        // open. On success the cell shows the value read back from the variable, not the typed
        // text.
        grid->OnWriteEdit = [this](TStringGridComponents* g, int, int row, TStringEdit*, const QString& cell,
                                   QString& text, bool& close) {
            TVar* v = manager().CurPV;
            // A message is shown only when editing would otherwise be possible. A lost edit right
            // or a vanished variable reverts silently.
            if (text.isEmpty() || !v || !manager().CanEdit()) {
                text = cell;
                close = false;
                if (v && manager().CanEdit())
                    ShowRefusal(manager(), EmptyEntryText);
                return;
            }
            const std::string key = g->Cell(0, row).toStdString();
            try {
                // A number row takes either decimal separator; a text that is no
                // number is refused rather than stored as nonsense.
                std::string value = text.toStdString();
                // The why text is either the parse failure or EntryRefusal's verdict on the parsed
                // number for this variable and key. An empty why accepts the number.
                if (pages::VarKeyKind(key) != TNumberKind::Text) {
                    double x = 0.0;
                    // The setters refuse or clamp without a word: the page says why.
                    std::string why = pages::ParseCellNumber(value, x) ? pages::EntryRefusal(*v, key, x)
                                                                      : NotNumberRefusal(value);
                    if (!why.empty()) {
                        text = cell;
                        close = false;
                        ShowRefusal(manager(), why);
                        return;
                    }
                    // The accepted number is written in FloatToValueText's form, not as typed.
                    value = FloatToValueText(x);
                }
                // As a file holds it, or refused as the next load would not give it back.
                if (std::string why; !v->WriteSetting(key, value, why)) {
                    text = cell;
                    close = false;
                    ShowRefusal(manager(), SettingRefusal(key, value, why));
                    return;
                }
                // Read back so that a value the variable stored differently from the entry shows
                // as it now is.
                text = Q(pages::PVValueText(*v, key));
            } catch (const std::exception& e) {
                // An exception reverts the edit like a refusal, and its message is both logged and
                // shown.
                window_.AddLog(e.what());
                text = cell;
                close = false;
                ShowRefusal(manager(), e.what());
            }
        };
        pl->addWidget(grid);
        // Rolled-out panels share the column; rolled-up ones keep to their button.
        static_cast<QVBoxLayout*>(box->layout())->addWidget(panel, 1);
        // Grids and Panels share the category index k.
        Grids[static_cast<std::size_t>(k)] = grid;
        Panels[static_cast<std::size_t>(k)] = panel;
    }
    // The trailing spacer takes the height left over when the panels of a column are rolled up and
    // capped at the button height.
    for (QWidget* box : {Group1, Group2})
        static_cast<QVBoxLayout*>(box->layout())->addStretch(0);
    lay->addWidget(split, 1);
    auto* bottom = new QWidget(this);
    auto* bl = new QHBoxLayout(bottom);
    bl->addStretch(1);
    ButtonClose = new QPushButton("Закрыть", bottom);
    bl->addWidget(ButtonClose);
    lay->addWidget(bottom);
    // Closing is left to the main window's crumb navigation.
    connect(ButtonClose, &QPushButton::clicked, this, [this] { window_.CrumbClick(3); });
}

// With no current variable, no category counts as shown. Lab analysis (3) needs io == vioLab,
// calibration (4) needs role == vrCV, and 0 to 2 always apply. The const_cast is there only
// because manager() is non-const.
bool TPVPage::categoryShown(int k) const
{
    const TVar* v = const_cast<TPVPage*>(this)->manager().CurPV;
    if (!v)
        return false;
    if (k == 3)
        return v->io == vioLab;
    if (k == 4)
        return v->role == vrCV;
    return true;
}

// Rebuilds category k's rows from PVCategoryRows, one body row per attribute after the heading
// row, so 7 attributes give RowCount 8. Editor 1 gets an edit box, Editor 2 a dropdown of
// ValueListOf(key), and any other value gets no editor. Repaints are held off until the end.
void TPVPage::fillCategory(int k)
{
    TStringGridComponents* grid = Grids[static_cast<std::size_t>(k)];
    TVar* v = manager().CurPV;
    grid->setUpdatesEnabled(false);
    ClearGridBody(grid);
    grid->ClearComponents();
    // With no variable the list is empty and the grid keeps only its heading.
    const std::vector<pages::TPVRow> rows =
        v ? pages::PVCategoryRows(kCategories[k].List, kCategories[k].Count, *v) : std::vector<pages::TPVRow>{};
    if (!rows.empty()) {
        grid->SetRowCount(static_cast<int>(rows.size()) + 1);
        for (std::size_t r = 0; r < rows.size(); ++r) {
            const int row = static_cast<int>(r) + 1;
            grid->SetCell(0, row, Q(rows[r].Key));
            grid->SetCell(2, row, Q(rows[r].Caption));
            // The caption as the row's hint.
            for (int c = 0; c < 3; ++c)
                if (QTableWidgetItem* it = grid->item(row - 1, c))
                    it->setToolTip(Q(rows[r].Caption));
            if (rows[r].Editor == 1) {
                grid->AddCellsEdit({{1, row}});
            } else if (rows[r].Editor == 2) {
                QStringList items;
                for (const std::string& s : pages::ValueListOf(rows[r].Key))
                    items << Q(s);
                grid->AddCellsCombobox({{1, row}}, items);
            }
        }
        // refreshCategory checks this flag before writing values.
        grid->CellsComponentMode = true;
        // Values come from the same pass that RefreshPage runs.
        refreshCategory(k);
    }
    grid->setUpdatesEnabled(true);
}

// Rewrites only the value column, taking each row's key from column 0. The row under CurRow is
// skipped so an open editor is not overwritten.
void TPVPage::refreshCategory(int k)
{
    TStringGridComponents* grid = Grids[static_cast<std::size_t>(k)];
    TVar* v = manager().CurPV;
    if (!v || !grid->CellsComponentMode)
        return;
    for (int row = 1; row < grid->RowCount(); ++row) {
        if (grid->CurRow == row)
            continue;
        grid->SetCell(1, row, Q(pages::PVValueText(*v, grid->Cell(0, row).toStdString())));
    }
}

// filledFor_ records the variable the rows were built for. RefreshPage here brings the header up
// to date, and the grids are rebuilt and refreshed by fillCategory after it.
void TPVPage::FillPage()
{
    filledFor_ = manager().CurPV;
    RefreshPage();
    for (int k = 0; k < 5; ++k) {
        // Clears the current cell before the rows it points into are rebuilt.
        Grids[static_cast<std::size_t>(k)]->setCurrentCell(-1, -1);
        fillCategory(k);
        // Panels 0 to 2 stay visible even with no variable. Panels 3 and 4 follow categoryShown.
        Panels[static_cast<std::size_t>(k)]->setVisible(categoryShown(k) || k < 3);
    }
    // Heights depend on how many panels each column shows, so they are laid out after visibility
    // is settled.
    LayoutCategoryPanels(Group1);
    LayoutCategoryPanels(Group2);
}

// Updates the header and the values of the shown categories only, leaving rows and editors as they
// are. The timer interval is passed to the header as an unsigned 32-bit count.
void TPVPage::RefreshPage()
{
    if (!keepRows(manager().CurPV))
        return;
    TVar* v = manager().CurPV;
    if (!v)
        return;
    const std::string status = v->StatusText();
    Header->Show(*v, v->GetProc(), static_cast<std::uint32_t>(manager().Timer()->interval()), manager().CanEdit(),
                 &status);
    for (int k = 0; k < 5; ++k)
        if (categoryShown(k))
            refreshCategory(k);
}

// Counts the visible panels in one column and gives every panel of that column, hidden ones
// included, the expanded height CategoryPanelHeight returns for that view height and count.
void TPVPage::LayoutCategoryPanels(QWidget* box)
{
    int visible = 0;
    for (TRollOutPanel* p : Panels)
        if (p->parentWidget() == box && !p->isHidden())
            ++visible;
    // The column is the scroll box's visible part, not its grown contents.
    const QWidget* view = box->parentWidget() ? box->parentWidget() : box;
    const int height = pages::CategoryPanelHeight(view->height(), visible);
    // A zero height leaves the panels at their current size.
    if (height == 0)
        return;
    for (TRollOutPanel* p : Panels)
        if (p->parentWidget() == box)
            p->SetExpandedSize(height);
}

} // namespace mivo
