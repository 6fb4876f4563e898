/*
 * Keeps a grid of text rows, each a vector of cells with row 0 as headings, and builds on it an
 * attribute table whose rows hold name, title, value and a flag text in columns 0 to 3. Every read
 * goes through Cell, which never throws and gives an empty text for any row or column it lacks.
 * Only SetValue raises on a bad row. Lookups by name ignore ASCII case and return row 0 when
 * nothing matches.
 */
#include "storage/sortgrid.h"

#include "core/mcError.h"

namespace mivo {

namespace {
// Shared empty text that Cell returns by reference for missing cells, so it never hands back a
// reference to a temporary.
const std::string kEmpty;

// Folds ASCII A-Z only; every other byte, including each byte of a multi-byte UTF-8 letter, is
// left as it is.
std::string lowerLatin(const std::string& s)
{
    std::string r = s;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}
} // namespace

const std::string& TSortedStringGrid::Cell(int col, int row) const
{
    // A negative or too-large row, or a negative column, gives the empty text; rows shorter than
    // col + 1 are handled below.
    if (row < 0 || row >= RowCount() || col < 0)
        return kEmpty;
    const auto& r = Cells[static_cast<size_t>(row)];
    return col < static_cast<int>(r.size()) ? r[static_cast<size_t>(col)] : kEmpty;
}

void TAttrEditor::Init()
{
    // One heading row of four empty cells, so Count() is 0 and SavedRowCount and InitialRowCount
    // both become 1.
    Cells.assign(1, std::vector<std::string>(4));
    ControlLine = "+++h";
    Mode = 4;
    ParamCount = 0;
    FirstDataRow = 1;
    SavedRowCount = InitialRowCount = RowCount();
}

void TAttrEditor::Done() { Cells.clear(); }

void TAttrEditor::LoadFromFile(const std::string& path)
{
    throw EMivoError("not yet: " + path);
}

int TAttrEditor::IndexOf(const std::string& name) const
{
    // Compares case-folded copies; the scan starts at row 1, so a heading cell that equals the
    // name is never matched.
    const std::string key = lowerLatin(name);
    for (int row = 1; row < RowCount(); ++row)
        if (lowerLatin(Cell(0, row)) == key)
            return row;
    // 0 means "not found" and is also the heading row, which is why the ByName getters test row >
    // 0.
    return 0;
}

std::string TAttrEditor::GetParamName(int row) const { return Cell(0, row); }
std::string TAttrEditor::GetTitle(int row) const { return Cell(1, row); }
std::string TAttrEditor::GetValue(int row) const { return Cell(2, row); }

void TAttrEditor::SetValue(int row, const std::string& text)
{
    if (row < 0 || row >= RowCount())
        throw EListIndexError("Неверный номер строки таблицы атрибутов");
    auto& r = Cells[static_cast<size_t>(row)];
    // Rows shorter than four cells are widened first, so writing column 2 never indexes past the
    // end.
    if (r.size() < 4)
        r.resize(4);
    r[2] = text;
}

char TAttrEditor::GetKind(int row) const
{
    const std::string& f = Cell(3, row);
    // The kind is the first character of the flag cell, or ' ' when the cell is empty or missing.
    return f.empty() ? ' ' : f[0];
}

char TAttrEditor::GetKindByName(const std::string& name) const
{
    const int row = IndexOf(name);
    return row > 0 ? GetKind(row) : ' ';
}

char TAttrEditor::GetAccess(int row) const
{
    const std::string& f = Cell(3, row);
    // The access is the second character of the flag cell, so a one-character flag gives ' '.
    return f.size() < 2 ? ' ' : f[1];
}

char TAttrEditor::GetAccessByName(const std::string& name) const
{
    const int row = IndexOf(name);
    return row > 0 ? GetAccess(row) : ' ';
}

void TAttrEditor::GetRow(int row, std::string& name, std::string& value, char& access) const
{
    name = GetParamName(row);
    value = GetValue(row);
    access = GetAccess(row);
}

} // namespace mivo
