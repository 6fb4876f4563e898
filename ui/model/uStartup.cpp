/*
 * Builds the version, home-page and log texts and starts and stops the runtime. It also keeps a
 * second running program out of a data folder by holding an exclusive flock on a lock file. A
 * TDataFolderLock keeps its descriptor until it is destroyed or until a later Acquire succeeds.
 */
#include "ui/model/uStartup.h"

#include "calc/uTuneEdit.h"
#include "core/uCoreHelper.h"
#include "core/uUtils.h"
#include "core/sortgrid.h"
#include "storage/uDatabase.h"

#include <cerrno>
#include <cstring>
#include <filesystem>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace mivo {

std::string VersionText()
{
    std::string text = "1.0.";
    // Each single digit is appended with no separator, so the version is "1.0." followed by five
    // digits.
    for (int d : {4, 0, 3, 0, 4})
        text += IntToText(d);
    return text;
}

std::vector<std::string> HomeBannerLines()
{
    return {"Среда исполнения приложений системы усовершенствованного управления технологическими процессами",
            "Mivo VQT Control", std::string(56, '_'), "версия: " + VersionText()};
}

std::string LogLineText(const std::string& text, TDateTime time)
{
    return LabDateTimeText(time) + " | " + OneLineText(text);
}

std::string DayLogName(TDateTime day)
{
    // "dd.MM.yyyy" split at its separator, the parts in reverse order.
    const std::string date = LabDateTimeText(day).substr(0, 10);
    // Assumes the date text begins "dd.MM.yyyy": characters 6–9 are the year, 3–4 the month and
    // 0–1 the day, giving "yyyyMMdd.log".
    return date.substr(6, 4) + date.substr(3, 2) + date.substr(0, 2) + ".log";
}

std::string DayLogFileName(const std::string& exeFolder, TDateTime day)
{
    return exeFolder + "data/logs/" + DayLogName(day);
}

TDataFolderLock::~TDataFolderLock()
{
    if (fd_ >= 0)
        ::close(fd_);
}

bool TDataFolderLock::Acquire(const std::string& folder)
{
    std::error_code ec;
    // The error is ignored here: if the folder could not be made, the open below fails and reports
    // it.
    std::filesystem::create_directories(folder, ec);
    const std::string path = (std::filesystem::path(folder) / DataFolderLockName).string();
    // Not inherited by programs started from this one: the lock is this process's.
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
        error_ = "Не удалось открыть файл блокировки папки данных " + path + ": " + std::strerror(errno);
        return false;
    }
    // LOCK_NB makes a held lock fail at once with EWOULDBLOCK instead of waiting, which is how
    // another running program is told apart from other failures.
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int err = errno;
        ::close(fd);
        error_ = err == EWOULDBLOCK
                     ? "Папка данных " + folder +
                           " уже используется другой запущенной программой Mivo VQT Control. Повторный запуск "
                           "отменён: закройте первую программу или запустите программу с другой папкой данных."
                     : "Не удалось заблокировать папку данных " + folder + ": " + std::strerror(err);
        return false;
    }
    // The previous lock is released only after the new one is held; when a step above fails, the
    // old descriptor stays open.
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = fd;
    error_.clear();
    return true;
}

std::string StartRuntime(const std::string& settingsFolder)
{
    CreateAppRegistry();
    std::string notice = LoadParamTables(settingsFolder);
    // Set only after the tables load returns, so an exception from it leaves the flag unset.
    runtime().runtimeStarted = true;
    return notice;
}

void StopRuntime()
{
    Runtime& rt = runtime();
    for (auto* t : {&rt.VarAttrTable, &rt.VSAttrTable, &rt.ProcAttrTable, &rt.EFAttrTable, &rt.RSAttrTable})
        (*t)->Init();
    FreeTuneEdits();
}

} // namespace mivo
