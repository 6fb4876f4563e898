#pragma once
// Attribute tables: one per component kind, rows of key, title, value and flags.
#include <string>
#include <vector>

namespace mivo {

// Rows of text cells; row 0 holds the headings. The grid is kept
// rectangular: every row has ColCount() cells.
class TSortedStringGrid {
public:
    std::vector<std::vector<std::string>> Cells; // [row][column]
    std::vector<int> ColWidths;                  // one per column; 0 hides it
    int DefaultColWidth = 64;
    int FixedRows = 0;
    int SavedRowCount = 0;
    int InitialRowCount = 0;
    bool Filtered = false;
    int FirstDataRow = 1;

    int RowCount() const { return static_cast<int>(Cells.size()); }
    int ColCount() const { return colCount_; }
    void SetRowCount(int n);
    void SetColCount(int n);
    void Clear();

    const std::string& Cell(int col, int row) const;
    void SetCell(int col, int row, const std::string& text);

    // Fills the grid from a text file, one row per line, cutting each line
    // at any of the separator characters: empty fields are dropped, a last
    // field "-" is dropped, at most 101 fields are kept. A read error is raised.
    void LoadSeparatedFile(const std::string& path, const std::string& separators);
    void DeleteRow(int row);
    void InsertEmptyRow(int row);
    void HideColumn(int col);
    void ShowColumn(int col, double factor);

private:
    int colCount_ = 0;
};

// Reads a file of blank- or tab-separated values into the grid with
// numbered row and column headings. A read error is raised.
bool LoadTableToGrid(const std::string& path, TSortedStringGrid& grid);

class TAttrEditor : public TSortedStringGrid {
public:
    std::string ControlLine;
    unsigned char Mode = 0;
    int ParamCount = 0;

    // Hidden table owning its own rows (the only form this system uses).
    void Init();
    void Done();
    // The file the table was last loaded from or looked for, as given.
    std::string FileName;

    // Loads a table file; a missing file is reported through the message sink
    // and leaves the table as it was (false).
    bool LoadFromFile(const std::string& path);

    int Count() const { return RowCount() - 1; }
    int IndexOf(const std::string& name) const;
    std::string GetParamName(int row) const;
    std::string GetTitle(int row) const;
    std::string GetValue(int row) const;
    void SetValue(int row, const std::string& text);
    char GetKind(int row) const;
    char GetKindByName(const std::string& name) const;
    char GetAccess(int row) const;
    char GetAccessByName(const std::string& name) const;
    void GetRow(int row, std::string& name, std::string& value, char& access) const;

private:
    void applyControlLine(const std::string& line);
    void applyMode();
};

} // namespace mivo
