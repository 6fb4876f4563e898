#pragma once
// A structured log writer: each record goes to a text file, a memo, a grid
// and a status bar, each sink with its own order of the four fields. The
// sinks are small interfaces so the writer runs without widgets. Also the
// program's option records and a few text utilities.
#include "core/mcCreate.h"

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace mivo {

struct TLogsRecord {
    TDateTime Time = 0.0;
    std::uint8_t Level = 0; // 1 information, 2 warning, 3 error, 4 debug
    std::string Source;
    std::string Message;
};

// "ИНФОРМАЦИЯ", "ВНИМАНИЕ", "ОШИБКА", "ОТЛАДКА"; "НЕОПРЕДЕЛЕНО" for any other level.
std::string LogLevelName(std::uint8_t level);
// The Russian or English name, any letter case; 0 for anything else.
std::uint8_t LogLevelOf(const std::string& name);

// Field numbers of a sink's order: 0 time, 1 level, 2 source, 3 message.
using TLogFieldOrder = std::vector<std::uint8_t>;

class TLogMemo {
public:
    virtual ~TLogMemo() = default;
    virtual void Clear() = 0;
    virtual void AddLine(const std::string& line) = 0;
    virtual int LineCount() const = 0;
    virtual void DeleteFirstLine() = 0;
};

class TLogGrid {
public:
    virtual ~TLogGrid() = default;
    // Back to the heading row alone.
    virtual void ClearRows() = 0;
    virtual void AddRow(const std::vector<std::string>& cells) = 0;
    virtual int RowCount() const = 0; // without the heading row
    virtual void DeleteFirstRow() = 0;
};

class TLogStatusBar {
public:
    virtual ~TLogStatusBar() = default;
    virtual int PanelCount() const = 0;
    virtual void SetPanelText(int panel, const std::string& text) = 0;
};

class TMivoLog {
public:
    explicit TMivoLog(std::intptr_t userData = 0);

    TLogsRecord Record;
    std::string FileName;
    bool WriteToFile = true;
    int Limit = 50;
    // Told after each record reached the sinks.
    std::function<void(TMivoLog&, std::intptr_t)> OnRecord;
    std::intptr_t UserData;

    // Sets the current record, its source and message on one line
    // (OneLineText), and sends it to every sink.
    void SetRecord(std::uint8_t level, const std::string& source, const std::string& message);
    void Info(const std::string& source, const std::string& message) { SetRecord(1, source, message); }
    void Warning(const std::string& source, const std::string& message) { SetRecord(2, source, message); }
    void Error(const std::string& source, const std::string& message) { SetRecord(3, source, message); }
    void Debug(const std::string& source, const std::string& message) { SetRecord(4, source, message); }

    // "%s; %12s; %s; %s": date and time, the level name right-aligned in 12 characters, source, message.
    static std::string FormatRecord(const TLogsRecord& record);
    // Fewer than four pieces give nothing; an unreadable date-time gives 0.
    static std::optional<TLogsRecord> ParseRecord(const std::string& line);

    // Empties the file (when writing to it), the memo, the grid (to its heading) and every panel.
    void ClearAll();
    void AttachMemo(TLogMemo* memo, TLogFieldOrder order = {0, 1, 2, 3});
    void AttachGrid(TLogGrid* grid, TLogFieldOrder order = {0, 1, 2, 3});
    void AttachStatusBar(TLogStatusBar* bar, TLogFieldOrder order = {1, 2, 3}, bool clear = false);

    // base + "_NN.log" for the first NN of 00..09 not taken; with all ten
    // taken, writing to a file is switched off. Returns the name chosen.
    std::string PickFileName(const std::string& base);

private:
    std::vector<std::string> fields(const TLogFieldOrder& order) const;
    void appendToFile(const std::string& line);
    TLogMemo* memo_ = nullptr;
    TLogGrid* grid_ = nullptr;
    TLogStatusBar* bar_ = nullptr;
    TLogFieldOrder memoOrder_, gridOrder_, barOrder_;
};

// ---- Options ----

struct TStyleOptions {
    std::array<std::int32_t, 15> Colors{}; // 1..14 used
    TStyleOptions();
};

struct TLogOptions {
    std::string FileName;
    std::int32_t Limit = 50;
    TLogOptions();
};

struct TMivoOptions {
    bool Flag = false;
    TStyleOptions Style;
    TLogOptions Log;
};

// Colour value of the widget set: red in the low byte, blue in the high one.
constexpr std::int32_t RGBColor(int r, int g, int b) { return r | (g << 8) | (b << 16); }

// ---- Text utilities ----

// The executable's folder with a trailing "/".
std::string ExeFolder();
void AddLinesToMemo(const std::vector<std::string>& lines, TLogMemo& memo);
// The characters after the last "/" or "\" up to the first "." after it.
std::string FileNameOnly(const std::string& path);
// The text after the last "."; the whole text without one.
std::string TextAfterLastDot(const std::string& text);

} // namespace mivo
