#include "storage/uFileReplace.h"

#include <cerrno>
#include <cstdio>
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

} // namespace mivo
