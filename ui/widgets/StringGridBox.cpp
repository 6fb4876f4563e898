/*
 * A table grid whose cells open shared editors: one combobox per item list, and one text edit for
 * every text binding. Either kind is bound to columns, rows or single cells. The delegate's
 * createEditor finds the binding for a cell and asks ShowCombobox or ShowEdit (and the owner's
 * hooks) whether to open it. It then moves the shared widget into the view, and destroyEditor
 * gives it back to the grid hidden rather than deleting it. Grid row 0 is the horizontal header,
 * so grid row r is model row r − 1. CurBox, CurCol and CurRow describe the open editor and are
 * reset when it closes.
 */
#include "ui/widgets/StringGridBox.h"

#include "core/mcCreate.h"

#include <QAbstractItemView>
#include <QHeaderView>
#include <QKeyEvent>
#include <QScrollBar>

namespace mivo {

namespace {

// Item height of a box's drop-down list.
class TBoxItemDelegate : public QStyledItemDelegate {
public:
    TBoxItemDelegate(TStringBox* box) : QStyledItemDelegate(box), box_(box) {}
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // Every list item takes the box's ItemsHeight, whatever the style asks. It is read at each
        // sizing, so ApplyItemsHeight affects later drop-downs.
        s.setHeight(box_->ItemsHeight);
        return s;
    }

private:
    TStringBox* box_;
};

// The role on a row's first-column item that holds the row's object pointer as a quintptr.
constexpr int kObjectRole = Qt::UserRole + 1;

} // namespace

// ---- Editors ----

TStringBox::TStringBox(TStringGridComponents* grid) : QComboBox(grid), Grid(grid)
{
    // Taken from the grid's defaults at creation; the grid's setters change existing boxes later.
    ItemsHeight = grid->DefaultBoxDropItemsHeight();
    EditHeight = height();
    setItemDelegate(new TBoxItemDelegate(this));
    setMaxVisibleItems(grid->DefaultBoxDropDownCount());
    // Hidden until the delegate places it in a cell.
    hide();
    // activated also fires when the user picks the item already current, which ChooseItem relies
    // on to tell a re-choice from a change.
    connect(this, &QComboBox::activated, this, [this](int index) { Grid->ChooseItem(this, index); });
}

void TStringBox::ApplyItemsHeight(int height) { ItemsHeight = height; }

TStringEdit::TStringEdit(TStringGridComponents* grid) : TNumberEdit(TNumberKind::Text, grid), Grid(grid) { hide(); }

// ---- Grid ----

TStringGridComponents::TStringGridComponents(QWidget* owner) : TTableGrid(owner)
{
    // This single edit serves every text binding of the grid.
    edit_ = new TStringEdit(this);
    setItemDelegate(new TGridDelegate(this));
    // A double-click opens the cell's editor, and so does typing on the
    // current cell once its editor was closed; the key goes into the editor.
    setEditTriggers(QAbstractItemView::CurrentChanged | QAbstractItemView::SelectedClicked |
                    QAbstractItemView::DoubleClicked | QAbstractItemView::AnyKeyPressed);
    setSelectionMode(QAbstractItemView::SingleSelection);
    verticalHeader()->hide();
}

TStringGridComponents::~TStringGridComponents()
{
    // Editors die with the grid; the delegate must not step on them now.
    dying_ = true;
}

void TStringGridComponents::SetDefaultBoxDropItemsHeight(std::int32_t h)
{
    dropItemsHeight_ = h;
    for (TStringBox* b : boxes_)
        b->ApplyItemsHeight(h);
}

void TStringGridComponents::SetDefaultBoxDropDownCount(std::int32_t n)
{
    dropDownCount_ = n;
    for (TStringBox* b : boxes_)
        b->setMaxVisibleItems(n);
}

QString TStringGridComponents::Cell(int col, int row) const
{
    // row may equal rowCount because of the header offset: with 3 model rows, grid rows 0–3 are
    // valid.
    if (col < 0 || col >= columnCount() || row < 0 || row > rowCount())
        return {};
    // Row 0 reads the header text of the column.
    const QTableWidgetItem* it = row == 0 ? horizontalHeaderItem(col) : item(row - 1, col);
    return it ? it->text() : QString();
}

void TStringGridComponents::SetCell(int col, int row, const QString& text)
{
    if (col < 0 || col >= columnCount() || row < 0 || row > rowCount())
        return;
    if (row == 0) {
        QTableWidgetItem* h = horizontalHeaderItem(col);
        if (!h)
            setHorizontalHeaderItem(col, h = new QTableWidgetItem());
        h->setText(text);
        return;
    }
    QTableWidgetItem* it = item(row - 1, col);
    if (!it)
        setItem(row - 1, col, it = new QTableWidgetItem());
    // The text is set only when it differs, so an unchanged value emits no model change.
    if (it->text() != text)
        it->setText(text);
}

void* TStringGridComponents::RowObject(int row) const
{
    // The header row, rows past the end and grids without columns carry no object.
    if (row < 1 || row > rowCount() || columnCount() == 0)
        return nullptr;
    const QTableWidgetItem* it = item(row - 1, 0);
    // The pointer is stored as an integer in the item's data; the grid never dereferences or frees
    // it.
    return it ? reinterpret_cast<void*>(it->data(kObjectRole).value<quintptr>()) : nullptr;
}

void TStringGridComponents::SetRowObject(int row, void* object)
{
    if (row < 1 || row > rowCount() || columnCount() == 0)
        return;
    QTableWidgetItem* it = item(row - 1, 0);
    if (!it)
        setItem(row - 1, 0, it = new QTableWidgetItem());
    it->setData(kObjectRole, QVariant::fromValue(reinterpret_cast<quintptr>(object)));
}

TStringBox* TStringGridComponents::newBox(const QStringList& items)
{
    auto* box = new TStringBox(this);
    box->addItems(items);
    // Kept in boxes_ so that default changes reach it and ClearComponents can delete it.
    boxes_.push_back(box);
    return box;
}

void TStringGridComponents::addBinding(TBoxCordinate b)
{
    // Scope 0 is columns, 1 rows and 2 cells; Kind 0 is a combobox and 1 the edit. A binding of
    // the same kind at the same place replaces the old one: columns compare only Col, rows only
    // Row, cells both. A column may therefore hold a box binding and an edit binding at once, and
    // BindingAt returns the first it finds.
    std::vector<TBoxCordinate>& list = b.Scope == 0 ? columnBindings_ : b.Scope == 1 ? rowBindings_ : cellBindings_;
    for (TBoxCordinate& old : list)
        if (old.Kind == b.Kind && (b.Scope == 1 || old.Col == b.Col) && (b.Scope == 0 || old.Row == b.Row)) {
            old = b;
            return;
        }
    list.push_back(b);
}

TStringBox* TStringGridComponents::AddColumnsCombobox(const std::vector<int>& cols, const QStringList& items)
{
    TStringBox* box = newBox(items);
    for (int c : cols)
        addBinding({0, 0, c, -1, box, nullptr});
    return box;
}

void TStringGridComponents::AddRowsCombobox(const std::vector<int>& rows, const QStringList& items)
{
    TStringBox* box = newBox(items);
    for (int r : rows)
        if (r >= 0)
            addBinding({0, 1, -1, r, box, nullptr});
}

void TStringGridComponents::AddCellsCombobox(const std::vector<TGridCell>& cells, const QStringList& items)
{
    TStringBox* box = newBox(items);
    for (const auto& [c, r] : cells)
        addBinding({0, 2, c, r, box, nullptr});
}

bool TStringGridComponents::AddColumnsEdit(const std::vector<int>& cols)
{
    bool all = true;
    for (int c : cols)
        if (c >= 0)
            addBinding({1, 0, c, -1, nullptr, edit_});
        else
            all = false;
    // False when any column was negative; those columns are skipped and the others still bound.
    return all;
}

bool TStringGridComponents::AddRowsEdit(const std::vector<int>& rows)
{
    bool all = true;
    for (int r : rows)
        if (r >= 0)
            addBinding({1, 1, -1, r, nullptr, edit_});
        else
            all = false;
    return all;
}

bool TStringGridComponents::AddCellsEdit(const std::vector<TGridCell>& cells)
{
    for (const auto& [c, r] : cells)
        addBinding({1, 2, c, r, nullptr, edit_});
    // Cells are bound as given, and the answer is always true.
    return true;
}

void TStringGridComponents::RemoveColumnBindings(const std::vector<int>& cols)
{
    for (int c : cols)
        std::erase_if(columnBindings_, [c](const TBoxCordinate& b) { return b.Col == c; });
}

void TStringGridComponents::RemoveRowBindings(const std::vector<int>& rows)
{
    for (int r : rows)
        std::erase_if(rowBindings_, [r](const TBoxCordinate& b) { return b.Row == r; });
}

void TStringGridComponents::RemoveCellBindings(const std::vector<TGridCell>& cells)
{
    for (const TGridCell& cell : cells)
        std::erase_if(cellBindings_,
                      [&cell](const TBoxCordinate& b) { return b.Col == cell.first && b.Row == cell.second; });
}

void TStringGridComponents::ClearComponents()
{
    // Open editors are closed first, so that no delegate still holds a box when the boxes are
    // deleted below.
    if (QWidget* open = indexWidget(currentIndex()))
        closeOpenEditor(open);
    if (CurBox)
        closeOpenEditor(CurBox);
    columnBindings_.clear();
    rowBindings_.clear();
    cellBindings_.clear();
    for (TStringBox* b : boxes_)
        delete b;
    boxes_.clear();
    CurBox = nullptr;
    CurCol = CurRow = -1;
    // The shared edit is kept and only emptied.
    edit_->clear();
}

const TBoxCordinate* TStringGridComponents::BindingAt(int col, int row) const
{
    for (const TBoxCordinate& b : cellBindings_)
        if (b.Col == col && b.Row == row)
            return &b;
    for (const TBoxCordinate& b : columnBindings_)
        if (b.Col == col)
            return &b;
    for (const TBoxCordinate& b : rowBindings_)
        if (b.Row == row)
            return &b;
    return nullptr;
}

bool TStringGridComponents::CellFullyVisible(int col, int row) const
{
    if (row < 1 || row > rowCount() || col < 0 || col >= columnCount())
        return false;
    const QRect r = visualRect(model()->index(row - 1, col));
    // Editors open only on cells that lie wholly inside the viewport.
    return r.isValid() && viewport()->rect().contains(r);
}

bool TStringGridComponents::edit(const QModelIndex& index, EditTrigger trigger, QEvent* event)
{
    // A typed key starts editing a text cell; a list's own search would choose an item.
    if (trigger == AnyKeyPressed) {
        const TBoxCordinate* b = BindingAt(index.column(), index.row() + 1);
        // Cells with a combobox binding, and cells with no binding, ignore a typed key.
        if (!b || b->Kind != 1)
            return false;
    }
    const bool edited = TTableGrid::edit(index, trigger, event);
    if (trigger == DoubleClicked || trigger == AnyKeyPressed)
        return edited && indexWidget(index) != nullptr;
    return edited;
}

int TStringGridComponents::FindComboboxItem(TStringBox* box, int col, int row)
{
    int index = -1;
    if (OnFindComboboxItem) {
        // The owner's hook sets the index itself; leaving it at -1 selects no item.
        OnFindComboboxItem(this, col, row, box, index);
        return index;
    }
    const QString text = Cell(col, row);
    // Without a hook, the first item whose text equals the cell's text is chosen.
    for (int i = 0; i < box->count(); ++i)
        if (box->itemText(i) == text)
            return i;
    return -1;
}

bool TStringGridComponents::ShowCombobox(TStringBox* box, int col, int row)
{
    bool showing = true;
    if (OnShowCombobox)
        OnShowCombobox(this, col, row, box, showing);
    // The owner's hook declined: the box stays hidden, and the delegate gets false so it creates
    // no editor.
    if (!showing) {
        CurCol = CurRow = -1;
        CurBox = nullptr;
        box->hide();
        return false;
    }
    const int index = FindComboboxItem(box, col, row);
    // An index of -1 shows the box with no item chosen.
    box->setCurrentIndex(index);
    // The index at opening, so ChooseItem can tell a re-choice from a change.
    box->LastIndex = index;
    // rowHeight takes the model row, hence row - 1.
    box->EditHeight = rowHeight(row - 1) - 5;
    CurCol = col;
    CurRow = row;
    CurBox = box;
    return true;
}

void TStringGridComponents::ChangeCloseCombobox(TStringBox* box)
{
    bool closeBox = true;
    // With a hook, the hook decides what is written and whether the box closes. Without one, the
    // chosen item's text goes into the cell when an item is chosen.
    if (OnChangeCloseCombobox)
        OnChangeCloseCombobox(this, CurCol, CurRow, box, closeBox);
    else if (box->currentIndex() >= 0)
        SetCell(CurCol, CurRow, box->currentText());
    if (closeBox) {
        // Through closeOpenEditor, so destroyEditor sees the close as the grid's own and does not
        // also run ExitCombobox.
        closeOpenEditor(box);
        setFocus();
    }
}

void TStringGridComponents::ExitCombobox(TStringBox* box)
{
    if (OnExitCombobox)
        OnExitCombobox(this, CurCol, CurRow, box);
    box->hide();
    CurBox = nullptr;
    CurCol = CurRow = -1;
}

void TStringGridComponents::ChooseItem(TStringBox* box, int index)
{
    // Activations from a box that is not the open one are ignored.
    if (box != CurBox)
        return;
    // For example, a box opened at index 2: choosing item 2 again closes it and runs the exit
    // hook; choosing 3 sets LastIndex to 3 and writes through ChangeCloseCombobox.
    if (index == box->LastIndex) {
        // The item already chosen: as if the list were left.
        closeOpenEditor(box);
        ExitCombobox(box);
        return;
    }
    box->LastIndex = index;
    ChangeCloseCombobox(box);
}

bool TStringGridComponents::ShowEdit(TStringEdit* edit, int col, int row)
{
    // The shared edit is reset to Text at each opening, so a kind set for an earlier cell does not
    // carry over.
    edit->SetKind(TNumberKind::Text);
    edit->setText(Cell(col, row));
    // ShownText is the value at opening; Enter compares with it and Escape restores it.
    edit->ShownText = edit->text();
    bool showing = true;
    if (OnShowEdit)
        OnShowEdit(this, col, row, edit, showing);
    if (!showing) {
        edit->clear();
        edit->ShownText.clear();
        edit->hide();
        CurCol = CurRow = -1;
        CurBox = nullptr;
        return false;
    }
    CurCol = col;
    CurRow = row;
    // The edit opens on the whole text: typing replaces the value.
    edit->selectAll();
    return true;
}

bool TStringGridComponents::WriteEdit(TStringEdit* edit)
{
    QString text = edit->text();
    bool close = true;
    const QString cell = Cell(CurCol, CurRow);
    // The hook may change text and may set close to false to keep the edit open, for example after
    // refusing the value.
    if (OnWriteEdit)
        OnWriteEdit(this, CurCol, CurRow, edit, cell, text, close);
    bool changed = false;
    // The cell takes whatever text remains after the hook, and the answer says whether the cell
    // changed.
    if (cell != text) {
        SetCell(CurCol, CurRow, text);
        changed = true;
    }
    if (close) {
        closeOpenEditor(edit);
        setFocus();
        CurCol = CurRow = -1;
    } else {
        // Kept open after a refusal: the next key replaces the whole value.
        edit->selectAll();
    }
    return changed;
}

void TStringGridComponents::ExitEdit(TStringEdit* edit)
{
    if (OnExitEdit)
        OnExitEdit(this, CurCol, CurRow, edit);
    edit->hide();
    CurBox = nullptr;
    CurCol = CurRow = -1;
}

void TStringGridComponents::closeOpenEditor(QWidget* editor)
{
    // closing_ marks the close as the grid's own, so destroyEditor skips the exit hooks.
    closing_ = true;
    // This is the TGridDelegate installed in the constructor.
    static_cast<TGridDelegate*>(itemDelegate())->close(editor);
    closing_ = false;
    // Hidden here too, in case the view had not closed this widget as its editor.
    editor->hide();
    if (editor == CurBox)
        CurBox = nullptr;
    CurCol = CurRow = -1;
}

// ---- Key filters ----

void IntegerKeyFilter(TStringGridComponents*, QChar& key)
{
    // Keeps digits, backspace and minus. Any other key becomes a null character, which the
    // delegate takes as swallowed.
    if (!(key.isDigit() || key == QChar('\b') || key == QChar('-')))
        key = QChar();
}

void FloatKeyFilter(TStringGridComponents*, QChar& key)
{
    // Both ',' and '.' become the process's decimal separator, so either key types the same
    // character.
    if (key == QChar(',') || key == QChar('.'))
        key = QChar(runtime().decimalSep);
    else if (!(key.isDigit() || key == QChar('\b')))
        key = QChar();
}

// ---- Delegate ----

TGridDelegate::TGridDelegate(TStringGridComponents* grid) : QStyledItemDelegate(grid), grid_(grid) {}

QWidget* TGridDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem&, const QModelIndex& index) const
{
    const int col = index.column();
    const int row = index.row() + 1;
    // No editor opens when component mode is off or the cell is partly scrolled out.
    if (!grid_->CellsComponentMode || !grid_->CellFullyVisible(col, row))
        return nullptr;
    const TBoxCordinate* b = grid_->BindingAt(col, row);
    if (!b)
        return nullptr;
    // A box still shown from an earlier cell is hidden before another editor opens.
    if (grid_->CurBox) {
        grid_->CurBox->hide();
        grid_->CurBox = nullptr;
    }
    QWidget* editor = nullptr;
    if (b->Kind == 0 && b->Box) {
        if (grid_->ShowCombobox(b->Box, col, row))
            editor = b->Box;
    } else if (b->Kind == 1 && b->Editor) {
        if (grid_->ShowEdit(b->Editor, col, row))
            editor = b->Editor;
    }
    if (editor) {
        // Moved into the parent Qt passes for the view; destroyEditor moves it back to the grid.
        editor->setParent(parent);
        editor->show();
    }
    return editor;
}

void TGridDelegate::updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option, const QModelIndex&) const
{
    // The editor covers the cell's rectangle exactly.
    editor->setGeometry(option.rect);
}

void TGridDelegate::destroyEditor(QWidget* editor, const QModelIndex&) const
{
    // The editors belong to the grid and serve again: hidden, never deleted.
    if (grid_->dying_)
        return;
    // The view closed the editor itself (focus moved, another cell chosen), so the owner's exit
    // hook still runs.
    const bool left = !grid_->closing_;
    editor->hide();
    // Back under the grid so the widget outlives the view's use of it and serves the next cell.
    editor->setParent(grid_);
    editor->hide();
    if (!left)
        return;
    if (auto* box = qobject_cast<TStringBox*>(editor))
        grid_->ExitCombobox(box);
    else if (auto* edit = qobject_cast<TStringEdit*>(editor))
        grid_->ExitEdit(edit);
}

bool TGridDelegate::eventFilter(QObject* object, QEvent* event)
{
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if (auto* edit = qobject_cast<TStringEdit*>(object)) {
            const bool enter = key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter;
            if (enter && edit->text() != edit->ShownText) {
                // ShownText advances only when the cell changed. A later Enter with no new typing
                // then closes the edit instead of writing again.
                if (grid_->WriteEdit(edit))
                    edit->ShownText = edit->text();
                return true;
            }
            if (key->key() == Qt::Key_Escape) {
                // Left as shown: nothing typed since goes anywhere.
                edit->setText(edit->ShownText);
                // The text is restored first, and RevertModelCache closes the editor without
                // committing.
                emit closeEditor(edit, QAbstractItemDelegate::RevertModelCache);
                return true;
            }
            // Only Enter and typed characters go to the owner's key filter;
            // editing, moving and shortcut keys (select all, copy, paste, undo) stay the edit's.
            const bool typed = key->text().size() == 1 && key->text().at(0).isPrint() &&
                               !(key->modifiers() & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier));
            if (grid_->OnKeyPressEdit && (enter || typed)) {
                QChar c = enter ? QChar('\r') : key->text().at(0);
                const QChar before = c;
                grid_->OnKeyPressEdit(grid_, c);
                // A key the filter turned into a null character is swallowed.
                if (c.isNull() && !before.isNull())
                    return true; // the owner swallowed the key
                if (c != before && !enter) {
                    // A substituted character is inserted instead of the typed one. A substitute
                    // for Enter is not inserted.
                    edit->insert(QString(c)); // the owner changed the key
                    return true;
                }
            }
            if (enter) {
                // Nothing changed to write: Enter still ends the editing, so
                // a later click or key starts again from the whole value.
                grid_->closeOpenEditor(edit);
                grid_->setFocus();
                return true;
            }
            return false;
        }
        if (qobject_cast<TStringBox*>(object) && key->key() == Qt::Key_Escape) {
            // Escape closes the box without writing any item.
            emit closeEditor(static_cast<QWidget*>(object), QAbstractItemDelegate::RevertModelCache);
            return true;
        }
    }
    return QStyledItemDelegate::eventFilter(object, event);
}

} // namespace mivo
