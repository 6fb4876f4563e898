#pragma once
// Replacing a file's contents without ever leaving it half written: the bytes
// go to a temporary file beside it, are synced, and the temporary file is
// renamed over the old one. On any failure the temporary file is removed and
// the old file stays as it was.
#include <functional>
#include <string>
#include <utility>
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
// the first rename. A journal beside the first target
// ("<target>.mivo-jnl.XXXXXX", written and synced under a temporary name of
// that target and renamed into place before the first rename, so that a
// journal cut short is only ever a temporary file) names each target, its
// temporary file and its backup ("<target>.mivo-bak.XXXXXX", with the
// journal's six characters, which no file has yet) with the identity
// (device, inode, size and modification time) of the old file and of the new
// one; the old files stay under their backup names until every new one is in
// place. A failure puts the old files back and raises EMivoError naming the
// target (and a backup that could not be put back, or files it can no
// longer tell, whose journal then stays for the next clear-up); the
// temporary files not placed are left to the caller.
void ReplaceFilesTogether(const std::vector<TFileSwap>& files);

// Clears up what a process killed while it replaced some of these targets
// together left beside them. Only a journal named after one of the targets
// is read, and only one that is a regular file of the program's user that
// no one else may write; it is obeyed only when every file it names is one
// of the targets, with the temporary and backup names a swap makes beside
// it. Any other journal is left as it is and told once. A swap that had put
// every new file in place is completed (its backups removed), any other is
// undone (each backup that holds the old file goes back over its target, a
// new file where there was none is removed), so the targets are wholly old
// or wholly new. A file is taken for the old or the new one only by its
// inode, size and modification time (not its device, which a remount may
// change), so a file put at a target name since is never replaced or removed
// (the old one then stays under its backup name). A swap that would have to
// move a file it cannot tell so (anything but the old file at a backup name,
// or a target with the old or new file's size and time on another inode, as
// after a copy of the folder) is neither undone nor finished: its journal and
// files stay, and the text names them and the backups. A swap whose targets
// all have the new files' size and time and whose backups are gone is
// finished. The temporary files of the targets are removed unless another
// process holds them locked (flock) or a journal left in doubt names them. A
// backup that no obeyed journal names is left alone. Call it while holding
// the targets' TFilesLock. Returns what was done ("" for nothing).
std::string RecoverInterruptedSwap(const std::vector<std::string>& targets);

// The lock file that stands for file: a name of fixed length in its folder
// (".mivo-lock." and a hash of the file's name), so that any name that takes
// a temporary file takes a lock too.
std::string LockFileName(const std::string& file);

// The right to write a set of files, exclusive between processes and
// between objects of one process: a locked file (LockFileName) beside each,
// opened for writing (NFS locks it so), removed when the object goes. Raises EMivoError "Файл <file> уже
// записывается другой выгрузкой" when another writer holds one of them, or
// "Не удалось записать файл <file>: <reason>" when its lock cannot be made,
// also when a link or anything but a regular file lies at the lock's name
// (which is never followed) or the name keeps changing under it.
class TFilesLock {
public:
    explicit TFilesLock(std::vector<std::string> files);
    ~TFilesLock();
    TFilesLock(const TFilesLock&) = delete;
    TFilesLock& operator=(const TFilesLock&) = delete;

private:
    void release();
    std::vector<std::pair<std::string, int>> held_; // lock file, descriptor
};

// A test's window into ReplaceFilesTogether: called after each of its steps
// ("journal", "aside", "placed", "committed", "removed") with the file's
// index (0 for the steps of the whole set); unset in the program.
std::function<void(const char* step, std::size_t file)>& FileSwapStepHook();

} // namespace mivo
