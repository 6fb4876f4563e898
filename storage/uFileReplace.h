#pragma once
// Replacing a file's contents without ever leaving it half written: the bytes
// go to a temporary file beside it, are synced, and the temporary file is
// renamed over the old one. On any failure the temporary file is removed and
// the old file stays as it was.
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace mivo {

struct TFileReplaceResult {
    enum TStep { Done, Create, Write, Rename };
    TStep step = Done; // the step that failed, Done when all went well
    int err = 0;       // errno of that step
    bool ok() const { return step == Done; }
};

// temp names the temporary file (made or truncated); mode is the new file's.
TFileReplaceResult ReplaceFileContents(const std::string& path, const std::string& temp, std::string_view bytes,
                                       mode_t mode);

// A complete file under a temporary name beside the target it replaces.
struct TFileSwap {
    std::string Temp;
    std::string Target;
};

// Raises EMivoError "Не удалось записать файл <target>: <reason>" when the
// target is a folder: such a target cannot be replaced.
void CheckReplaceable(const std::string& target);

// The mkstemp pattern of a temporary file beside target ("<target>.mivo-tmp.XXXXXX").
std::string TempFilePattern(const std::string& target);

// Puts several files in place, all or none. Every target is checked before
// the first rename; a file replaced stays under a backup name beside it
// ("<target>.mivo-bak.XXXXXX") until every file is in place and is put back
// when one cannot be. On failure raises EMivoError naming the target (and a
// backup that could not be put back); the temporary files are then left to
// the caller.
void ReplaceFilesTogether(const std::vector<TFileSwap>& files);

// Clears up what a process killed while it replaced these targets together
// left beside them: its temporary files (TempFilePattern) and backups.
// When the swap was cut off halfway (a backup beside a missing target, or a
// backup made after a temporary file still there) the newest backup of each
// target is put back over it, so the targets are the old ones together;
// every other backup and every temporary file is removed. Temporary files
// still locked by the process writing them (flock) mean that process lives:
// then nothing is touched. Returns what was done ("" for nothing).
std::string RecoverInterruptedSwap(const std::vector<std::string>& targets);

} // namespace mivo
