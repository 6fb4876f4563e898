/*
 * Replaces files on disk so a reader sees either the old contents or the new, never a partial
 * file. For a single file, ReplaceFileContents writes and syncs a temporary file and renames it
 * over the target. For several files, ReplaceFilesTogether first writes a synced journal beside
 * the first target. The journal records each target, temporary file and backup name, with the
 * device and inode of the old and new files. It then moves each old file to its backup and each
 * temporary file into place. RecoverInterruptedSwap later reads any leftover journal and, by
 * comparing those identities, finishes the swap or undoes it.
 */
#include "storage/uFileReplace.h"

#include "core/mcError.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cerrno>
#include <filesystem>
#include <string_view>
#include <sys/file.h>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mivo {

namespace {

// Writes all of bytes, then syncs them to disk; false with errno set on failure.
bool writeAllSynced(int fd, std::string_view bytes)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    // A short write leaves the rest for the next pass, and an interrupted call is retried; any
    // other failure returns with errno as write left it.
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    // The bytes reach the disk before the caller renames, so the rename cannot expose data still
    // held only in cache.
    return ::fsync(fd) == 0;
}

} // namespace

TFileReplaceResult ReplaceFileContents(const std::string& path, const std::string& temp, std::string_view bytes,
                                       mode_t mode)
{
    TFileReplaceResult r;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return {TFileReplaceResult::Create, errno};
    // An older temporary file keeps its mode through O_CREAT; set it.
    bool ok = ::fchmod(fd, mode) == 0 && writeAllSynced(fd, bytes);
    // errno is saved here because close below may overwrite it.
    int err = errno;
    // A close failure counts only when every earlier step succeeded, so the error reported is the
    // first one met.
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        r = {TFileReplaceResult::Write, err};
    else if (std::rename(temp.c_str(), path.c_str()) != 0)
        r = {TFileReplaceResult::Rename, errno};
    // Every failure, the rename included, removes the temporary file; the target changes only
    // through a successful rename.
    if (!r.ok())
        std::remove(temp.c_str());
    return r;
}

namespace {

// Each infix builds a name beside its target. For example, "a.json" gives "a.json.mivo-tmp." plus
// the six characters from mkstemp, and leftoverOf recognises leftovers by these exact infixes.
constexpr std::string_view kTempInfix = ".mivo-tmp.";
constexpr std::string_view kBackupInfix = ".mivo-bak.";
constexpr std::string_view kJournalInfix = ".mivo-swap.";
constexpr std::string_view kLockSuffix = ".mivo-lock";
// The journal's first line; parseJournal refuses any text that does not begin with it.
constexpr std::string_view kJournalHead = "mivo-swap 1";

[[noreturn]] void cannotWrite(const std::string& target, int err)
{
    throw EMivoError("Не удалось записать файл " + target + ": " + std::strerror(err));
}

// A file's identity; Exists false when there is no such name.
struct TFileId {
    bool Exists = false;
    dev_t Dev = 0;
    ino_t Ino = 0;
    bool operator==(const TFileId&) const = default;
};

TFileId fileId(const std::string& path)
{
    struct stat st;
    // lstat identifies a symbolic link as itself rather than its target, and any failure reads as
    // no file.
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    return {true, st.st_dev, st.st_ino};
}

std::string folderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    // A bare file name has an empty parent, which becomes the current folder.
    return folder.empty() ? "." : folder;
}

// Makes the folder's entries (renames, removals) durable; a failure only costs durability.
void syncFolder(const std::string& path)
{
    const int fd = ::open(folderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) {
        ::fsync(fd);
        ::close(fd);
    }
}

// One file of a swap as its journal records it.
struct TSwapEntry {
    std::string Target, Temp, Backup;
    TFileId Old; // the file the new one replaces; Exists false when there was none
    TFileId New; // the temporary file, which keeps its identity through the rename
};

void putField(std::string& out, const std::string& field)
{
    // Each field ends with a NUL, which a POSIX path cannot contain, so fields need no escaping.
    out += field;
    out += '\0';
}

void putId(std::string& out, const TFileId& id)
{
    putField(out, id.Exists ? "1" : "0");
    putField(out, std::to_string(id.Dev));
    putField(out, std::to_string(id.Ino));
}

// The journal's text: a head line, then NUL-ended fields, then "end".
std::string journalText(const std::vector<TSwapEntry>& entries)
{
    // One entry gives "mivo-swap 1\n", then "1", target, temp and backup, then Exists, Dev and Ino
    // for Old and for New, then "end", each followed by a NUL.
    std::string out = std::string(kJournalHead) + "\n";
    putField(out, std::to_string(entries.size()));
    for (const TSwapEntry& e : entries) {
        putField(out, e.Target);
        putField(out, e.Temp);
        putField(out, e.Backup);
        putId(out, e.Old);
        putId(out, e.New);
    }
    putField(out, "end");
    return out;
}

// False for a journal cut short or not ours: then no rename was made after it.
bool parseJournal(const std::string& text, std::vector<TSwapEntry>& entries)
{
    const std::string head = std::string(kJournalHead) + "\n";
    if (!text.starts_with(head))
        return false;
    std::size_t at = head.size();
    bool ok = true;
    auto field = [&]() -> std::string {
        const std::size_t end = text.find('\0', at);
        if (end == std::string::npos) {
            ok = false;
            return {};
        }
        std::string f = text.substr(at, end - at);
        at = end + 1;
        return f;
    };
    auto number = [&]() -> unsigned long long {
        const std::string f = field();
        unsigned long long n = 0;
        const auto r = std::from_chars(f.data(), f.data() + f.size(), n);
        // The whole field must be digits, so an empty or cut field fails.
        if (r.ec != std::errc() || r.ptr != f.data() + f.size())
            ok = false;
        return n;
    };
    auto id = [&]() {
        TFileId i;
        i.Exists = field() == "1";
        i.Dev = static_cast<dev_t>(number());
        i.Ino = static_cast<ino_t>(number());
        return i;
    };
    const unsigned long long count = number();
    // The count is capped at 1024 so a damaged count cannot grow the list without bound; such a
    // journal then fails the size check below.
    for (unsigned long long k = 0; ok && k < count && k < 1024; ++k) {
        TSwapEntry e;
        e.Target = field();
        e.Temp = field();
        e.Backup = field();
        e.Old = id();
        e.New = id();
        entries.push_back(std::move(e));
    }
    // The closing "end" field shows that the journal was written to its end.
    return ok && entries.size() == count && field() == "end" && ok;
}

std::string fileText(const std::string& path)
{
    std::string text;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return text;
    char buf[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        // Reading stops once more than 1 MiB is held, and a read error stops it like end of file;
        // a cut text then fails parseJournal.
        if (n <= 0 || text.size() > (1u << 20))
            break;
        text.append(buf, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return text;
}

// A target counts as placed only when its name now points at the inode the temporary file had when
// the journal was written; a different file under that name does not count.
bool placed(const TSwapEntry& e) { return e.New.Exists && fileId(e.Target) == e.New; }

// Undoes a swap, the last file first: each backup that holds the old file
// goes back over its target, a new file where there was none is removed.
// Returns the backups that could not go back ("" when all did).
std::string undoSwap(const std::vector<TSwapEntry>& entries, std::string* restored = nullptr)
{
    std::string lost;
    // Files are handled in reverse order, undoing ReplaceFilesTogether's first-to-last moves.
    for (std::size_t i = entries.size(); i-- > 0;) {
        const TSwapEntry& e = entries[i];
        // A backup is moved back only while it is still the old file, so a different file under
        // the backup name is left alone.
        if (e.Old.Exists && fileId(e.Backup) == e.Old) {
            if (std::rename(e.Backup.c_str(), e.Target.c_str()) != 0)
                lost += "; прежний файл " + e.Target + " сохранен как " + e.Backup;
            else if (restored)
                *restored += (restored->empty() ? "" : ", ") + std::filesystem::path(e.Target).filename().string();
        } else if (!e.Old.Exists && placed(e)) {
            // Where no old file existed, removing the new one restores that absence; a target with
            // a different identity is kept.
            std::remove(e.Target.c_str());
        }
    }
    return lost;
}

// Removes the backups of a swap whose new files are all in place.
void dropBackups(const std::vector<TSwapEntry>& entries, bool tell)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TSwapEntry& e = entries[i];
        if (e.Old.Exists && fileId(e.Backup) == e.Old)
            std::remove(e.Backup.c_str());
        // With tell set, the hook hears each index, including entries that had no backup.
        if (tell && FileSwapStepHook())
            FileSwapStepHook()("removed", i);
    }
}

} // namespace

std::function<void(const char* step, std::size_t file)>& FileSwapStepHook()
{
    // A function-local static gives one hook for the process, empty by default, which is why each
    // caller tests it before calling.
    static std::function<void(const char*, std::size_t)> hook;
    return hook;
}

std::string TempFilePattern(const std::string& target) { return target + std::string(kTempInfix) + "XXXXXX"; }

namespace {

// The name is the target's with the infix and six characters of mkstemp.
bool leftoverOf(std::string_view name, std::string_view target, std::string_view infix)
{
    // For target "a.json" (6 characters) and ".mivo-tmp." (10 characters), only a 22-character
    // name whose last six characters are alphanumeric matches.
    if (name.size() != target.size() + infix.size() + 6 || !name.starts_with(target) ||
        name.substr(target.size(), infix.size()) != infix)
        return false;
    for (char c : name.substr(target.size() + infix.size()))
        if (!std::isalnum(static_cast<unsigned char>(c)))
            return false;
    return true;
}

// Locked by the process that writes it.
bool inUse(const std::string& path)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    // Only a shared lock that would block counts as busy; failing to open, or any other lock
    // error, reads as not in use.
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

void note(std::string& list, const std::string& path)
{
    list += (list.empty() ? "" : ", ") + std::filesystem::path(path).filename().string();
}

} // namespace

namespace {

// Whether the journal's own name is that of one of the targets.
bool namedAfterAny(std::string_view name, const std::vector<std::string>& targets)
{
    return std::any_of(targets.begin(), targets.end(), [&](const std::string& t) {
        return leftoverOf(name, std::filesystem::path(t).filename().string(), kJournalInfix);
    });
}

// Whether the journal names one of the targets (the same file, however written).
bool journalNamesAny(const std::string& journal, const std::vector<std::string>& targets)
{
    std::vector<TSwapEntry> entries;
    if (!parseJournal(fileText(journal), entries))
        return false;
    auto same = [](const std::string& a, const std::string& b) {
        std::error_code ea, eb;
        // Two names match only when both resolve without error to the same canonical path.
        return std::filesystem::weakly_canonical(a, ea) == std::filesystem::weakly_canonical(b, eb) && !ea && !eb;
    };
    for (const TSwapEntry& e : entries)
        for (const std::string& t : targets)
            if (e.Target == t || same(e.Target, t))
                return true;
    return false;
}

} // namespace

std::string RecoverInterruptedSwap(const std::vector<std::string>& targets)
{
    std::vector<std::string> temps, journals;
    std::vector<std::string> folders;
    // Each folder is listed once, even when it holds several targets.
    for (const std::string& t : targets)
        if (std::find(folders.begin(), folders.end(), folderOf(t)) == folders.end())
            folders.push_back(folderOf(t));
    for (const std::string& folder : folders) {
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec), end;
        // An error while listing a folder ends that folder's scan without a report.
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            for (const std::string& t : targets) {
                if (folderOf(t) != folder)
                    continue;
                const std::string base = std::filesystem::path(t).filename().string();
                const bool temp = leftoverOf(name, base, kTempInfix);
                // A journal lies beside the first target of its swap, which
                // may be another export's: any journal that names one of these
                // targets is read.
                const bool journal = !temp && name.find(kJournalInfix) != std::string::npos;
                if (!temp && !journal)
                    continue;
                // A target without a folder part keeps the name relative, matching the "." that
                // folderOf returns.
                const std::string path = std::filesystem::path(t).parent_path().empty() ? name : folder + "/" + name;
                struct stat st;
                // Only regular files are taken, and lstat keeps a link under a leftover name from
                // being followed.
                if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                    continue;
                if (temp)
                    temps.push_back(path);
                else if (std::find(journals.begin(), journals.end(), path) == journals.end() &&
                         (namedAfterAny(name, targets) || journalNamesAny(path, targets)))
                    journals.push_back(path);
                // The first target that matches settles the entry, so no name is collected twice
                // as a temporary file.
                break;
            }
        }
    }
    std::string restored, completed, removed, lost;
    for (const std::string& j : journals) {
        std::vector<TSwapEntry> entries;
        if (parseJournal(fileText(j), entries)) {
            // An empty journal never counts as complete; undoSwap has nothing to do for it, and
            // the journal is then removed.
            const bool all = !entries.empty() && std::all_of(entries.begin(), entries.end(), placed);
            if (all) {
                // Every new file is already in place, so the swap is finished forward: the backups
                // are dropped rather than restored.
                dropBackups(entries, false);
                for (const TSwapEntry& e : entries)
                    note(completed, e.Target);
            } else {
                const std::string left = undoSwap(entries, &restored);
                if (!left.empty()) {
                    lost += left;
                    continue; // the journal stays for another try
                }
            }
        }
        // A journal that fails to parse is removed too, since no rename followed an unfinished
        // journal.
        std::remove(j.c_str());
    }
    for (const std::string& t : temps)
        if (!inUse(t) && std::remove(t.c_str()) == 0)
            note(removed, t);
    // Only the folder of the first journal is synced.
    if (!journals.empty())
        syncFolder(journals.front());
    std::string text;
    auto add = [&](const std::string& part) {
        if (!part.empty())
            text += (text.empty() ? "" : "; ") + part;
    };
    if (!restored.empty())
        add("восстановлены прежние файлы " + restored);
    if (!completed.empty())
        add("завершена замена файлов " + completed);
    if (!removed.empty())
        add("удалены файлы " + removed);
    // Each lost message starts with "; ", which is dropped because add inserts its own separator.
    if (!lost.empty())
        add(lost.substr(2));
    return text;
}

void CheckReplaceable(const std::string& target)
{
    struct stat st;
    // lstat is used, so a symbolic link to a folder is not refused here.
    if (::lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        cannotWrite(target, EISDIR);
}

void ReplaceFilesTogether(const std::vector<TFileSwap>& files)
{
    if (files.empty())
        return;
    for (const TFileSwap& f : files)
        CheckReplaceable(f.Target);
    auto step = [](const char* name, std::size_t i) {
        if (FileSwapStepHook())
            FileSwapStepHook()(name, i);
    };

    // The journal first: after it, whatever happens, the set can be told
    // old or new. Its suffix names the backups.
    std::string journal = files.front().Target + std::string(kJournalInfix) + "XXXXXX";
    const int jfd = ::mkstemp(journal.data());
    if (jfd < 0)
        cannotWrite(files.front().Target, errno);
    // The six characters mkstemp chose are reused for every backup, tying each backup name to this
    // journal.
    const std::string suffix = journal.substr(journal.size() - 6);
    std::vector<TSwapEntry> entries;
    for (const TFileSwap& f : files) {
        // Identities are taken before any rename: Old is the current target, New is the temporary
        // file, which keeps its inode through the rename.
        TSwapEntry e{f.Target, f.Temp, f.Target + std::string(kBackupInfix) + suffix, fileId(f.Target),
                     fileId(f.Temp)};
        entries.push_back(std::move(e));
    }
    {
        // Nothing has been renamed yet, so if the journal write fails, removing the journal leaves
        // every target as it was.
        const bool ok = writeAllSynced(jfd, journalText(entries));
        const int err = errno;
        ::close(jfd);
        if (!ok) {
            std::remove(journal.c_str());
            cannotWrite(files.front().Target, err);
        }
        // The folder sync makes the journal's entry durable before the first rename.
        syncFolder(journal);
    }
    step("journal", 0);
    try {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const TSwapEntry& e = entries[i];
            // A missing temporary file stops the swap, and the catch below restores the files
            // already moved.
            if (!e.New.Exists)
                cannotWrite(e.Target, ENOENT);
            // The old file moves aside before the new one arrives, so it is never lost by being
            // renamed over.
            if (e.Old.Exists) {
                if (std::rename(e.Target.c_str(), e.Backup.c_str()) != 0)
                    cannotWrite(e.Target, errno);
                step("aside", i);
            }
            if (std::rename(e.Temp.c_str(), e.Target.c_str()) != 0)
                cannotWrite(e.Target, errno);
            step("placed", i);
        }
        // Success only for files that are there.
        for (const TSwapEntry& e : entries)
            if (!placed(e))
                cannotWrite(e.Target, ENOENT);
    } catch (const std::exception& e) {
        // The journal stays when a backup could not go back, so RecoverInterruptedSwap can try
        // again; the names of lost backups are added to the message.
        const std::string lost = undoSwap(entries);
        if (lost.empty())
            std::remove(journal.c_str());
        syncFolder(journal);
        throw EMivoError(e.what() + lost);
    }
    // This sync makes the new names durable before backups go; a crash after it finds every file
    // placed, and recovery finishes forward.
    syncFolder(journal);
    step("committed", 0);
    dropBackups(entries, true);
    // The journal goes last, once no backup remains to be restored.
    std::remove(journal.c_str());
}

TFilesLock::TFilesLock(std::vector<std::string> files)
{
    // One order for every writer.
    std::sort(files.begin(), files.end());
    // Duplicates are dropped because a second flock on the same lock file from another descriptor
    // would fail with EWOULDBLOCK.
    files.erase(std::unique(files.begin(), files.end()), files.end());
    try {
        for (const std::string& f : files) {
            const std::string path = f + std::string(kLockSuffix);
            for (;;) {
                const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
                if (fd < 0)
                    cannotWrite(f, errno);
                // The lock does not wait: a file that another writer holds fails at once.
                if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                    const int err = errno;
                    ::close(fd);
                    if (err == EWOULDBLOCK)
                        throw EMivoError("Файл " + f + " уже записывается другой выгрузкой");
                    cannotWrite(f, err);
                }
                // The holder before removes the file as it lets go: the lock
                // counts only while the name is still this file.
                struct stat held, named;
                if (::fstat(fd, &held) == 0 && ::lstat(path.c_str(), &named) == 0 && held.st_dev == named.st_dev &&
                    held.st_ino == named.st_ino) {
                    // The descriptor stays open, since closing it would release the lock.
                    held_.emplace_back(path, fd);
                    break;
                }
                ::close(fd);
            }
        }
    } catch (...) {
        // Locks already taken are released before the error passes on.
        release();
        throw;
    }
}

TFilesLock::~TFilesLock() { release(); }

void TFilesLock::release()
{
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
        // The name is removed before the lock is released, so a writer that then locks the old
        // inode finds the name changed and tries again.
        std::remove(it->first.c_str());
        ::close(it->second);
    }
    held_.clear();
}

} // namespace mivo
