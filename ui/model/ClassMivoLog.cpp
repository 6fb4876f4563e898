/*
 * Keeps the latest log record and passes it on: SetRecord stamps the record with the runtime
 * clock, appends its formatted line to the log file, adds it to the attached memo, grid and status
 * bar, each in the field order given when it was attached, and then calls OnRecord. FormatRecord
 * writes a record as time, padded level name, source and message joined by "; ", and ParseRecord
 * reads such a line back. LogLevelName and LogLevelOf convert between level numbers and names. A
 * view that is not attached is skipped. The remaining functions are helpers for file names and
 * folders, for filling a memo and for the default style colours.
 */
#include "ui/model/ClassMivoLog.h"

#include "core/uCoreHelper.h"
#include "core/uUtils.h"

#include <cstdio>
#include <filesystem>
#include <unistd.h>

namespace mivo {

namespace {

std::string trim(const std::string& s)
{
    // Only spaces and tabs count as blanks; an empty or all-blank string gives an empty result.
    const auto b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Upper case of the Latin and Cyrillic letters of the level names.
std::string upperName(const std::string& s)
{
    // Each entry pairs a two-byte lower-case letter with its upper-case form. Only these letters
    // and ASCII a to z are changed; every other byte is copied unchanged.
    static const std::pair<const char*, const char*> cyr[] = {
        {"и", "И"}, {"н", "Н"}, {"ф", "Ф"}, {"о", "О"}, {"р", "Р"}, {"м", "М"}, {"а", "А"}, {"ц", "Ц"},
        {"я", "Я"}, {"в", "В"}, {"е", "Е"}, {"ш", "Ш"}, {"б", "Б"}, {"к", "К"}, {"т", "Т"}, {"д", "Д"},
        {"л", "Л"}, {"п", "П"}, {"с", "С"}, {"у", "У"}, {"з", "З"}, {"г", "Г"}, {"ч", "Ч"}, {"ь", "Ь"}};
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        bool done = false;
        for (const auto& [lo, up] : cyr)
            if (s.compare(i, 2, lo) == 0) {
                out += up;
                i += 2;
                done = true;
                break;
            }
        if (done)
            continue;
        char c = s[i++];
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
        out.push_back(c);
    }
    return out;
}

// Width in characters of a UTF-8 text.
std::size_t charCount(const std::string& s)
{
    std::size_t n = 0;
    // Counts every byte that is not a UTF-8 continuation byte (10xxxxxx), so each character counts
    // once: "ОШИБКА" is 12 bytes and gives 6.
    for (unsigned char c : s)
        n += (c & 0xC0) != 0x80;
    return n;
}

} // namespace

std::string LogLevelName(std::uint8_t level)
{
    // Levels 1 to 4 have names; 0 and every other number get the same default name.
    switch (level) {
    case 1:
        return "ИНФОРМАЦИЯ";
    case 2:
        return "ВНИМАНИЕ";
    case 3:
        return "ОШИБКА";
    case 4:
        return "ОТЛАДКА";
    default:
        return "НЕОПРЕДЕЛЕНО";
    }
}

std::uint8_t LogLevelOf(const std::string& name)
{
    // Matching ignores surrounding blanks and the case of the listed letters, and it also accepts
    // the English names. An unknown name gives 0, which LogLevelName turns into its default name.
    const std::string u = upperName(trim(name));
    if (u == "ИНФОРМАЦИЯ" || u == "INFO")
        return 1;
    if (u == "ВНИМАНИЕ" || u == "WARNING")
        return 2;
    if (u == "ОШИБКА" || u == "ERROR")
        return 3;
    if (u == "ОТЛАДКА" || u == "DEBUG")
        return 4;
    return 0;
}

TMivoLog::TMivoLog(std::intptr_t userData) : UserData(userData) {}

std::vector<std::string> TMivoLog::fields(const TLogFieldOrder& order) const
{
    std::vector<std::string> out;
    // A field code may appear more than once. An unknown code adds an empty string, so the result
    // has one entry per code and the views keep their column positions.
    for (std::uint8_t f : order) {
        switch (f) {
        case 0:
            out.push_back(LabDateTimeText(Record.Time));
            break;
        case 1:
            out.push_back(LogLevelName(Record.Level));
            break;
        case 2:
            out.push_back(Record.Source);
            break;
        case 3:
            out.push_back(Record.Message);
            break;
        default:
            out.emplace_back();
        }
    }
    return out;
}

void TMivoLog::appendToFile(const std::string& line)
{
    if (!WriteToFile || FileName.empty())
        return;
    // The file is opened and closed for each line, so each record has been written out when the
    // call returns; if the file cannot be opened, the line is dropped without notice.
    if (std::FILE* f = std::fopen(FileName.c_str(), "ab")) {
        std::fwrite(line.data(), 1, line.size(), f);
        std::fputc('\n', f);
        std::fclose(f);
    }
}

void TMivoLog::SetRecord(std::uint8_t level, const std::string& source, const std::string& message)
{
    // Source and message go through OneLineText before anything uses them, so the file, the views
    // and OnRecord all see the same text.
    Record = {runtime().now(), level, OneLineText(source), OneLineText(message)};
    appendToFile(FormatRecord(Record));
    if (memo_) {
        std::string line;
        for (const std::string& f : fields(memoOrder_))
            line += (line.empty() ? "" : "; ") + f;
        memo_->AddLine(line);
        // A Limit of zero or below keeps every line; otherwise the oldest lines are removed until
        // the count is back at Limit.
        while (Limit > 0 && memo_->LineCount() > Limit)
            memo_->DeleteFirstLine();
    }
    if (grid_) {
        grid_->AddRow(fields(gridOrder_));
        while (Limit > 0 && grid_->RowCount() > Limit)
            grid_->DeleteFirstRow();
    }
    if (bar_) {
        const auto texts = fields(barOrder_);
        // Only as many panels are filled as there are both panels and fields; any extra panels
        // keep their old text.
        for (int i = 0; i < bar_->PanelCount() && i < static_cast<int>(texts.size()); ++i)
            bar_->SetPanelText(i, texts[static_cast<std::size_t>(i)]);
    }
    if (OnRecord)
        OnRecord(*this, UserData);
}

std::string TMivoLog::FormatRecord(const TLogsRecord& r)
{
    std::string level = LogLevelName(r.Level);
    const std::size_t w = charCount(level);
    // Level names are padded on the left to 12 characters so the level column lines up: "ОШИБКА"
    // has 6 characters and gets 6 spaces, while the 12-character default name gets none.
    if (w < 12)
        level.insert(0, 12 - w, ' ');
    return LabDateTimeText(r.Time) + "; " + level + "; " + r.Source + "; " + r.Message;
}

std::optional<TLogsRecord> TMivoLog::ParseRecord(const std::string& line)
{
    std::vector<std::string> pieces;
    std::size_t start = 0;
    // Only the first three ";" split the line; a line with fewer than three gives nullopt.
    for (int i = 0; i < 3; ++i) {
        const std::size_t p = line.find(';', start);
        if (p == std::string::npos)
            return std::nullopt;
        pieces.push_back(line.substr(start, p - start));
        start = p + 1;
    }
    // The message keeps any further ";".
    pieces.push_back(line.substr(start));
    TLogsRecord r;
    // A time that cannot be read becomes 0.0 and the line is still returned; the level's padding
    // is removed by the trim inside LogLevelOf.
    if (!TryLabTextToDateTime(trim(pieces[0]), r.Time))
        r.Time = 0.0;
    r.Level = LogLevelOf(pieces[1]);
    r.Source = trim(pieces[2]);
    // Only the single blank after the separator is removed, so the message keeps any further
    // leading and trailing blanks.
    r.Message = pieces[3].starts_with(' ') ? pieces[3].substr(1) : pieces[3];
    return r;
}

void TMivoLog::ClearAll()
{
    // Opening the file in "wb" mode empties it.
    if (WriteToFile && !FileName.empty())
        if (std::FILE* f = std::fopen(FileName.c_str(), "wb"))
            std::fclose(f);
    if (memo_)
        memo_->Clear();
    if (grid_)
        grid_->ClearRows();
    if (bar_)
        for (int i = 0; i < bar_->PanelCount(); ++i)
            bar_->SetPanelText(i, "");
}

void TMivoLog::AttachMemo(TLogMemo* memo, TLogFieldOrder order)
{
    memo_ = memo;
    memoOrder_ = std::move(order);
}

void TMivoLog::AttachGrid(TLogGrid* grid, TLogFieldOrder order)
{
    grid_ = grid;
    gridOrder_ = std::move(order);
}

void TMivoLog::AttachStatusBar(TLogStatusBar* bar, TLogFieldOrder order, bool clear)
{
    bar_ = bar;
    barOrder_ = std::move(order);
    // With clear set, every panel is blanked at once; otherwise the panels keep their text until
    // the next record.
    if (bar_ && clear)
        for (int i = 0; i < bar_->PanelCount(); ++i)
            bar_->SetPanelText(i, "");
}

std::string TMivoLog::PickFileName(const std::string& base)
{
    // Tries base_00.log through base_09.log ("%.2d" gives two digits) and takes the first that
    // does not exist; for base "run" the first try is "run_00.log".
    for (int n = 0; n < 10; ++n) {
        char suffix[8];
        std::snprintf(suffix, sizeof suffix, "_%.2d", n);
        const std::string name = base + suffix + ".log";
        std::error_code ec;
        // If the check itself fails, the name counts as not existing, because exists then returns
        // false.
        if (!std::filesystem::exists(name, ec)) {
            FileName = name;
            return name;
        }
    }
    // When all ten names exist, writing to file is switched off and the name is cleared; a
    // successful pick leaves WriteToFile unchanged.
    WriteToFile = false;
    FileName.clear();
    return {};
}

TStyleOptions::TStyleOptions()
{
    const std::int32_t main = RGBColor(98, 92, 135);
    // Index 0 is not set here; entries 7 to 14 are taken from rest in order.
    Colors[1] = Colors[3] = Colors[5] = Colors[6] = main;
    Colors[2] = RGBColor(54, 48, 98);
    Colors[4] = RGBColor(249, 148, 23);
    const std::int32_t rest[] = {0xE0FFE0, 0xFFE0E0, 0xE0FFFF, 0xFFE0FF, 0x78FE80, 0x78FEFE, 0xFFFFFF, 0xDCDCDE};
    for (int i = 0; i < 8; ++i)
        Colors[static_cast<std::size_t>(7 + i)] = rest[i];
}

TLogOptions::TLogOptions() : FileName(ExeFolder() + "appslog.log") {}

std::string ExeFolder()
{
    std::error_code ec;
    // The folder comes from the /proc/self/exe link that Linux provides; if the link cannot be
    // read, "./" is used. Both results end with "/".
    const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec)
        return "./";
    return exe.parent_path().string() + "/";
}

void AddLinesToMemo(const std::vector<std::string>& lines, TLogMemo& memo)
{
    for (const std::string& l : lines)
        memo.AddLine(l);
}

std::string FileNameOnly(const std::string& path)
{
    const auto slash = path.find_last_of("/\\");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    // The name is cut at its first dot, so "dir/b.tar.gz" gives "b", and a name starting with a
    // dot gives an empty string.
    const auto dot = name.find('.');
    return dot == std::string::npos ? name : name.substr(0, dot);
}

std::string TextAfterLastDot(const std::string& text)
{
    // Uses the last dot: "b.tar.gz" gives "gz", and text without a dot comes back whole.
    const auto dot = text.rfind('.');
    return dot == std::string::npos ? text : text.substr(dot + 1);
}

} // namespace mivo
