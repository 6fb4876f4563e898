#include "ui/model/uPageModel.h"

#include "calc/mcTune.h"
#include "calc/uETF.h"
#include "calc/uExpr.h"
#include "calc/uRule.h"
#include "calc/uTuneEdit.h"
#include "core/mcApp.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uCoreHelper.h"
#include "core/uUtils.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"
#include "storage/uConstComponentAttr.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <span>

namespace mivo::pages {

// ---- Words, lists and cell texts ----

std::string ValueWordText(const std::string& text)
{
    static const std::pair<const char*, const char*> words[] = {
        {"false", "ложь"},
        {"true", "истина"},
        {"active", "Активно"},
        {"inactive", "Неактивно"},
        {"standby", "Наблюдение"},
        {"simulation", "Симуляция"},
        {"undefined", "Неопределено"},
        {"none", ""},
        {"verified", "Проверено"},
        {"accepted", "Принято"},
        {"rejected", "Отклонено"},
        {"validationfail", "Не пройдена валидация"},
        {"ignore", "Игнорировать"},
        {"shedmv", "Отключить переменную"},
        {"shedos", "Отключить набор переменных"},
        {"shedcontroller", "Отключить процессор"},
    };
    const std::string key = asciiLower(text);
    for (const auto& [k, shown] : words)
        if (key == k)
            return shown;
    return text;
}

std::vector<std::string> ValueListOf(const std::string& key)
{
    const std::string k = asciiLower(key);
    if (k == "labmode")
        return {LabModeText(false), LabModeText(true)};
    if (k == "calibrationstatus")
        return {CalibrationStatusText(0), CalibrationStatusText(1), CalibrationStatusText(2)};
    if (k == "outputerroraction")
        return {OutputErrorActionText(0), OutputErrorActionText(1), OutputErrorActionText(2),
                OutputErrorActionText(3)};
    if (k == "servicemode")
        return {ServiceModeText(false), ServiceModeText(true)};
    if (k == "actmode" || k == "reqmode")
        return {ModeText(0), ModeText(1)};
    if (k == "yesno" || k == "movecontrol")
        return {"Да", "Нет"};
    if (k == "optimizationdirect")
        return {OptimizationDirectText(0), OptimizationDirectText(1), OptimizationDirectText(2),
                OptimizationDirectText(3), OptimizationDirectText(4)};
    return {""};
}

std::uint8_t ParseYesNoCell(const std::string& text)
{
    const std::string k = asciiLower(text);
    if (text == "Да" || k == "yes")
        return 1;
    if (text == "Нет" || k == "no")
        return 0;
    return 255;
}

bool ParseCellNumber(const std::string& text, double& x)
{
    double v = 0.0;
    if (!TryTextToNumber(text, v) || !std::isfinite(v))
        return false;
    x = v;
    return true;
}

std::string LinkStateText(std::uint8_t status, const std::string& value)
{
    switch (status) {
    case 0: return value;
    case 1: return "BQ (" + value + ")";
    case 2: return "NW (" + value + ")";
    default: return "-";
    }
}

std::string CountdownText(long long seconds) { return "Осталось " + std::to_string(seconds) + " с."; }

std::string DisplayNumberText(const std::string& text)
{
    if (text.size() >= 2 && text.front() == '(' && text.back() == ')')
        return "(" + DisplayNumberText(text.substr(1, text.size() - 2)) + ")";
    // A whole number keeps its digits: a counter of 12345 is not "1.235E4".
    if (text.find_first_of(".,eE") == std::string::npos)
        return text;
    double x = 0.0;
    if (!TryTextToNumber(text, x))
        return text;
    return FloatToText(x);
}

TNumberKind VarKeyKind(const std::string& key)
{
    const std::string k = asciiLower(key);
    // Keys the variable reads as whole numbers, whatever the table says.
    for (const char* i : {"order", "eventtype", "priority", "prioritycv", "timefilter", "signalsimtype"})
        if (k == i)
            return TNumberKind::Integer;
    if (k == "averagetime")
        return TNumberKind::UnsignedInteger;
    // The variable keeps the magnitude of these.
    if (k == "maxmoveup" || k == "maxmovedown" || k == "minmove")
        return TNumberKind::UnsignedReal;
    const TAttrRecordVar* rec = FindVarAttr(key);
    if (rec && rec->ValueType == avtInteger)
        return TNumberKind::Integer;
    if (rec && rec->ValueType == avtFloat)
        return TNumberKind::Real;
    return TNumberKind::Text;
}

std::string EntryRefusal(const TVar& v, const std::string& key, double x)
{
    // Each limit key: its name as shown, and the bounds its setter keeps it within.
    struct Bound {
        const char* Name;
        double Value;
        bool Upper; // x may not exceed it; otherwise x may not fall below it
    };
    struct Limit {
        const char* Key;
        const char* Name;
        std::vector<Bound> Bounds;
    };
    // The pairs the setters keep in order come first, then the bounds they
    // clamp a value to (ControlL and ControlH to the limits, ControlMin and
    // ControlMax through them), then the ranges of the other setters.
    const Limit limits[] = {
        {"validll", "ValidLL", {{"ValidHL", v.validhl, true}}},
        {"validhl", "ValidHL", {{"ValidLL", v.validll, false}}},
        {"limitmin", "LimitMin", {{"LimitMax", v.limitmax, true}}},
        {"limitmax", "LimitMax", {{"LimitMin", v.limitmin, false}}},
        {"controlmin", "ControlMin", {{"ControlMax", v.controlmax, true}, {"LimitMin", v.limitmin, false}}},
        {"controlmax", "ControlMax", {{"ControlMin", v.controlmin, false}, {"LimitMax", v.limitmax, true}}},
        {"controll", "LL (ControlL)", {{"HL (ControlH)", v.controlh, true}, {"LimitMin", v.limitmin, false}}},
        {"controlh", "HL (ControlH)", {{"LL (ControlL)", v.controll, false}, {"LimitMax", v.limitmax, true}}},
        {"deviationlow", "deviationLow", {{"ValidLL", v.validll, false}, {"deviationHi", v.deviationhi, true}}},
        {"deviationhi", "deviationHi", {{"ValidHL", v.validhl, true}, {"deviationLow", v.deviationlow, false}}},
        {"lablolimit", "LabLoLimit", {{"LabHiLimit", v.labhilimit, true}}},
        {"labhilimit", "LabHiLimit", {{"LabLoLimit", v.lablolimit, false}}},
        {"ssedge", "SSedge", {{"", 0, false}, {"", 1, true}}},
        {"averagetime", "averageTime", {{"", 1, false}}},
    };
    const std::string k = asciiLower(key);
    const TAttrRecordVar* rec = FindVarAttr(key);
    std::string name = rec ? std::string(rec->Name) : key;
    for (const Limit& l : limits)
        if (k == l.Key)
            name = l.Name;
    if (std::string why = KindRefusal(VarKeyKind(key), name, x); !why.empty())
        return why;
    // A NaN passes the setters' tests, and so it passes here.
    for (const Limit& l : limits)
        if (k == l.Key)
            for (const Bound& b : l.Bounds)
                if (b.Upper ? x > b.Value : x < b.Value)
                    return BoundRefusal(name, x, b.Upper, b.Name, b.Value);
    // A move limit below a minimum move that is not zero is raised to it,
    // and a minimum move raises the move limits below it: both as the
    // dynamics dialog refuses them.
    // Only the typed value is judged; the other move limit stands as it is.
    const double any = std::numeric_limits<double>::infinity();
    if (k == "maxmoveup")
        return MoveLimitsRefusal(x, any, v.minmove, false);
    if (k == "maxmovedown")
        return MoveLimitsRefusal(any, x, v.minmove, false);
    if (k == "minmove")
        return MoveLimitsRefusal(v.maxmoveup, v.maxmovedown, x, true);
    return {};
}

// ---- Requested-mode combo ----

TReqModeItems ReqModeItems(const TMivoComponent& c, bool standbyAllowed)
{
    TReqModeItems r;
    r.Items.push_back("Неактивно");
    if (standbyAllowed) {
        r.Items.push_back("Наблюдение");
        bool active = c.ActMode != cmInactive;
        if (c.ComponentType == ctProc) {
            const TApp* app = static_cast<const TProc&>(c).GetApp();
            active = active && app && app->ActMode == cmActive;
        }
        if (active)
            r.Items.push_back("Активно");
    } else {
        r.Items.push_back("Активно");
    }
    int index = -1;
    if (c.ReqMode == cmInactive)
        index = 0;
    else if (c.ReqMode == cmStandby)
        index = 1;
    else if (c.ReqMode == cmActive)
        index = standbyAllowed ? 2 : 1;
    r.Index = index < static_cast<int>(r.Items.size()) ? index : -1;
    return r;
}

bool ApplyReqModeItem(TMivoComponent& c, bool standbyAllowed, int index)
{
    TComponentMode mode;
    if (standbyAllowed && index >= 0 && index <= 2)
        mode = index == 0 ? cmInactive : index == 1 ? cmStandby : cmActive;
    else if (!standbyAllowed && index >= 0 && index <= 1)
        mode = index == 0 ? cmInactive : cmActive;
    else
        return false;
    if (mode == c.ReqMode)
        return false;
    c.SetReqMode(mode);
    return true;
}

// ---- Variable-set grids ----

namespace {

const std::vector<std::string> kMVTuning = {"Имя",
                                            "Описание",
                                            "Макс. шаг вверх (MaxMoveUp)",
                                            "Макс. шаг вниз (MaxMoveDown)",
                                            "Ограничить по мин. шагу (MoveControl)",
                                            "Мин. шаг (MinMove)",
                                            "Приоритет MV (Priority)"};
const std::vector<std::string> kCVTuning = {"Имя", "Описание", "Время усреднения (AverageTime)",
                                            "Скорость изменения", "Приоритет CV (PriorityCV)"};
const std::vector<std::string> kTail = {"Ед.Изм", "Статус", "Активный режим", "Запрашиваемый режим",
                                        "Статичное состояние", "Значимость"};

std::vector<std::string> join(std::vector<std::string> head, const std::vector<std::string>& tail)
{
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
}

bool isMV(TVSGrid g) { return g == TVSGrid::ControlMV || g == TVSGrid::CalcMV; }
bool isCV(TVSGrid g) { return g == TVSGrid::ControlCV || g == TVSGrid::CalcCV; }

std::int32_t varIndex(const TVar& v)
{
    const TProc* p = v.GetProc();
    return p ? p->ChildIndex(v) : -1;
}

std::string essentialText(const TVarSet& vs, const TVar& v) { return YesNoText(vs.IsEssential(varIndex(v)) ? 1 : 0); }

std::string ssText(const TVar& v) { return ValueWordText(v.ssdetected ? "true" : "false"); }

} // namespace

std::vector<std::string> VSGridHeadings(TVSGrid grid, bool tuning)
{
    switch (grid) {
    case TVSGrid::ControlMV:
        if (tuning)
            return kMVTuning;
        return join({"Имя", "Описание", "Задание регулятора (ProcValue)", "Установившееся значение (SSvalue)",
                     "Шаг (Move)", "LL (ControlL)", "HL (ControlH)"},
                    kTail);
    case TVSGrid::CalcMV:
        if (tuning)
            return kMVTuning;
        return join({"Имя", "Описание", "Выходное значение (CalcValue)", "Установившееся значение (SSValue)",
                     "Шаг (Move)", "LL (ControlL)", "HL (ControlH)"},
                    kTail);
    case TVSGrid::ControlCV:
        if (tuning)
            return kCVTuning;
        return join({"Имя", "Описание", "Текущее значение (ProcValue)", "Установившееся значение (SSvalue)",
                     "LL (ControlL)", "Уставка (SV)", "HL (ControlH)"},
                    kTail);
    case TVSGrid::CalcCV:
        if (tuning)
            return kCVTuning;
        return join({"Имя", "Описание", "Расчетное значение (CorrValue)", "Установившееся значение (SSvalue)",
                     "LL (ControlL)", "Уставка (SV)", "HL (ControlH)"},
                    kTail);
    case TVSGrid::CalcDV:
        if (tuning)
            return {"Имя", "Описание", "Ед.Изм."};
        return {"Имя",     "Описание",       "Измеренное значение (ProcValue)", "Смещение (Innovation)",
                "Ед.Изм.", "Статус",         "Активный режим",                  "Запрашиваемый режим",
                "Значимость"};
    case TVSGrid::CalcNone:
        if (tuning)
            return {"Имя", "Описание", "Ед.Изм"};
        return {"Имя",
                "Описание",
                "Прогнозируемое значение (PredictionValue)",
                "Установившееся значение (SSvalue)",
                "Измеренное значение (ProcValue)",
                "Ед.Изм.",
                "Статус",
                "Активный режим",
                "Запрашиваемый режим",
                "Статичное состояние",
                "Значимость"};
    case TVSGrid::UVIn:
    case TVSGrid::UVOut:
        return {"Имя", "Описание", "Значение", "LL", "Уставка", "HL", "Ед.Изм.", "Статус"};
    }
    return {};
}

std::vector<TVar*> VSGridRows(const TVarSet& vs, TVSGrid grid)
{
    const IntVector* list = nullptr;
    std::int32_t n = 0;
    if (isMV(grid)) {
        list = &vs.MVList;
        n = vs.mvn;
    } else if (isCV(grid)) {
        list = &vs.CVList;
        n = vs.cvn;
    } else if (grid == TVSGrid::CalcDV) {
        list = &vs.DVList;
        n = vs.dvn;
    } else if (grid == TVSGrid::CalcNone) {
        list = &vs.POVList;
        n = vs.povn;
    } else {
        list = &vs.UVList;
        n = vs.uvn;
    }
    std::vector<TVar*> rows;
    const TProc* proc = vs.GetProc();
    if (!proc)
        return rows;
    for (std::int32_t k = 1; k <= n && k <= VectorHigh; ++k) {
        const std::int32_t index = (*list)[static_cast<std::size_t>(k)];
        if (index < 0 || index >= proc->GetVarCount())
            continue;
        TVar& v = proc->VarAt(index);
        if (grid == TVSGrid::ControlCV && v.hidden)
            continue;
        if (grid == TVSGrid::UVIn && v.io != 4 && v.io != 0)
            continue;
        if (grid == TVSGrid::UVOut && v.io != 5)
            continue;
        rows.push_back(&v);
    }
    return rows;
}

std::vector<std::string> VSGridRowTexts(const TVarSet& vs, TVar& v, TVSGrid grid, bool tuning)
{
    const auto F = [](double x) { return FloatToText(x); };
    std::vector<std::string> r = {v.Name, v.Comment};
    const std::vector<std::string> tail = {v.unitstr,           v.StatusText(), ModeText(v.ActMode),
                                           ModeText(v.ReqMode), ssText(v),      essentialText(vs, v)};
    auto add = [&r](std::initializer_list<std::string> xs) { r.insert(r.end(), xs); };
    switch (grid) {
    case TVSGrid::ControlMV:
    case TVSGrid::CalcMV:
        if (tuning) {
            add({F(v.maxmoveup), F(v.maxmovedown), YesNoText(v.movecontrol ? 1 : 0), F(v.minmove),
                 IntToText(v.priority)});
        } else {
            add({F(grid == TVSGrid::ControlMV ? v.procvalue : v.calcvalue), F(v.ssvalue), F(v.move), F(v.controll),
                 F(v.controlh)});
            r.insert(r.end(), tail.begin(), tail.end());
        }
        break;
    case TVSGrid::ControlCV:
    case TVSGrid::CalcCV:
        if (tuning) {
            add({F(v.averagetime), F(v.procvalue - v.oldvalue), IntToText(v.prioritycv)});
        } else {
            add({F(grid == TVSGrid::ControlCV ? v.procvalue : v.corrvalue), F(v.ssvalue), F(v.controll), F(v.sv),
                 F(v.controlh)});
            r.insert(r.end(), tail.begin(), tail.end());
        }
        break;
    case TVSGrid::CalcDV:
        if (tuning)
            add({v.unitstr});
        else
            add({F(v.procvalue), F(v.innovation), v.unitstr, v.StatusText(), ModeText(v.ActMode), ModeText(v.ReqMode),
                 essentialText(vs, v)});
        break;
    case TVSGrid::CalcNone:
        if (tuning)
            add({v.unitstr});
        else
            add({F(v.predictionvalue), F(v.ssvalue), F(v.procvalue), v.unitstr, v.StatusText(), ModeText(v.ActMode),
                 ModeText(v.ReqMode), ssText(v), essentialText(vs, v)});
        break;
    case TVSGrid::UVIn:
    case TVSGrid::UVOut:
        add({F(v.procvalue), F(v.controll), F(v.sv), F(v.controlh), v.unitstr, v.StatusText()});
        break;
    }
    return r;
}

int VSComboKind(TVSGrid grid, int col)
{
    if (isMV(grid))
        return col == 10 ? 0 : col == 12 ? 1 : col == 4 ? 2 : -1;
    if (isCV(grid))
        return col == 10 ? 0 : col == 12 ? 1 : -1;
    if (grid == TVSGrid::CalcDV)
        return col == 7 ? 0 : col == 8 ? 1 : -1;
    if (grid == TVSGrid::CalcNone)
        return col == 8 ? 0 : col == 10 ? 1 : -1;
    return -1;
}

std::vector<int> VSEditColumns(TVSGrid grid)
{
    if (isMV(grid))
        return {2, 3, 5, 6};
    if (isCV(grid))
        return {2, 4, 5, 6};
    if (grid == TVSGrid::UVIn)
        return {2, 3, 4, 5};
    // The "None" grid's edits would change only its text: no editor.
    return {};
}

bool VSEditAllowed(TVSGrid grid, bool tuning, int col, const TVar& v)
{
    if (isMV(grid))
        return tuning ? (col == 2 || col == 3 || col == 5 || col == 6) : (col == 5 || col == 6);
    if (isCV(grid)) {
        if (tuning)
            return col == 2 || col == 4;
        if (col == 4 || col == 6)
            return v.optimizationdirect == 3;
        if (col == 5)
            return v.optimizationdirect == 4;
        return false;
    }
    if (grid == TVSGrid::UVIn)
        return col >= 2 && col <= 5;
    return false;
}

std::string VSEditKey(TVSGrid grid, bool tuning, int col)
{
    if (isMV(grid)) {
        if (!tuning)
            return col == 5 ? "controll" : col == 6 ? "controlh" : "";
        return col == 2 ? "maxmoveup" : col == 3 ? "maxmovedown" : col == 5 ? "minmove" : col == 6 ? "priority" : "";
    }
    if (isCV(grid)) {
        if (tuning)
            return col == 2 ? "averagetime" : col == 4 ? "prioritycv" : "";
        return col == 4 ? "controll" : col == 5 ? "sv" : col == 6 ? "controlh" : "";
    }
    if (grid == TVSGrid::UVIn)
        return col == 2 ? "procvalue" : col == 3 ? "controll" : col == 4 ? "sv" : col == 5 ? "controlh" : "";
    return "";
}

TNumberKind VSEditKind(TVSGrid grid, bool tuning, int col) { return VarKeyKind(VSEditKey(grid, tuning, col)); }

bool VSWriteEdit(TVSGrid grid, bool tuning, int col, TVar& v, const std::string& text, std::string& shown,
                 std::string* refusal)
{
    const std::string key = VSEditKey(grid, tuning, col);
    if (key.empty() || !VSEditAllowed(grid, tuning, col, v))
        return false;
    double x = 0.0;
    std::string why = ParseCellNumber(text, x) ? EntryRefusal(v, key, x) : NotNumberRefusal(text);
    if (!why.empty()) {
        if (refusal)
            *refusal = why;
        return false;
    }
    // The limits, the move limits and the averaging time through the
    // variable's setters; the checks above make them store x as typed.
    const std::pair<const char*, void (TVar::*)(double)> setters[] = {
        {"controll", &TVar::SetControlL},     {"controlh", &TVar::SetControlH},
        {"maxmoveup", &TVar::SetMaxMoveUp},   {"maxmovedown", &TVar::SetMaxMoveDown},
        {"minmove", &TVar::SetMinMove},       {"averagetime", &TVar::SetAverageTime},
    };
    for (const auto& [k, set] : setters)
        if (key == k)
            (v.*set)(x);
    if (key == "priority" || key == "prioritycv") {
        std::int32_t& p = key == "priority" ? v.priority : v.prioritycv;
        p = static_cast<std::int32_t>(x);
        shown = IntToText(p);
        return true;
    }
    // Stored directly.
    if (key == "sv")
        v.sv = x;
    else if (key == "procvalue")
        v.procvalue = x;
    shown = FloatToText(v.GetAttrFloat(key));
    return true;
}

bool VSChooseItem(TVarSet& vs, TVar& v, int kind, bool tuning, const std::string& item)
{
    if (kind == 0) {
        const std::uint8_t mode = ParseMode(item);
        if (mode == 255)
            return false;
        if (mode != v.ReqMode)
            v.SetReqMode(mode);
        return true;
    }
    if (kind == 1) {
        const std::uint8_t yes = ParseYesNoCell(item);
        if (yes == 255)
            return false;
        const std::int32_t index = varIndex(v);
        if ((yes == 1) != vs.IsEssential(index))
            vs.SetEssential(index, yes == 1);
        return true;
    }
    if (kind == 2 && tuning)
        v.movecontrol = IsYesText(item);
    return true;
}

std::vector<int> CVGreyColumns(const TVar& v)
{
    if (v.optimizationdirect == 3)
        return {5};
    if (v.optimizationdirect == 4)
        return {4, 6};
    return {4, 5, 6};
}

// ---- Variable page ----

std::vector<TPVRow> PVCategoryRows(const int* list, std::size_t count, const TVar& v)
{
    std::vector<TPVRow> rows;
    for (int row : PVGridRows(std::span<const int>(list, count), v.role)) {
        const TAttrTexts& t = VarAttrTexts[static_cast<std::size_t>(row - 1)];
        TPVRow r;
        r.Key = std::string(t[0]);
        r.Caption = std::string(t[1]);
        if (t[4] == "a") {
            const std::string_view kind = t[3];
            if (kind == "s" || kind == "i" || kind == "r")
                r.Editor = 1;
            else if (kind == "b" || kind == "c")
                r.Editor = 2;
        }
        rows.push_back(std::move(r));
    }
    return rows;
}

std::string PVValueText(TVar& v, const std::string& key)
{
    if (asciiLower(key) == "eventtype")
        return v.GetEventText();
    return ValueWordText(v.GetAttrText(key));
}

std::string PVListValue(const std::string& key, const std::string& item)
{
    const std::string k = asciiLower(key);
    if (k == "movecontrol" || k == "yesno") {
        const std::uint8_t yes = ParseYesNoCell(item);
        if (yes != 255)
            return yes ? "1" : "0";
    }
    return item;
}

int CategoryPanelHeight(int columnHeight, int visiblePanels)
{
    if (visiblePanels <= 0)
        return 0;
    return std::max(300, (columnHeight - 10) / visiblePanels);
}

// ---- Formula page ----

TVar* EFOutputVar(const TEF& ef)
{
    const TProc* proc = ef.GetProc();
    TMivoComponent* c = proc ? proc->ComponentByOrder(ef.outputorder) : nullptr;
    return c && c->ComponentType == ctVar ? static_cast<TVar*>(c) : nullptr;
}

TVar* EFInputVar(const TEF& ef, int slot)
{
    const TProc* proc = ef.GetProc();
    if (!proc || slot < 1 || slot > VectorHigh)
        return nullptr;
    TMivoComponent* c = proc->ComponentByOrder(ef.pvorder[static_cast<std::size_t>(slot)]);
    return c && c->ComponentType == ctVar ? static_cast<TVar*>(c) : nullptr;
}

TLabCheck CheckLabEntry(TEF& ef, const std::string& timeText, const std::string& valueText, std::string& message)
{
    TDateTime t = 0.0;
    if (!TryLabTextToDateTime(timeText, t)) {
        message = "Укажите корректное время в формате dd.MM.yyyy HH:mm:ss!";
        return TLabCheck::BadTime;
    }
    double x = 0.0;
    if (!ParseCellNumber(valueText, x)) {
        message = "Введите корректное значение!";
        return TLabCheck::BadValue;
    }
    message.clear();
    TVar* out = EFOutputVar(ef);
    if (!out || out->io != vioLab)
        return TLabCheck::NotLab;
    out->labvalue = x;
    out->labtime = CutUtf8(timeText, ShortStrMax);
    out->labupdaterequest = 1;
    return TEFHelper::ValidateLabValue(ef) ? TLabCheck::Passed : TLabCheck::Refused;
}

void AcceptLabEntry(TEF& ef)
{
    TVar* out = EFOutputVar(ef);
    if (!out || out->io != vioLab)
        return;
    out->labupdaterequest = 2;
    TEFHelper::LoadLabBias(ef);
}

void RejectLabEntry(TEF& ef)
{
    TVar* out = EFOutputVar(ef);
    if (!out || out->io != vioLab)
        return;
    out->labupdaterequest = 3;
    TEFHelper::RestoreLabValue(ef);
}

std::string LabStatusText(const TVar& out)
{
    if (out.labupdaterequest == 0)
        return {};
    const std::uint8_t tens = static_cast<std::uint8_t>(out.labupdatestatus / 10 * 10);
    std::string text = ValueWordText(LabUpdateStatusText(tens));
    if (tens == 40)
        text += ": " + LabValidationStatusText(out.labvalidationstatus);
    return text;
}

bool WriteEFCoefficient(TEF& ef, int row, const std::string& text)
{
    if (ef.EFtyp == 2)
        return false;
    double x = 0.0;
    if (!ParseCellNumber(text, x))
        return false;
    const int n = ef.SlotCount();
    if (row >= 1 && row <= n) {
        if (EFInputVar(ef, row)) {
            ef.k[static_cast<std::size_t>(row)] = x;
            // The free term follows only to keep an output this run computed;
            // a formula that never ran keeps the one it was given.
            if (ef.OutputComputed)
                TEFHelper::RecalcBias(ef);
        }
        return true;
    }
    if (row == n + 1) {
        ef.c = x;
        return true;
    }
    return false;
}

// ---- Configuration page ----

TTuneColors TuneColorsOf(const std::array<std::uint32_t, 16>& m)
{
    TTuneColors c;
    std::uint32_t* slots[] = {&c.CV, &c.DV, &c.MV, &c.Other, &c.State1, &c.State2, &c.Priority};
    for (std::size_t i = 0; i < 7; ++i)
        if (m[i] != 0)
            *slots[i] = m[i];
    return c;
}

namespace {

std::string num10(double x)
{
    char buf[64];
    const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::general, 10);
    std::string s(buf, res.ptr);
    for (char& ch : s)
        if (ch == '.')
            ch = LocalFormat.DecimalSeparator;
    return s;
}

std::uint32_t roleColor(const TVar* v, const TTuneColors& c)
{
    if (!v)
        return kWhite;
    switch (v->role) {
    case vrCV: return c.CV;
    case vrDV: return c.DV;
    case vrMV: return c.MV;
    case vrPOV:
    case vrUV: return c.Other;
    default: return kWhite;
    }
}

TVar* varAt(const TProc* proc, std::int32_t index)
{
    return proc && index >= 0 && index < proc->GetVarCount() ? &proc->VarAt(index) : nullptr;
}

} // namespace

std::string TuneCellText(const TETF& cell, const std::string& in, const std::string& out)
{
    std::string body;
    switch (cell.ETFtyp) {
    case etfLinear: body = "Gain;K = " + num10(cell.k) + ";a = " + num10(cell.c) + ";"; break;
    case etfTF:
        body = "W(s);";
        body += cell.KFunction ? std::string("K = F(x);") : "K = " + num10(cell.k) + ";";
        body += "tau = " + num10(cell.timeDelay) + ";c = " + num10(cell.c) + ";NUM = " + cell.num +
                ";DENUM = " + cell.denum + ";";
        break;
    case etfEqual: body = "=;"; break;
    case etfFunction: body = "Y=" + (cell.Expr ? cell.Expr->Source : std::string()) + ";"; break;
    default: break;
    }
    return "[" + in + " -> " + out + "];" + body;
}

bool TuneEditChanged(const TTune& tune)
{
    const std::int32_t i = IndexOfTuneEdit(tune);
    return i >= 0 && runtime().TuneEdits[static_cast<std::size_t>(i)]->Changed;
}

TTuneCellTarget TuneCellTarget(TTune& tune, int row, int col)
{
    TTuneCellTarget t;
    const int n = std::clamp(tune.HVN, 0, VectorHigh);
    const int m = std::clamp(tune.VVN, 0, VectorHigh);
    const TProc* proc = tune.GetProc();
    const auto input = [&](int i) { return varAt(proc, tune.HVID[static_cast<std::size_t>(i)]); };
    const auto output = [&](int j) { return varAt(proc, tune.VVID[static_cast<std::size_t>(j)]); };
    const bool inRow = row >= 1 && row <= n;
    const bool inCol = col >= 1 && col <= m;
    if (inRow && col == m + 1) {
        t = {TTuneTarget::InputPriority, row, 0, input(row)};
    } else if (row == n + 1 && inCol) {
        t = {TTuneTarget::OutputPriority, col, 0, output(col)};
    } else if (inRow && col == 0) {
        t = {TTuneTarget::InputDynamics, row, 0, input(row)};
    } else if (row == 0 && inCol) {
        t = {TTuneTarget::OutputDynamics, col, 0, output(col)};
    } else if (inRow && inCol) {
        // Only a cell with a model, as the grid shows it.
        const TTune& shown = TuneEditChanged(tune) ? GetTuneEditCopy(tune) : tune;
        if (shown.Cells[static_cast<std::size_t>(row)][static_cast<std::size_t>(col)])
            t = {TTuneTarget::Model, row, col, nullptr};
    }
    // Priorities and dynamics belong to a variable.
    if (t.Kind != TTuneTarget::Model && !t.Var)
        t.Kind = TTuneTarget::None;
    return t;
}

bool TuneDynamicsDiffer(const TTune& live, const TTune& copy, const TTuneCellTarget& target)
{
    const auto k = static_cast<std::size_t>(target.Index);
    if (target.Kind == TTuneTarget::InputDynamics)
        return live.T[k] != copy.T[k];
    if (target.Kind == TTuneTarget::OutputDynamics)
        return live.K0[k] != copy.K0[k] || live.KK[k] != copy.KK[k] || live.IRegulatorOn != copy.IRegulatorOn;
    return false;
}

TTuneGrid BuildTuneGrid(TTune& tune, const TTuneColors& colors)
{
    TTuneGrid g;
    const int n = std::clamp(tune.HVN, 0, VectorHigh);
    const int m = std::clamp(tune.VVN, 0, VectorHigh);
    g.Rows = n + 2;
    g.Cols = m + 2;
    g.Text.assign(static_cast<std::size_t>(g.Rows), std::vector<std::string>(static_cast<std::size_t>(g.Cols)));
    g.Colors.assign(static_cast<std::size_t>(g.Rows),
                    std::vector<std::uint32_t>(static_cast<std::size_t>(g.Cols), kWhite));
    g.RowVars.assign(static_cast<std::size_t>(g.Rows), nullptr);
    g.ColVars.assign(static_cast<std::size_t>(g.Cols), nullptr);
    g.Changed = TuneEditChanged(tune);
    TTune& shown = g.Changed ? GetTuneEditCopy(tune) : tune;
    const TProc* proc = tune.GetProc();
    g.Text[0][0] = g.Changed ? "Изменено" : "";
    for (int j = 1; j <= m; ++j) {
        TVar* v = varAt(proc, tune.VVID[static_cast<std::size_t>(j)]);
        g.ColVars[static_cast<std::size_t>(j)] = v;
        g.Text[0][static_cast<std::size_t>(j)] = v ? v->Name : "";
        g.Colors[0][static_cast<std::size_t>(j)] = roleColor(v, colors);
    }
    for (int i = 1; i <= n; ++i) {
        TVar* v = varAt(proc, tune.HVID[static_cast<std::size_t>(i)]);
        g.RowVars[static_cast<std::size_t>(i)] = v;
        g.Text[static_cast<std::size_t>(i)][0] = v ? v->Name : "";
        g.Colors[static_cast<std::size_t>(i)][0] = roleColor(v, colors);
    }
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= m; ++j) {
            const TETF* cell = shown.Cells[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)].get();
            if (!cell)
                continue;
            g.Text[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                TuneCellText(*cell, g.Text[static_cast<std::size_t>(i)][0], g.Text[0][static_cast<std::size_t>(j)]);
            const std::uint8_t state = shown.Ctrl[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)];
            if (state == 1)
                g.Colors[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = colors.State1;
            else if (state == 2)
                g.Colors[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] = colors.State2;
        }
    const auto last = [](int k) { return static_cast<std::size_t>(k); };
    g.Text[0][last(m + 1)] = "Приоритет";
    g.Text[last(n + 1)][0] = "Приоритет";
    g.Colors[0][last(m + 1)] = colors.Priority;
    g.Colors[last(n + 1)][0] = colors.Priority;
    g.Colors[last(n + 1)][last(m + 1)] = colors.Priority;
    for (int i = 1; i <= n; ++i) {
        const TVar* v = g.RowVars[last(i)];
        g.Text[last(i)][last(m + 1)] = v ? IntToText(v->priority) : "Null";
        g.Colors[last(i)][last(m + 1)] = colors.Priority;
    }
    for (int j = 1; j <= m; ++j) {
        const TVar* v = g.ColVars[last(j)];
        g.Text[last(n + 1)][last(j)] = v ? IntToText(v->prioritycv) : "Null";
        g.Colors[last(n + 1)][last(j)] = colors.Priority;
    }
    g.Caption = shown.Name;
    return g;
}

// ---- Links ----

TLinkMarks LinkDuplicates(const std::vector<TMivoLink*>& links, const TApp* app)
{
    TLinkMarks marks;
    marks.ReadGroup.assign(links.size(), 0);
    marks.WriteGroup.assign(links.size(), 0);
    const auto component = [app](const TMivoLink& l) -> TMivoComponent* {
        return app ? app->ComponentByOrder(l.ComponentOrder) : nullptr;
    };
    int readGroup = 1, writeGroup = 1;
    for (std::size_t r = 0; r < links.size(); ++r) {
        TMivoLink& a = *links[r];
        if (a.Protocol != lpDA)
            continue;
        TMivoComponent* ca = component(a);
        for (std::size_t q = r; q-- > 0;) {
            TMivoLink& b = *links[q];
            if (b.Protocol != lpDA)
                continue;
            TMivoComponent* cb = component(b);
            if (ca && cb && ca->Name == cb->Name && a.Attr == b.Attr && a.LinkDir == ldRead && b.LinkDir == ldRead) {
                marks.ReadGroup[r] = marks.ReadGroup[q] = readGroup++;
                marks.Any = true;
            }
            if (ca && cb && a.GetTag() == b.GetTag() && a.LinkDir == ldWrite && b.LinkDir == ldWrite) {
                marks.WriteGroup[r] = marks.WriteGroup[q] = writeGroup++;
                marks.Any = true;
            }
        }
    }
    return marks;
}

std::string LinkPendingText(TMivoLink& link, const TApp* app)
{
    TMivoComponent* c = app ? app->ComponentByOrder(link.ComponentOrder) : nullptr;
    if (!c || c->ComponentType > 6)
        return {};
    std::string text = c->GetAttrValue(link.Attr);
    const std::string key = asciiLower(link.Attr);
    if ((key == "labtime" || key == "labupdatetime") && link.Proc && link.ServerID >= 0 &&
        link.ServerID < link.Proc->GetServerCount()) {
        text = link.Proc->ServerAt(link.ServerID).LocalToServerDateTime(text);
        link.Value = text;
    }
    return text;
}

// ---- Rules ----

std::vector<std::string> RuleRowTexts(const TRule& rule, int number)
{
    return {IntToText(number),
            rule.Name,
            rule.PulseText(),
            rule.ActiveText(),
            rule.ResultText(),
            IntToText(rule.EventCounter),
            rule.MaxEventCount <= 0 ? std::string("-") : IntToText(rule.MaxEventCount),
            rule.Delay <= 0 ? std::string("-") : IntToText(rule.DelayCounter) + " / " + IntToText(rule.Delay),
            rule.ToText()};
}

std::string ScriptStatusText(bool compiled, bool compileOk)
{
    if (!compiled)
        return "Неопределено";
    return compileOk ? "Проверено. Ошибок нет." : "Проверено. Есть ошибки.";
}

} // namespace mivo::pages
