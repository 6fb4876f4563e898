/*
 * Loads delimited text files into a rectangular grid of text cells, and builds an attribute table
 * on top of that grid. readLines and splitTableLine turn a file into fields. LoadSeparatedFile and
 * LoadTableToGrid place those fields row by row, widening the column count as they go.
 * TAttrEditor::LoadFromFile loads a '|' table, strips comments and control lines, adds a heading
 * row, filters rows by access flag and sets column widths. Lookups then search rows 1..ParamCount
 * by key in column 0 and read the value (column 2) and the flags (column 3).
 */
#include "core/sortgrid.h"

#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/uUtils.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace mivo {

namespace {
const std::string kEmpty;
constexpr size_t kMaxFields = 101;

// The whole file as lines; a leading UTF-8 byte-order mark and the carriage
// returns of CRLF line ends are not part of any field.
std::vector<std::string> readLines(const std::string& path)
{
    std::error_code ec;
    std::ifstream in(path, std::ios::binary);
    // An unopened stream and a path that is a directory are both read errors; ec stops
    // is_directory from throwing, and a failed check counts as not a directory.
    if (!in.is_open() || std::filesystem::is_directory(path, ec))
        throw EMivoError("Ошибка чтения файла " + path);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad())
        throw EMivoError("Ошибка чтения файла " + path);
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0)
        text.erase(0, 3);
    std::vector<std::string> lines;
    size_t start = 0;
    // The text is split on '\n' alone: "a\nb\n" gives two lines, "a\n\nb" keeps its empty middle
    // line, and an empty file gives none.
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        lines.push_back(std::move(line));
        start = end + 1;
    }
    return lines;
}

// Runs of separators give no empty fields: with "|" the line "a||b|-" yields a, b and "-", then
// the closing "-" is dropped. A blank line gives no fields.
std::vector<std::string> splitTableLine(const std::string& line, const std::string& separators)
{
    std::vector<std::string> fields;
    size_t start = 0;
    while (start <= line.size()) {
        size_t end = line.find_first_of(separators, start);
        if (end == std::string::npos)
            end = line.size();
        if (end > start)
            fields.push_back(line.substr(start, end - start));
        start = end + 1;
    }
    if (!fields.empty() && fields.back() == "-")
        fields.pop_back();
    if (fields.size() > kMaxFields)
        fields.resize(kMaxFields);
    return fields;
}
} // namespace

// ---- TSortedStringGrid ----

void TSortedStringGrid::SetRowCount(int n)
{
    // New rows get colCount_ empty cells, so the grid stays rectangular; a negative count empties
    // it, and shrinking drops rows from the end.
    Cells.resize(static_cast<size_t>(std::max(n, 0)), std::vector<std::string>(static_cast<size_t>(colCount_)));
}

void TSortedStringGrid::SetColCount(int n)
{
    colCount_ = std::max(n, 0);
    for (auto& r : Cells)
        r.resize(static_cast<size_t>(colCount_));
    ColWidths.resize(static_cast<size_t>(colCount_), DefaultColWidth);
}

void TSortedStringGrid::Clear()
{
    for (auto& r : Cells)
        for (auto& c : r)
            c.clear();
}

const std::string& TSortedStringGrid::Cell(int col, int row) const
{
    // Out-of-range positions read as the shared empty string rather than raising, unlike SetCell.
    if (row < 0 || row >= RowCount() || col < 0)
        return kEmpty;
    const auto& r = Cells[static_cast<size_t>(row)];
    return col < static_cast<int>(r.size()) ? r[static_cast<size_t>(col)] : kEmpty;
}

void TSortedStringGrid::SetCell(int col, int row, const std::string& text)
{
    if (row < 0 || row >= RowCount() || col < 0 || col >= ColCount())
        throw EListIndexError("Неверный номер ячейки таблицы");
    Cells[static_cast<size_t>(row)][static_cast<size_t>(col)] = text;
}

void TSortedStringGrid::LoadSeparatedFile(const std::string& path, const std::string& separators)
{
    // The file is read before anything is cleared, so a read error leaves the grid as it was.
    const std::vector<std::string> lines = readLines(path);
    FixedRows = 0;
    Cells.clear();
    SetColCount(0);
    SetRowCount(static_cast<int>(lines.size()));
    int lastFilled = -1;
    // Row i is line i, and blank lines keep an empty row; the column count grows to fit the widest
    // line.
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> fields = splitTableLine(lines[i], separators);
        if (fields.empty())
            continue;
        if (static_cast<int>(fields.size()) > ColCount())
            SetColCount(static_cast<int>(fields.size()));
        auto& row = Cells[i];
        for (size_t j = 0; j < fields.size(); ++j)
            row[j] = std::move(fields[j]);
        lastFilled = static_cast<int>(i);
    }
    // Trailing empty rows are cut, but one row always stays: lines "a|b", "", "c", "" give three
    // rows, and a file without fields gives one empty row.
    SetRowCount(std::max(lastFilled + 1, 1));
}

void TSortedStringGrid::DeleteRow(int row)
{
    if (row < 0 || row >= RowCount())
        throw EListIndexError("Неверный номер строки таблицы");
    Cells.erase(Cells.begin() + row);
}

void TSortedStringGrid::InsertEmptyRow(int row)
{
    if (row < 0 || row > RowCount())
        throw EListIndexError("Неверный номер строки таблицы");
    Cells.insert(Cells.begin() + row, std::vector<std::string>(static_cast<size_t>(colCount_)));
}

void TSortedStringGrid::HideColumn(int col)
{
    if (col >= 0 && col < static_cast<int>(ColWidths.size()))
        ColWidths[static_cast<size_t>(col)] = 0;
}

void TSortedStringGrid::ShowColumn(int col, double factor)
{
    if (col >= 0 && col < static_cast<int>(ColWidths.size()))
        ColWidths[static_cast<size_t>(col)] = static_cast<int>(std::lround(DefaultColWidth * factor));
}

bool LoadTableToGrid(const std::string& path, TSortedStringGrid& grid)
{
    // Column 0 and row 0 hold headings, so line i fills row i + 1 from column 1 on; fields are cut
    // at blanks and tabs, with no field limit.
    const std::vector<std::string> lines = readLines(path);
    grid.Cells.clear();
    grid.SetColCount(1);
    grid.SetRowCount(static_cast<int>(lines.size()) + 1);
    int lastFilled = -1;
    for (size_t i = 0; i < lines.size(); ++i) {
        std::vector<std::string> values;
        size_t start = 0;
        const std::string& line = lines[i];
        while (start < line.size()) {
            size_t end = line.find_first_of(" \t", start);
            if (end == std::string::npos)
                end = line.size();
            if (end > start)
                values.push_back(line.substr(start, end - start));
            start = end + 1;
        }
        if (values.empty())
            continue;
        if (static_cast<int>(values.size()) + 1 > grid.ColCount())
            grid.SetColCount(static_cast<int>(values.size()) + 1);
        for (size_t k = 0; k < values.size(); ++k)
            grid.Cells[i + 1][k + 1] = std::move(values[k]);
        lastFilled = static_cast<int>(i);
    }
    // For lines "1.5 2", "", "3" the grid gets 4 rows and 3 columns: headings 1 and 2 across, 1 to
    // 3 down, and an empty row 2. A file with no fields leaves only the heading row.
    grid.SetRowCount(lastFilled + 2);
    for (int c = 1; c < grid.ColCount(); ++c)
        grid.Cells[0][static_cast<size_t>(c)] = std::to_string(c);
    for (int r = 1; r < grid.RowCount(); ++r)
        grid.Cells[static_cast<size_t>(r)][0] = std::to_string(r);
    return true;
}

// ---- TAttrEditor ----

void TAttrEditor::Init()
{
    Cells.clear();
    SetColCount(4);
    SetRowCount(1);
    FixedRows = 1;
    ControlLine = "+++h";
    Mode = 4;
    ParamCount = 0;
    Filtered = false;
    FirstDataRow = 1;
    SavedRowCount = InitialRowCount = RowCount();
}

void TAttrEditor::Done()
{
    Cells.clear();
    SetColCount(0);
    ParamCount = 0;
}

void TAttrEditor::applyControlLine(const std::string& line)
{
    ControlLine = line;
    // Once Mode is 4, which Init sets, control lines only replace ControlLine. Otherwise the
    // fourth character picks the mode, and any other character leaves the mode as it is.
    if (Mode == 4 || line.size() < 4)
        return;
    switch (line[3]) {
    case 'n': Mode = 0; break;
    case 's': Mode = 1; break;
    case 'a': Mode = 2; break;
    case 'h': Mode = 4; break;
    default: break;
    }
}

void TAttrEditor::applyMode()
{
    // Only modes 0 and 1 filter rows, and row 0 must already exist. Each data row needs two flag
    // characters in column 3. Mode 0 keeps rows whose access character is not 'h'; mode 1 keeps
    // only rows whose access character is 'w'.
    if (Mode != 0 && Mode != 1)
        return;
    std::vector<std::vector<std::string>> kept;
    kept.push_back(std::move(Cells[0]));
    for (size_t r = 1; r < Cells.size(); ++r) {
        const std::string& flags = Cells[r].size() > 3 ? Cells[r][3] : kEmpty;
        if (flags.size() < 2)
            continue;
        if (Mode == 0 ? flags[1] != 'h' : flags[1] == 'w')
            kept.push_back(std::move(Cells[r]));
    }
    Cells = std::move(kept);
    // Lookups and the file writer walk rows 1 to ParamCount: keep it in the grid.
    ParamCount = RowCount() - 1;
}

bool TAttrEditor::LoadFromFile(const std::string& path)
{
    FileName = path;
    std::error_code ec;
    // FileName changes even for a missing path. An error during the check counts as missing, and
    // without a message sink the failure is silent.
    if (!std::filesystem::exists(path, ec)) {
        if (runtime().showMessage)
            runtime().showMessage("Файл " + path + " на указанном месте не обнаружено!");
        return false;
    }
    LoadSeparatedFile(path, "|");

    int row = 0;
    // Blank rows, '/' comment rows and '+'/'-' control lines are deleted. row advances only past
    // kept rows, because DeleteRow moves the next row into place. Control lines apply in file
    // order.
    while (row < RowCount()) {
        const std::string& first = Cell(0, row);
        if (first.empty() || first[0] == '/') {
            DeleteRow(row);
        } else if (first[0] == '+' || first[0] == '-') {
            applyControlLine(first);
            DeleteRow(row);
        } else {
            ++row;
        }
    }
    // The count is taken before the heading row is inserted, so data rows end up at rows
    // 1..ParamCount.
    ParamCount = RowCount();

    SetColCount(std::max(ColCount(), 3));
    InsertEmptyRow(0);
    Cells[0][0] = "Параметр";
    Cells[0][1] = "Название";
    Cells[0][2] = "Значение";
    FixedRows = 1;

    applyMode();
    // After filtering, each row is cut or padded to key, title, value and flags; fields beyond
    // these are lost.
    SetColCount(4);

    // In Mode 4 the widths stay as loaded. Otherwise a '+' among the first three characters of
    // ControlLine shows that column, the title at 2.5 times the default width; any other character
    // hides it.
    if (Mode != 4) {
        const double factors[3] = {1.0, 2.5, 1.0};
        for (int c = 0; c < 3; ++c) {
            if (c < static_cast<int>(ControlLine.size()) && ControlLine[static_cast<size_t>(c)] == '+')
                ShowColumn(c, factors[c]);
            else
                HideColumn(c);
        }
    }
    SavedRowCount = InitialRowCount = RowCount();
    Filtered = false;
    return true;
}

int TAttrEditor::IndexOf(const std::string& name) const
{
    // Matching ignores ASCII case and returns the first match; 0, the heading row, means not
    // found.
    const std::string key = asciiLower(name);
    const int last = std::min(ParamCount, RowCount() - 1);
    for (int row = 1; row <= last; ++row)
        if (asciiLower(Cell(0, row)) == key)
            return row;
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
    if (r.size() < 4)
        r.resize(4);
    r[2] = text;
}

char TAttrEditor::GetKind(int row) const
{
    // The flags cell holds the kind as its first character and the access as its second; ' '
    // stands for either one when it is missing.
    const std::string& f = Cell(3, row);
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
