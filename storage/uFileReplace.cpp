#include "storage/uFileReplace.h"

#include "core/mcError.h"

#include <cerrno>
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
    std::string backup = target + ".bak.XXXXXX";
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
