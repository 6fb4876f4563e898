#include "ui/model/uStartup.h"

#include "calc/uTuneEdit.h"
#include "core/uCoreHelper.h"
#include "core/uUtils.h"
#include "core/sortgrid.h"

namespace mivo {

std::string VersionText()
{
    std::string text = "1.0.";
    for (int d : {4, 0, 3, 0, 4})
        text += IntToText(d);
    return text;
}

std::vector<std::string> HomeBannerLines()
{
    return {"Среда исполнения приложений системы усовершенствованного управления технологическими процессами",
            "Mivo VQT Control", std::string(56, '_'), "версия: " + VersionText()};
}

std::string LogLineText(const std::string& text, TDateTime time) { return LabDateTimeText(time) + " | " + text; }

std::string DayLogName(TDateTime day)
{
    // "dd.MM.yyyy" split at its separator, the parts in reverse order.
    const std::string date = LabDateTimeText(day).substr(0, 10);
    return date.substr(6, 4) + date.substr(3, 2) + date.substr(0, 2) + ".log";
}

std::string DayLogFileName(const std::string& exeFolder, TDateTime day)
{
    return exeFolder + "data/logs/" + DayLogName(day);
}

void StartRuntime(const std::string& settingsFolder)
{
    CreateAppRegistry();
    LoadParamTables(settingsFolder);
    runtime().runtimeStarted = true;
}

void StopRuntime()
{
    Runtime& rt = runtime();
    for (auto* t : {&rt.VarAttrTable, &rt.VSAttrTable, &rt.ProcAttrTable, &rt.EFAttrTable, &rt.RSAttrTable})
        (*t)->Init();
    FreeTuneEdits();
}

} // namespace mivo
