#include "core/uFileReplace.h"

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
#include <cstdint>
#include <mutex>
#include <set>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace mivo {

namespace {

// Writes all of bytes, then syncs them to disk; false with errno set on failure.
bool writeAllSynced(int fd, std::string_view bytes)
{
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            return false;
        p += w;
        left -= static_cast<std::size_t>(w);
    }
    return ::fsync(fd) == 0;
}

} // namespace

TFileReplaceResult ReplaceFileContents(const std::string& path, const std::string& temp, std::string_view bytes,
                                       mode_t mode)
{
    TFileReplaceResult r;
    // Whatever stands at the temporary name (one left by an earlier write, or
    // a link someone put there) goes; the file is made new, so that no link
    // is followed and the renamed file is the one written.
    ::unlink(temp.c_str());
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return {TFileReplaceResult::Create, errno};
    // The mode as asked, whatever the umask.
    bool ok = ::fchmod(fd, mode) == 0 && writeAllSynced(fd, bytes);
    int err = errno;
    if (::close(fd) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok)
        r = {TFileReplaceResult::Write, err};
    else if (std::rename(temp.c_str(), path.c_str()) != 0)
        r = {TFileReplaceResult::Rename, errno};
    if (!r.ok())
        std::remove(temp.c_str());
    return r;
}

namespace {

constexpr std::string_view kTempInfix = ".mivo-tmp.";
constexpr std::string_view kBackupInfix = ".mivo-bak.";
// As long as the other infixes, so that a name that takes a temporary file
// takes a journal too.
constexpr std::string_view kJournalInfix = ".mivo-jnl.";
// The journals of the build before, which recorded no size or time.
constexpr std::string_view kOldJournalInfix = ".mivo-swap.";
constexpr std::string_view kLockPrefix = ".mivo-lock.";
constexpr std::string_view kJournalHead = "mivo-swap 2";
// The most tries at a lock name that another writer keeps replacing.
constexpr int kLockTries = 64;
// The most tries at a journal suffix that no file has yet.
constexpr int kSuffixTries = 64;

[[noreturn]] void cannotWrite(const std::string& target, int err)
{
    throw EMivoError("Не удалось записать файл " + target + ": " + std::strerror(err));
}

// A file's identity over time: the inode alone may be handed to another
// file once this one is gone, so its size and modification time count too.
// Exists false when there is no such name. The device is recorded but not
// compared: a remount (a reboot on btrfs, NFS, overlayfs) may give the same
// folder another device number.
struct TFileId {
    bool Exists = false;
    dev_t Dev = 0;
    ino_t Ino = 0;
    off_t Size = 0;
    std::int64_t MtimeNs = 0;
};

// The same file: inode, size and modification time.
bool sameFile(const TFileId& a, const TFileId& b)
{
    return a.Exists && b.Exists && a.Ino == b.Ino && a.Size == b.Size && a.MtimeNs == b.MtimeNs;
}

// Maybe a copy of the file (a folder copied with its times): its size and
// modification time on another inode. Never enough to rename or remove it.
bool likeFile(const TFileId& a, const TFileId& b)
{
    return a.Exists && b.Exists && a.Ino != b.Ino && a.Size == b.Size && a.MtimeNs == b.MtimeNs;
}

TFileId idOf(const struct stat& st)
{
    return {true, st.st_dev, st.st_ino, st.st_size,
            static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
}

TFileId fileId(const std::string& path)
{
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0)
        return {};
    return idOf(st);
}

std::string folderOf(const std::string& path)
{
    const std::string folder = std::filesystem::path(path).parent_path().string();
    return folder.empty() ? "." : folder;
}

std::string baseOf(const std::string& path) { return std::filesystem::path(path).filename().string(); }

// The same folder, however each is named.
bool sameFolder(const std::string& a, const std::string& b)
{
    struct stat sa, sb;
    return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && S_ISDIR(sa.st_mode) &&
           sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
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

std::uint64_t fnv1a(std::string_view text)
{
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) {
        h ^= c;
        h *= 1099511628211ull;
    }
    return h;
}

std::string hex16(std::uint64_t n)
{
    char buf[17];
    for (int i = 15; i >= 0; --i, n >>= 4)
        buf[i] = "0123456789abcdef"[n & 15];
    buf[16] = '\0';
    return buf;
}

void putField(std::string& out, const std::string& field)
{
    out += field;
    out += '\0';
}

void putId(std::string& out, const TFileId& id)
{
    putField(out, id.Exists ? "1" : "0");
    putField(out, std::to_string(id.Dev));
    putField(out, std::to_string(id.Ino));
    putField(out, std::to_string(id.Size));
    putField(out, std::to_string(id.MtimeNs));
}

// The journal's text: a head line, then NUL-ended fields, then "end" and a
// check sum of all before it, so that a journal cut short or changed by a
// byte is told from a whole one.
std::string journalText(const std::vector<TSwapEntry>& entries)
{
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
    putField(out, hex16(fnv1a(out)));
    return out;
}

// False for a journal that is not whole.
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
    auto number = [&]() -> long long {
        const std::string f = field();
        long long n = 0;
        const auto r = std::from_chars(f.data(), f.data() + f.size(), n);
        if (f.empty() || r.ec != std::errc() || r.ptr != f.data() + f.size())
            ok = false;
        return n;
    };
    auto id = [&]() {
        TFileId i;
        const std::string exists = field();
        if (exists != "0" && exists != "1")
            ok = false;
        i.Exists = exists == "1";
        i.Dev = static_cast<dev_t>(number());
        i.Ino = static_cast<ino_t>(number());
        i.Size = static_cast<off_t>(number());
        i.MtimeNs = number();
        return i;
    };
    const long long count = number();
    for (long long k = 0; ok && k < count && k < 64; ++k) {
        TSwapEntry e;
        e.Target = field();
        e.Temp = field();
        e.Backup = field();
        e.Old = id();
        e.New = id();
        entries.push_back(std::move(e));
    }
    if (!ok || count < 1 || entries.size() != static_cast<std::size_t>(count) || field() != "end" || !ok)
        return false;
    const std::size_t summed = at;
    return field() == hex16(fnv1a(std::string_view(text).substr(0, summed))) && ok && at == text.size();
}

bool placed(const TSwapEntry& e) { return sameFile(fileId(e.Target), e.New); }

void note(std::string& list, const std::string& path)
{
    list += (list.empty() ? "" : ", ") + baseOf(path);
}

// What undoing or finishing a swap did.
struct TSwapOutcome {
    std::string Restored;  // targets given their old file back
    std::string Lost;      // backups that could not go back: the journal stays for another try
    std::string Kept;      // old files kept under their backup names beside another file
};

// Whether every target holds this swap's new file (or, after a copy of the
// folder, one that may be it): the swap is then finished, not undone.
bool allNew(const std::vector<TSwapEntry>& entries)
{
    return std::all_of(entries.begin(), entries.end(), [](const TSwapEntry& e) {
        const TFileId now = fileId(e.Target);
        return sameFile(now, e.New) || likeFile(now, e.New);
    });
}

// The files of a swap that its journal cannot tell, "" when every one is
// told. A backup name holds nothing but the old file, which the swap moved
// there; anything else there, or a target that may be the old or new file
// but on another inode (a copy of the folder), leaves the swap in doubt: it
// is then neither undone nor finished, and its journal and files stay.
std::string doubtful(const std::vector<TSwapEntry>& entries, bool finishing)
{
    std::string list;
    for (const TSwapEntry& e : entries) {
        const TFileId now = fileId(e.Target);
        const TFileId backup = fileId(e.Backup);
        const bool oldAside = e.Old.Exists && backup.Exists;
        if (oldAside && !sameFile(backup, e.Old))
            note(list, e.Backup);
        if (finishing ? oldAside && !sameFile(now, e.New)
                      : likeFile(now, e.New) || (oldAside && (likeFile(now, e.Old) || sameFile(now, e.Old))))
            note(list, e.Target);
    }
    if (list.empty())
        return {};
    std::string backups;
    for (const TSwapEntry& e : entries)
        if (e.Old.Exists && fileId(e.Backup).Exists)
            backups += (backups.empty() ? "" : ", ") + e.Backup;
    return "не узнаны ни как прежние, ни как новые файлы " + list +
           (backups.empty() ? "" : "; прежние файлы сохранены как " + backups);
}

// Undoes a swap, the last file first: each backup that holds the old file
// goes back over its target, when the target is missing or holds this
// swap's new file; a new file where there was none is removed. A file that
// is neither the old nor the new one is never replaced or removed: the old
// one then stays under its backup name. Call it only for a swap not in doubt.
TSwapOutcome undoSwap(const std::vector<TSwapEntry>& entries)
{
    TSwapOutcome r;
    for (std::size_t i = entries.size(); i-- > 0;) {
        const TSwapEntry& e = entries[i];
        const TFileId now = fileId(e.Target);
        if (sameFile(now, e.Old))
            continue; // never moved
        const bool ours = !now.Exists || sameFile(now, e.New);
        if (sameFile(fileId(e.Backup), e.Old)) {
            if (!ours)
                r.Kept += "; прежний файл " + e.Target + " сохранен как " + e.Backup;
            else if (std::rename(e.Backup.c_str(), e.Target.c_str()) != 0)
                r.Lost += "; прежний файл " + e.Target + " сохранен как " + e.Backup;
            else
                note(r.Restored, e.Target);
        } else if (!e.Old.Exists && sameFile(now, e.New)) {
            std::remove(e.Target.c_str());
        }
    }
    return r;
}

// Removes the backups of a swap whose new files are all in place.
void dropBackups(const std::vector<TSwapEntry>& entries, bool tell)
{
    for (std::size_t i = 0; i < entries.size(); ++i) {
        const TSwapEntry& e = entries[i];
        if (sameFile(fileId(e.Backup), e.Old))
            std::remove(e.Backup.c_str());
        if (tell && FileSwapStepHook())
            FileSwapStepHook()("removed", i);
    }
}

} // namespace

std::function<void(const char* step, std::size_t file)>& FileSwapStepHook()
{
    static std::function<void(const char*, std::size_t)> hook;
    return hook;
}

std::string TempFilePattern(const std::string& target) { return target + std::string(kTempInfix) + "XXXXXX"; }

std::string LockFileName(const std::string& file)
{
    return folderOf(file) + "/" + std::string(kLockPrefix) + hex16(fnv1a(baseOf(file)));
}

namespace {

// The name is the target's with the infix and six characters of mkstemp.
bool leftoverOf(std::string_view name, std::string_view target, std::string_view infix)
{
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
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

// A regular file of the program's user with one name that no one else may write.
std::string notOurOwn(const struct stat& st)
{
    if (!S_ISREG(st.st_mode) || st.st_nlink != 1)
        return "не обычный файл";
    if (st.st_uid != ::geteuid())
        return "принадлежит другому пользователю";
    if (st.st_mode & (S_IWGRP | S_IWOTH))
        return "доступен для записи другим";
    return {};
}

// Reads a journal of the program's own; why it is not one otherwise.
std::string readOwnJournal(const std::string& path, std::string& text, TFileId& id)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        if (fd >= 0)
            ::close(fd);
        return "не обычный файл";
    }
    std::string why = notOurOwn(st);
    id = idOf(st);
    char buf[4096];
    while (why.empty()) {
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        text.append(buf, static_cast<std::size_t>(n));
        if (text.size() > (1u << 20))
            why = "поврежден";
    }
    ::close(fd);
    return why;
}

// Whether every entry names one of the folder's targets, each once, with
// exactly the temporary and backup names a swap makes beside it (the
// backups with the journal's own suffix). The entries then take the
// targets' names as given here.
bool entriesAreTheTargets(std::vector<TSwapEntry>& entries, const std::string& folder,
                          const std::vector<std::string>& targets, std::string_view suffix)
{
    std::vector<std::string> seen;
    for (TSwapEntry& e : entries) {
        const std::string base = baseOf(e.Target);
        const auto t = std::find_if(targets.begin(), targets.end(),
                                    [&](const std::string& x) { return baseOf(x) == base; });
        if (base.empty() || t == targets.end() || std::find(seen.begin(), seen.end(), base) != seen.end())
            return false;
        seen.push_back(base);
        for (const std::string* p : {&e.Target, &e.Temp, &e.Backup})
            if (!sameFolder(folderOf(*p), folder))
                return false;
        if (!leftoverOf(baseOf(e.Temp), base, kTempInfix) ||
            baseOf(e.Backup) != base + std::string(kBackupInfix) + std::string(suffix))
            return false;
        const std::string in = folderOf(*t) + "/";
        e.Temp = in + baseOf(e.Temp);
        e.Backup = in + baseOf(e.Backup);
        e.Target = *t;
    }
    return true;
}

// The journals already told about, by identity, so that each is logged once.
bool firstTold(const std::string& path, const TFileId& id)
{
    static std::mutex m;
    static std::set<std::string> told;
    const std::string key = path + "\n" + std::to_string(id.Dev) + ":" + std::to_string(id.Ino) + ":" +
                            std::to_string(id.Size) + ":" + std::to_string(id.MtimeNs);
    std::lock_guard lock(m);
    return told.insert(key).second;
}

} // namespace

std::string RecoverInterruptedSwap(const std::vector<std::string>& targets)
{
    struct TJournal {
        std::string Path, Folder, Suffix;
        std::vector<std::string> Own; // the targets in its folder
    };
    std::vector<std::string> temps;
    std::vector<TJournal> journals;
    std::vector<std::string> folders;
    for (const std::string& t : targets)
        if (std::find(folders.begin(), folders.end(), folderOf(t)) == folders.end())
            folders.push_back(folderOf(t));
    for (const std::string& folder : folders) {
        std::vector<std::string> own;
        for (const std::string& t : targets)
            if (folderOf(t) == folder)
                own.push_back(t);
        std::error_code ec;
        std::filesystem::directory_iterator it(folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            for (const std::string& t : own) {
                const std::string base = baseOf(t);
                const std::string path = folderOf(t) + "/" + name;
                if (leftoverOf(name, base, kTempInfix)) {
                    temps.push_back(path);
                    break;
                }
                if (leftoverOf(name, base, kJournalInfix) || leftoverOf(name, base, kOldJournalInfix)) {
                    journals.push_back({path, folder, name.substr(name.size() - 6), own});
                    break;
                }
            }
        }
    }
    TSwapOutcome done;
    std::string completed, removed, left;
    std::vector<std::string> kept; // temporary files of swaps left in doubt
    for (const TJournal& j : journals) {
        std::string text;
        TFileId id;
        std::string why = readOwnJournal(j.Path, text, id);
        std::vector<TSwapEntry> entries;
        if (why.empty() && !parseJournal(text, entries))
            why = text.starts_with("mivo-swap 1\n") ? "старого формата" : "поврежден";
        if (why.empty() && !entriesAreTheTargets(entries, j.Folder, j.Own, j.Suffix))
            why = "называет не файлы этой выгрузки";
        const bool finishing = why.empty() && allNew(entries);
        const std::string doubt = why.empty() ? doubtful(entries, finishing) : std::string();
        if (!doubt.empty()) {
            why = doubt;
            for (const TSwapEntry& e : entries)
                kept.push_back(e.Temp); // the swap's files stay as they are
        }
        if (!why.empty()) {
            if (firstTold(j.Path, id))
                left += "; журнал " + j.Path + " оставлен без изменений: " + why;
            continue;
        }
        if (finishing) {
            dropBackups(entries, false);
            for (const TSwapEntry& e : entries)
                note(completed, e.Target);
        } else {
            const TSwapOutcome r = undoSwap(entries);
            done.Restored += (done.Restored.empty() || r.Restored.empty() ? "" : ", ") + r.Restored;
            done.Kept += r.Kept;
            if (!r.Lost.empty()) {
                done.Lost += r.Lost;
                continue; // the journal stays for another try
            }
        }
        std::remove(j.Path.c_str());
        syncFolder(j.Path);
    }
    for (const std::string& t : temps) {
        struct stat st;
        if (std::find(kept.begin(), kept.end(), t) == kept.end() && ::lstat(t.c_str(), &st) == 0 &&
            notOurOwn(st).empty() && !inUse(t) && std::remove(t.c_str()) == 0)
            note(removed, t);
    }
    std::string text;
    auto add = [&](const std::string& part) {
        if (!part.empty())
            text += (text.empty() ? "" : "; ") + part;
    };
    if (!done.Restored.empty())
        add("восстановлены прежние файлы " + done.Restored);
    if (!completed.empty())
        add("завершена замена файлов " + completed);
    if (!removed.empty())
        add("удалены файлы " + removed);
    if (!done.Lost.empty())
        add(done.Lost.substr(2));
    if (!done.Kept.empty())
        add(done.Kept.substr(2));
    if (!left.empty())
        add(left.substr(2));
    return text;
}

void CheckReplaceable(const std::string& target)
{
    struct stat st;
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
    // old or new. It is written under a temporary name and renamed into place
    // only once synced, so a journal name never holds a journal cut short.
    // Its suffix names the backups: one that no journal or backup has yet.
    std::string journal, temp;
    int jfd = -1;
    for (int tries = 0; jfd < 0; ++tries) {
        temp = TempFilePattern(files.front().Target);
        jfd = ::mkstemp(temp.data());
        if (jfd < 0)
            cannotWrite(files.front().Target, errno);
        const std::string suffix = temp.substr(temp.size() - 6);
        journal = files.front().Target + std::string(kJournalInfix) + suffix;
        bool taken = fileId(journal).Exists;
        for (const TFileSwap& f : files)
            taken = taken || fileId(f.Target + std::string(kBackupInfix) + suffix).Exists;
        if (taken) {
            ::close(jfd);
            std::remove(temp.c_str());
            jfd = -1;
            if (tries + 1 >= kSuffixTries)
                cannotWrite(files.front().Target, EEXIST);
        }
    }
    const std::string suffix = journal.substr(journal.size() - 6);
    std::vector<TSwapEntry> entries;
    for (const TFileSwap& f : files) {
        TSwapEntry e{f.Target, f.Temp, f.Target + std::string(kBackupInfix) + suffix, fileId(f.Target),
                     fileId(f.Temp)};
        entries.push_back(std::move(e));
    }
    {
        bool ok = writeAllSynced(jfd, journalText(entries));
        int err = errno;
        ::close(jfd);
        if (ok && std::rename(temp.c_str(), journal.c_str()) != 0) {
            ok = false;
            err = errno;
        }
        if (!ok) {
            std::remove(temp.c_str());
            cannotWrite(files.front().Target, err);
        }
        syncFolder(journal);
    }
    step("journal", 0);
    try {
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const TSwapEntry& e = entries[i];
            if (!e.New.Exists)
                cannotWrite(e.Target, ENOENT);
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
        const std::string doubt = doubtful(entries, false);
        if (!doubt.empty())
            throw EMivoError(e.what() + ("; журнал " + journal + " оставлен без изменений: " + doubt));
        const TSwapOutcome r = undoSwap(entries);
        if (r.Lost.empty())
            std::remove(journal.c_str());
        syncFolder(journal);
        throw EMivoError(e.what() + r.Lost + r.Kept);
    }
    syncFolder(journal);
    step("committed", 0);
    dropBackups(entries, true);
    std::remove(journal.c_str());
}

namespace {

std::string ownerName(uid_t uid)
{
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return found->pw_name;
    return "с кодом " + std::to_string(uid);
}

// A lock file this user may not open for writing: an export of another user
// holds it, or left it behind when it was killed.
[[noreturn]] void lockNotOpened(const std::string& file, const std::string& lock, const struct stat& named, int err)
{
    // A holder keeps its lock; one that is gone left it to no one.
    const int fd = ::open(lock.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool held = fd >= 0 && ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    if (fd >= 0)
        ::close(fd);
    if (held)
        throw EMivoError("Файл " + file + " уже записывается другой выгрузкой (файл блокировки " + lock +
                         " пользователя " + ownerName(named.st_uid) + ")");
    throw EMivoError("Не удалось записать файл " + file + ": файл блокировки " + lock + " остался от выгрузки " +
                     "пользователя " + ownerName(named.st_uid) + " и не открывается для записи (" +
                     std::strerror(err) + "). Если в этот файл сейчас никто не выгружает архив, удалите " + lock +
                     " (это может сделать его владелец или администратор) и повторите выгрузку");
}

} // namespace

TFilesLock::TFilesLock(std::vector<std::string> files)
{
    // One order for every writer; a busy file is told by its name.
    std::sort(files.begin(), files.end());
    std::vector<std::pair<std::string, std::string>> locks; // lock file, the file it stands for
    for (const std::string& f : files)
        if (std::none_of(locks.begin(), locks.end(), [&](const auto& l) { return l.first == LockFileName(f); }))
            locks.emplace_back(LockFileName(f), f);
    try {
        for (const auto& lock : locks) {
            const std::string& path = lock.first;
            const std::string& f = lock.second;
            auto strange = [&] {
                throw EMivoError("Не удалось записать файл " + f + ": " + path +
                                 " не является обычным файлом блокировки");
            };
            bool held = false;
            for (int tries = 0; tries < kLockTries && !held; ++tries) {
                // Nothing but a regular file is opened at the name, and no link is followed.
                struct stat named;
                if (::lstat(path.c_str(), &named) == 0 && !S_ISREG(named.st_mode))
                    strange();
                // Open for writing: NFS makes an exclusive flock a write lock, which
                // needs a descriptor that may write.
                const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
                if (fd < 0) {
                    const int err = errno;
                    if (err == ELOOP)
                        strange();
                    if ((err == EACCES || err == EPERM) && ::lstat(path.c_str(), &named) == 0)
                        lockNotOpened(f, path, named, err);
                    cannotWrite(f, err);
                }
                struct stat st;
                if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
                    ::close(fd);
                    strange();
                }
                if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
                    const int err = errno;
                    ::close(fd);
                    if (err == EWOULDBLOCK)
                        throw EMivoError("Файл " + f + " уже записывается другой выгрузкой");
                    cannotWrite(f, err);
                }
                // The holder before removes the file as it lets go: the lock
                // counts only while the name is still this file, and its only name.
                if (::lstat(path.c_str(), &named) == 0 && named.st_dev == st.st_dev && named.st_ino == st.st_ino) {
                    if (named.st_nlink != 1) {
                        ::close(fd);
                        strange();
                    }
                    held_.emplace_back(path, fd);
                    held = true;
                } else {
                    ::close(fd);
                }
            }
            if (!held)
                throw EMivoError("Не удалось записать файл " + f + ": файл блокировки " + path +
                                 " все время заменяется другим");
        }
    } catch (...) {
        release();
        throw;
    }
}

TFilesLock::~TFilesLock() { release(); }

void TFilesLock::release()
{
    for (auto it = held_.rbegin(); it != held_.rend(); ++it) {
        // Only the name that is still this lock.
        struct stat held, named;
        if (::fstat(it->second, &held) == 0 && ::lstat(it->first.c_str(), &named) == 0 &&
            held.st_dev == named.st_dev && held.st_ino == named.st_ino)
            std::remove(it->first.c_str());
        ::close(it->second);
    }
    held_.clear();
}

} // namespace mivo
