#pragma once
// Start-up and shut-down of the runtime under the desktop, and the texts of
// the home page and the log.
#include "core/mcCreate.h"

#include <string>
#include <vector>

namespace mivo {

// "1.0." followed by the build digits.
std::string VersionText();
// The four lines of the home page.
std::vector<std::string> HomeBannerLines();
// One line of the log memo: the date-time text, " | ", the text with its
// control characters shown as \xNN (OneLineText), so a record is one line.
std::string LogLineText(const std::string& text, TDateTime time);

// The day's log file: exeFolder + "data/logs/" and the date's parts joined
// year first, with the extension ".log".
std::string DayLogFileName(const std::string& exeFolder, TDateTime day);
// The same file's name alone, "yyyyMMdd.log".
std::string DayLogName(TDateTime day);

// One program per data folder: an exclusive lock on the file
// "mivo-vqt.lock" in the folder, held while the object lives. The system
// drops the lock with the process however it ends, so the folder of a
// program that crashed is free again; the file itself stays.
class TDataFolderLock {
public:
    TDataFolderLock() = default;
    ~TDataFolderLock();
    TDataFolderLock(const TDataFolderLock&) = delete;
    TDataFolderLock& operator=(const TDataFolderLock&) = delete;

    // Takes the folder, making it when missing. False, with Error, when
    // another program holds it or the lock cannot be taken.
    bool Acquire(const std::string& folder);
    const std::string& Error() const { return error_; }

private:
    int fd_ = -1;
    std::string error_;
};

// The registry, the five attribute tables from settingsFolder, then the
// runtime flag. Returns what the person must be told of missing tables
// (LoadParamTables), to be shown once the window can show it.
[[nodiscard]] std::string StartRuntime(const std::string& settingsFolder = "data/settings/");
// The attribute tables, then every pending configuration edit.
void StopRuntime();

} // namespace mivo
