#include "storage/uFileReplace.h"

#include "core/mcError.h"

#include <algorithm>
#include <cctype>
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

TFileReplaceResult ReplaceFileContents(const std::string& path, const std::string& temp, std::string_view bytes,
                                       mode_t mode)
{
    TFileReplaceResult r;
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
    if (fd < 0)
        return {TFileReplaceResult::Create, errno};
    // An older temporary file keeps its mode through O_CREAT; set it.
    bool ok = ::fchmod(fd, mode) == 0;
    const char* p = bytes.data();
    std::size_t left = bytes.size();
    while (ok && left > 0) {
        const ssize_t w = ::write(fd, p, left);
        if (w < 0 && errno == EINTR)
            continue;
        ok = w > 0;
        if (ok) {
            p += w;
            left -= static_cast<std::size_t>(w);
        }
    }
    ok = ok && ::fsync(fd) == 0;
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

[[noreturn]] void cannotWrite(const std::string& target, int err)
{
    throw EMivoError("Не удалось записать файл " + target + ": " + std::strerror(err));
}

// Moves the target out of the way under a new name beside it; "" when there is no target.
std::string moveAside(const std::string& target)
{
    struct stat st;
    if (::lstat(target.c_str(), &st) != 0) {
        if (errno == ENOENT)
            return {};
        cannotWrite(target, errno);
    }
    std::string backup = target + std::string(kBackupInfix) + "XXXXXX";
    const int fd = ::mkstemp(backup.data());
    if (fd < 0)
        cannotWrite(target, errno);
    ::close(fd);
    if (std::rename(target.c_str(), backup.c_str()) != 0) {
        const int err = errno;
        std::remove(backup.c_str());
        cannotWrite(target, err);
    }
    return backup;
}

} // namespace

std::string TempFilePattern(const std::string& target) { return target + std::string(kTempInfix) + "XXXXXX"; }

namespace {

struct TLeftover {
    std::string Path;
    std::size_t Target;   // index into the targets
    struct timespec Changed; // the inode's change time: a rename sets it
};

bool earlier(const struct timespec& a, const struct timespec& b)
{
    return a.tv_sec < b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec < b.tv_nsec);
}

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
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool busy = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(fd);
    return busy;
}

} // namespace

std::string RecoverInterruptedSwap(const std::vector<std::string>& targets)
{
    std::vector<TLeftover> temps, backups;
    std::vector<std::string> folders;
    for (const std::string& t : targets) {
        const std::string folder = std::filesystem::path(t).parent_path().string();
        if (std::find(folders.begin(), folders.end(), folder) == folders.end())
            folders.push_back(folder);
    }
    for (const std::string& folder : folders) {
        std::error_code ec;
        std::filesystem::directory_iterator it(folder.empty() ? "." : folder, ec), end;
        for (; !ec && it != end; it.increment(ec)) {
            const std::string name = it->path().filename().string();
            for (std::size_t i = 0; i < targets.size(); ++i) {
                const std::filesystem::path target(targets[i]);
                if (target.parent_path().string() != folder)
                    continue;
                const std::string base = target.filename().string();
                const bool temp = leftoverOf(name, base, kTempInfix);
                if (!temp && !leftoverOf(name, base, kBackupInfix))
                    continue;
                const std::string path = folder.empty() ? name : folder + "/" + name;
                struct stat st;
                if (::lstat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
                    continue;
                (temp ? temps : backups).push_back({path, i, st.st_ctim});
            }
        }
    }
    for (const TLeftover& t : temps)
        if (inUse(t.Path))
            return {};

    bool cutOff = false;
    for (const TLeftover& b : backups) {
        struct stat st;
        if (::lstat(targets[b.Target].c_str(), &st) != 0 && errno == ENOENT)
            cutOff = true;
        for (const TLeftover& t : temps)
            if (!earlier(b.Changed, t.Changed))
                cutOff = true;
    }
    std::string restored, removed;
    auto note = [](std::string& list, const std::string& path) {
        list += (list.empty() ? "" : ", ") + std::filesystem::path(path).filename().string();
    };
    if (cutOff) {
        // The newest backup of each target goes back; the older ones are removed below.
        std::stable_sort(backups.begin(), backups.end(),
                         [](const TLeftover& a, const TLeftover& b) { return earlier(b.Changed, a.Changed); });
        std::vector<char> back(targets.size(), 0);
        for (TLeftover& b : backups) {
            if (back[b.Target])
                continue;
            back[b.Target] = 1;
            if (std::rename(b.Path.c_str(), targets[b.Target].c_str()) == 0) {
                note(restored, targets[b.Target]);
                b.Path.clear();
            }
        }
    }
    for (const std::vector<TLeftover>* list : {&temps, &backups})
        for (const TLeftover& l : *list)
            if (!l.Path.empty() && std::remove(l.Path.c_str()) == 0)
                note(removed, l.Path);
    std::string text;
    if (!restored.empty())
        text = "восстановлены прежние файлы " + restored;
    if (!removed.empty())
        text += (text.empty() ? "" : "; ") + std::string("удалены файлы ") + removed;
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
    for (const TFileSwap& f : files)
        CheckReplaceable(f.Target);
    struct TDone {
        std::string Backup; // the old file, "" when there was none
        bool Placed = false;
    };
    std::vector<TDone> done;
    done.reserve(files.size());
    try {
        for (const TFileSwap& f : files) {
            done.push_back({moveAside(f.Target), false});
            if (std::rename(f.Temp.c_str(), f.Target.c_str()) != 0)
                cannotWrite(f.Target, errno);
            done.back().Placed = true;
        }
    } catch (...) {
        // Back as they were, the last first.
        std::string lost;
        for (std::size_t i = done.size(); i-- > 0;) {
            const std::string& target = files[i].Target;
            const std::string& backup = done[i].Backup;
            if (!backup.empty()) {
                if (std::rename(backup.c_str(), target.c_str()) != 0)
                    lost += "; прежний файл " + target + " сохранен как " + backup;
            } else if (done[i].Placed) {
                std::remove(target.c_str());
            }
        }
        if (lost.empty())
            throw;
        try {
            throw;
        } catch (const std::exception& e) {
            throw EMivoError(e.what() + lost);
        }
    }
    for (const TDone& d : done)
        if (!d.Backup.empty())
            std::remove(d.Backup.c_str());
}

} // namespace mivo
