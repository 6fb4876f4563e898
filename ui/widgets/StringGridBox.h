#pragma once
// The component grid: a table whose row 0 is its heading (the header of the
// view) and whose data rows 1.. each hold one component as the object of
// column 0. Drop-down lists and one line edit are bound to whole columns,
// whole rows or single cells; a delegate opens the bound editor over the cell
// that becomes current, and the owner decides through the events what is
// shown, written back and when the editor closes.
#include "ui/widgets/NumberEdit.h"

#include <QComboBox>
#include <QStyledItemDelegate>
#include <QTableWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <vector>

namespace mivo {

class TStringGridComponents;

class TStringBox : public QComboBox {
    Q_OBJECT
public:
    explicit TStringBox(TStringGridComponents* grid);
    TStringGridComponents* Grid;
    std::int32_t ItemsHeight;
    std::int32_t EditHeight;
    // Item index when last shown or chosen.
    std::int32_t LastIndex = -1;
    void ApplyItemsHeight(int height);
};

// The cell edit is the number field of the dialogs; it opens as a text field
// and the owner's OnShowEdit gives it the kind of number the cell holds.
class TStringEdit : public TNumberEdit {
    Q_OBJECT
public:
    explicit TStringEdit(TStringGridComponents* grid);
    TStringGridComponents* Grid;
    // The cell's text when the edit was shown or last written.
    QString ShownText;
};

struct TBoxCordinate {
    std::uint8_t Kind = 0;  // 0 list, 1 edit
    std::uint8_t Scope = 0; // 0 column, 1 row, 2 cell
    std::int32_t Col = -1;
    std::int32_t Row = -1;
    TStringBox* Box = nullptr;
    TStringEdit* Editor = nullptr;
};

using TGridCell = std::pair<std::int32_t, std::int32_t>; // column, row

using TKeyCheckEvent = std::function<void(TStringGridComponents* sender, QChar& key)>;
using TShowEditEvent = std::function<void(TStringGridComponents*, int col, int row, TStringEdit*, bool& showing)>;
using TWriteEditText = std::function<void(TStringGridComponents*, int col, int row, TStringEdit*,
                                          const QString& cellText, QString& writeText, bool& close)>;
using TExitEditEvent = std::function<void(TStringGridComponents*, int col, int row, TStringEdit*)>;
using TFindComboboxItemEvent = std::function<void(TStringGridComponents*, int col, int row, TStringBox*, int& index)>;
using TShowComboboxEvent = std::function<void(TStringGridComponents*, int col, int row, TStringBox*, bool& showing)>;
using TChangeCloseComboboxEvent =
    std::function<void(TStringGridComponents*, int col, int row, TStringBox*, bool& closeBox)>;
using TExitComboboxEvent = std::function<void(TStringGridComponents*, int col, int row, TStringBox*)>;

// A table without the view's type-ahead search: a typed key edits the
// current cell or does nothing, it never moves the selection to another row.
class TTableGrid : public QTableWidget {
    Q_OBJECT
public:
    using QTableWidget::QTableWidget;
    void keyboardSearch(const QString&) override {}
};

class TStringGridComponents : public TTableGrid {
    Q_OBJECT
public:
    explicit TStringGridComponents(QWidget* owner = nullptr);
    ~TStringGridComponents() override;

    // Editors open only while this is set (the grid holds component rows).
    bool CellsComponentMode = true;
    std::int32_t DefaultBoxDropItemsHeight() const { return dropItemsHeight_; }
    void SetDefaultBoxDropItemsHeight(std::int32_t h);
    std::int32_t DefaultBoxDropDownCount() const { return dropDownCount_; }
    void SetDefaultBoxDropDownCount(std::int32_t n);

    TKeyCheckEvent OnKeyPressEdit;
    TShowEditEvent OnShowEdit;
    TWriteEditText OnWriteEdit;
    TExitEditEvent OnExitEdit;
    TFindComboboxItemEvent OnFindComboboxItem;
    TShowComboboxEvent OnShowCombobox;
    TChangeCloseComboboxEvent OnChangeCloseCombobox;
    TExitComboboxEvent OnExitCombobox;

    // The cell under the open editor; -1 when none.
    std::int32_t CurCol = -1;
    std::int32_t CurRow = -1;
    TStringBox* CurBox = nullptr;
    TStringEdit* Edit() const { return edit_; }

    // ---- Cells: row 0 is the heading ----
    int RowCount() const { return rowCount() + 1; }
    void SetRowCount(int rows) { setRowCount(rows > 1 ? rows - 1 : 0); }
    int ColCount() const { return columnCount(); }
    void SetColCount(int cols) { setColumnCount(cols); }
    QString Cell(int col, int row) const;
    void SetCell(int col, int row, const QString& text);
    // The component of a data row; null for none.
    void* RowObject(int row) const;
    void SetRowObject(int row, void* object);

    // ---- Bindings ----
    TStringBox* AddColumnsCombobox(const std::vector<int>& cols, const QStringList& items);
    void AddRowsCombobox(const std::vector<int>& rows, const QStringList& items);
    void AddCellsCombobox(const std::vector<TGridCell>& cells, const QStringList& items);
    bool AddColumnsEdit(const std::vector<int>& cols);
    bool AddRowsEdit(const std::vector<int>& rows);
    bool AddCellsEdit(const std::vector<TGridCell>& cells);
    void RemoveColumnBindings(const std::vector<int>& cols);
    void RemoveRowBindings(const std::vector<int>& rows);
    void RemoveCellBindings(const std::vector<TGridCell>& cells);
    void ClearComponents();
    const std::vector<TStringBox*>& Boxes() const { return boxes_; }
    // The binding that an editor on this cell would use; null for none.
    const TBoxCordinate* BindingAt(int col, int row) const;

    // The cell lies wholly inside the visible part of the grid.
    bool CellFullyVisible(int col, int row) const;
    using TTableGrid::edit;

    // ---- Editor steps (the delegate runs them; public for the owner) ----
    virtual int FindComboboxItem(TStringBox* box, int col, int row);
    virtual bool ShowCombobox(TStringBox* box, int col, int row);
    virtual void ChangeCloseCombobox(TStringBox* box);
    virtual void ExitCombobox(TStringBox* box);
    bool ShowEdit(TStringEdit* edit, int col, int row);
    // Writes the edit's text (after OnWriteEdit) into the cell; true when the cell changed.
    bool WriteEdit(TStringEdit* edit);
    void ExitEdit(TStringEdit* edit);
    // A list item was chosen in the open box.
    void ChooseItem(TStringBox* box, int index);

protected:
    // A double-click or a typed key counts as editing only where an editor
    // opened: elsewhere the double-click activates the row. A typed key opens
    // only an edit cell's editor, never a list.
    bool edit(const QModelIndex& index, EditTrigger trigger, QEvent* event) override;

private:
    friend class TGridDelegate;
    void addBinding(TBoxCordinate b);
    void closeOpenEditor(QWidget* editor);
    TStringBox* newBox(const QStringList& items);

    std::vector<TStringBox*> boxes_;
    TStringEdit* edit_ = nullptr;
    std::vector<TBoxCordinate> columnBindings_, rowBindings_, cellBindings_;
    std::int32_t dropItemsHeight_ = 15;
    std::int32_t dropDownCount_ = 8;
    bool closing_ = false; // an editor is being closed by its own step, not left
    bool dying_ = false;
};

// Key filters for the edit's OnKeyPressEdit: a refused key becomes null.
// Digits, Backspace and "-".
void IntegerKeyFilter(TStringGridComponents* sender, QChar& key);
// Digits, Backspace and the decimal separator; "," and "." become the separator.
void FloatKeyFilter(TStringGridComponents* sender, QChar& key);

// Opens the bound editor of the current cell and keeps it alive between uses.
class TGridDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit TGridDelegate(TStringGridComponents* grid);
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget*, const QModelIndex&) const override {}
    void setModelData(QWidget*, QAbstractItemModel*, const QModelIndex&) const override {}
    void updateEditorGeometry(QWidget* editor, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const override;
    void destroyEditor(QWidget* editor, const QModelIndex& index) const override;
    void close(QWidget* editor) { emit closeEditor(editor, QAbstractItemDelegate::NoHint); }

protected:
    bool eventFilter(QObject* object, QEvent* event) override;

private:
    TStringGridComponents* grid_;
};

} // namespace mivo
