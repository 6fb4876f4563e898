#pragma once
// Attribute tables: one per component kind, rows of key, title, value and flags.
#include <string>
#include <vector>

namespace mivo {

// Rows of text cells; row 0 holds the headings.
class TSortedStringGrid {
public:
    std::vector<std::vector<std::string>> Cells; // [row][column]
    int SavedRowCount = 0;
    int InitialRowCount = 0;
    bool Filtered = false;
    int FirstDataRow = 1;

    int RowCount() const { return static_cast<int>(Cells.size()); }
    const std::string& Cell(int col, int row) const;
};

class TAttrEditor : public TSortedStringGrid {
public:
    std::string ControlLine;
    unsigned char Mode = 0;
    int ParamCount = 0;

    // Hidden table owning its own rows (the only form this system uses).
    void Init();
    void Done();
    // Loads a table file; a missing file is reported through the message sink.
    void LoadFromFile(const std::string& path);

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
};

} // namespace mivo
