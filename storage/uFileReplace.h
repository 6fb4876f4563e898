#pragma once
// Replacing a file's contents without ever leaving it half written: the bytes
// go to a temporary file beside it, are synced, and the temporary file is
// renamed over the old one. On any failure the temporary file is removed and
// the old file stays as it was.
#include <string>
#include <string_view>
#include <sys/types.h>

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

} // namespace mivo
