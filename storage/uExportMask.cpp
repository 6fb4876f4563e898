/*
 * Maps the six mask categories to their file keywords, history tables and name lists, and reads,
 * writes, names and locates mask files. ReadMaskText walks the text as keyword, count and name
 * blocks, moving each matched name from the category's hidden list to the end of its shown list,
 * so the lists must be reset first (LoadMaskFile does that). MaskText writes the shown lists back
 * in the same block format, and saving goes through ReplaceFileContents with a ".tmp" file beside
 * the target. MaskNameError checks a name before MaskPathOf builds its path under the working
 * folder's "data/masks/".
 */
#include "storage/uExportMask.h"

#include "core/uFileReplace.h"
#include "core/uUtils.h"
#include "storage/uConstComponentAttr.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace mivo {

namespace fs = std::filesystem;

namespace {

// Both tables are indexed by category and must keep MaskCategoryCount entries in the same order as
// the switch in MaskNames.
constexpr std::string_view kKeywords[MaskCategoryCount] = {"Processor", "VS", "EF", "RS", "Rule", "PV"};
constexpr std::string_view kTables[MaskCategoryCount] = {"Proc", "VS", "EF", "RS", "Rule", "PV"};

// Every public lookup passes through here, so a category outside 0..5 raises EMivoError instead of
// reading past the tables.
std::size_t checkedIndex(int category)
{
    if (category < 0 || category >= MaskCategoryCount)
        throw EMivoError("Неверная категория маски " + std::to_string(category));
    return static_cast<std::size_t>(category);
}

// Folds only ASCII A-Z, so every other byte, including the bytes of UTF-8 Cyrillic letters, must
// match exactly: "pv" matches "PV".
bool sameText(std::string_view a, std::string_view b)
{
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [&](char x, char y) { return lower(x) == lower(y); });
}

bool lessText(const std::string& a, const std::string& b) { return asciiLower(a) < asciiLower(b); }

// Lines of a text file: "\n" or "\r\n" ends a line; no empty line after the last end.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    // Traced: "a\r\nb" gives "a", "b"; "a\n\nb" gives "a", "", "b"; a final "\n" adds no empty
    // line because start then equals the size.
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::size_t stop = end;
        // Only one '\r' directly before the line end is dropped, and this also holds for a last
        // line that has no '\n'.
        if (stop > start && text[stop - 1] == '\r')
            --stop;
        lines.emplace_back(text, start, stop - start);
        start = end + 1;
    }
    return lines;
}

std::string reason(int err) { return std::strerror(err); }

} // namespace

std::string_view MaskKeyword(int category) { return kKeywords[checkedIndex(category)]; }

std::string_view MaskHistoryTable(int category) { return kTables[checkedIndex(category)]; }

std::span<const std::string_view> MaskNames(int category)
{
    switch (checkedIndex(category)) {
    case 0: return MaskProcNames;
    case 1: return MaskVSNames;
    case 2: return MaskEFNames;
    case 3: return MaskRSNames;
    case 4: return MaskRuleNames;
    default: return MaskPVNames;
    }
}

void TMaskLists::Reset()
{
    for (int k = 0; k < MaskCategoryCount; ++k) {
        const auto names = MaskNames(k);
        Hidden[static_cast<std::size_t>(k)].assign(names.begin(), names.end());
        Shown[static_cast<std::size_t>(k)].clear();
    }
}

void ReadMaskText(const std::string& text, TMaskLists& lists)
{
    const std::vector<std::string> lines = splitLines(text);
    std::size_t at = 0;
    // A line past the end reads as empty, as a read at the end of a file does.
    auto next = [&]() -> std::string { return at < lines.size() ? lines[at++] : (++at, std::string()); };
    while (at < lines.size()) {
        const std::string keyword = next();
        // With a count of zero or less, only the keyword and count lines are consumed, and the
        // next line is read as a keyword.
        const std::int32_t count = TextToInt(next());
        if (count <= 0)
            continue;
        // An unknown keyword skips its block's header only: any name lines after it are then read
        // as further keyword and count pairs.
        const auto it = std::find_if(std::begin(kKeywords), std::end(kKeywords),
                                     [&](std::string_view k) { return sameText(k, keyword); });
        if (it == std::end(kKeywords))
            continue;
        const auto k = static_cast<std::size_t>(it - std::begin(kKeywords));
        std::vector<std::string>& hidden = lists.Hidden[k];
        // Once a known block is read, that hidden list is left sorted case-insensitively rather
        // than in table order; the sort is stable, so equal names keep their relative order.
        std::stable_sort(hidden.begin(), hidden.end(), lessText);
        // A count beyond the lines left reads only the lines there are.
        for (std::int32_t n = 0; n < count && at < lines.size(); ++n) {
            const std::string name = next();
            // The first case-insensitive match is removed from the hidden list, so a name repeated
            // in the file finds nothing the second time and is shown once. The shown list keeps
            // the spelling from the file.
            const auto found = std::find_if(hidden.begin(), hidden.end(),
                                            [&](const std::string& h) { return sameText(h, name); });
            if (found == hidden.end())
                continue;
            hidden.erase(found);
            lists.Shown[k].push_back(name);
        }
    }
}

// Every category gets a block, an empty one as count 0, which ReadMaskText then skips.
std::string MaskText(const TMaskLists& lists)
{
    std::string out;
    for (int k = 0; k < MaskCategoryCount; ++k) {
        const auto& shown = lists.Shown[static_cast<std::size_t>(k)];
        out += MaskKeyword(k);
        out += '\n';
        out += std::to_string(shown.size());
        out += '\n';
        for (const std::string& name : shown) {
            out += name;
            out += '\n';
        }
    }
    return out;
}

void LoadMaskFile(const std::string& path, TMaskLists& lists)
{
    // The reset comes before the open, so a file that cannot be opened leaves the lists reset
    // rather than as they were.
    lists.Reset();
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f)
        throw EMivoError("Не удалось открыть файл " + path + ": " + reason(errno));
    std::string text;
    char buf[8192];
    std::size_t n = 0;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0)
        text.append(buf, n);
    // The error flag must be read before fclose, after which the stream can no longer be queried.
    const bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed)
        throw EMivoError("Не удалось прочитать файл " + path);
    ReadMaskText(text, lists);
}

void ReplaceFileWithText(const std::string& path, const std::string& text)
{
    // The temporary file is always the target's path with ".tmp" appended; a failure at the create
    // step gets its own message.
    const TFileReplaceResult r = ReplaceFileContents(path, path + ".tmp", text, 0644);
    if (r.step == TFileReplaceResult::Create)
        throw EMivoError("Не удалось создать файл " + path + ": " + reason(r.err));
    if (!r.ok())
        throw EMivoError("Не удалось записать файл " + path + ": " + reason(r.err));
}

void SaveMaskFile(const std::string& path, const TMaskLists& lists) { ReplaceFileWithText(path, MaskText(lists)); }

std::string UniqueMaskFileName(const std::string& path)
{
    std::error_code ec;
    // symlink_status does not follow links, so a dangling link still counts as taken.
    if (!fs::exists(fs::symlink_status(path, ec)))
        return path;
    const fs::path p(path);
    // Traced: "/a/m.msk" taken gives "/a/m(1).msk", then "/a/m(2).msk" and so on; the loop has no
    // upper bound.
    const std::string folder = p.has_parent_path() ? p.parent_path().string() + "/" : std::string();
    const std::string stem = p.stem().string();
    const std::string ext = p.extension().string();
    for (int n = 1;; ++n) {
        const std::string candidate = folder + stem + "(" + std::to_string(n) + ")" + ext;
        if (!fs::exists(fs::symlink_status(candidate, ec)))
            return candidate;
    }
}

std::string MasksFolder()
{
    std::error_code ec;
    std::string cwd = fs::current_path(ec).string();
    // When current_path fails it yields an empty path, which becomes "/", so the result is
    // "/data/masks/".
    if (cwd.empty() || cwd.back() != '/')
        cwd += '/';
    return cwd + "data/masks/";
}

bool EnsureMasksFolder()
{
    const std::string folder = MasksFolder();
    std::error_code ec;
    // is_directory follows links, so a link to a folder counts as the folder being there.
    if (fs::is_directory(folder, ec))
        return true;
    // One level only: the folder "data" must be there already.
    return ::mkdir(folder.c_str(), 0755) == 0;
}

std::vector<std::string> ListMaskNames(const std::string& folder)
{
    std::vector<std::string> names;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return names;
    // An error while advancing ends the listing with the names gathered so far.
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        if (ec)
            break;
        const fs::path& p = it->path();
        // The extension test is case-sensitive, so "A.MSK" is not listed.
        if (p.extension() == ".msk" && !p.stem().empty())
            names.push_back(p.stem().string());
    }
    return names;
}

std::string MaskNameError(const std::string& name)
{
    static constexpr std::string_view forbidden = "/\\<>:\"|?*";
    // Any ".." inside the name is refused, such as "a..b". The 255 limit counts bytes, so a name
    // of 251 bytes passes and one of 252 does not.
    bool bad = name.empty() || name == "." || name.find("..") != std::string::npos ||
               name.size() + 4 > 255; // with ".msk", the longest file name
    for (char c : name)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f || forbidden.find(c) != std::string_view::npos)
            bad = true;
    if (!bad)
        return {};
    return "Недопустимое имя маски \"" + name +
           "\": имя не может быть пустым и содержать \"..\", управляющие символы и символы / \\ < > : \" | ? *";
}

std::string MaskPathOf(const std::string& name)
{
    const std::string error = MaskNameError(name);
    if (!error.empty())
        throw EMivoError(error);
    return MasksFolder() + name + ".msk";
}

// Traced: "dir/x.tar.msk" gives "x.tar".
std::string MaskNameOfPath(const std::string& path) { return fs::path(path).stem().string(); }

} // namespace mivo
