/*
 * Computes what the application's pages show and how they take edits, without drawing anything. It
 * covers value words and list items, each variable attribute's editor and whether a typed value
 * stands, and the requested-mode combo. It also handles formula coefficients and lab entries, the
 * tune grid with its cell targets, link duplicates and texts, and rule rows. Most functions reach
 * components through their component orders and return texts or plain structs. Editing functions
 * write into the component and report whether they took the edit. The tune grid reads the edit
 * copy instead of the live tune once that copy has changed.
 */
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

// Formats with the process decimal separator from runtime(), so every page prints numbers the same
// way.
std::string GeneralText(double x, int precision, int expDigits)
{
    return FloatToGeneralText(x, precision, runtime().decimalSep, expDigits);
}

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
    // Matching ignores ASCII case, so "TRUE" shows as "истина"; "none" shows as nothing, and an
    // unknown word comes back unchanged.
    const std::string key = asciiLower(text);
    for (const auto& [k, shown] : words)
        if (key == k)
            return shown;
    return text;
}

std::string WDActionShownText(std::uint8_t code) { return ValueWordText(WDActionText(code)); }

std::vector<std::string> ValueListOf(const std::string& key)
{
    // Keys match in any ASCII case; an unknown key gives a list with one empty item, never an
    // empty list.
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
    // The Russian words must match exactly, the English ones in any ASCII case; 255 means neither.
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
    // Infinities and NaN are refused too, and x keeps its old value on any failure.
    if (!TryTextToNumber(text, v) || !std::isfinite(v))
        return false;
    x = v;
    return true;
}

std::string LinkStateText(std::uint8_t status, const std::string& value)
{
    // Status 0 shows the value alone, 1 and 2 wrap it in their marks, and any other status hides
    // it behind "-".
    switch (status) {
    case 0: return value;
    case 1: return "BQ (" + value + ")";
    case 2: return "NW (" + value + ")";
    default: return "-";
    }
}

std::string CountdownText(long long seconds) { return "Осталось " + std::to_string(seconds) + " с."; }

std::string KpiListText(double x) { return GeneralText(x, 15, 0); }

std::string DisplayNumberText(const std::string& text)
{
    // Parentheses are peeled off and put back around the inner text, so "(x)" shows as x would, in
    // parentheses. Text with no separator or exponent mark comes back untouched, and so does text
    // that does not parse.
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
    // The fixed lists win over the attribute table, so averagetime is an unsigned integer and the
    // move limits are unsigned reals whatever the table's value type says. Keys found in neither
    // are Text.
    const std::string k = asciiLower(key);
    // Keys the variable reads as whole numbers, whatever the table says.
    for (const char* i : {"order", "eventtype", "priority", "prioritycv", "timefilter", "signalsimtype"})
        if (k == i)
            return TNumberKind::Integer;
    if (k == "averagetime")
        return TNumberKind::UnsignedInteger;
    // The variable keeps the magnitude of the move limits; it takes no
    // largest innovation below 0.
    if (k == "maxmoveup" || k == "maxmovedown" || k == "minmove" || k == "maxinnovationsize")
        return TNumberKind::UnsignedReal;
    const TAttrRecordVar* rec = FindVarAttr(key);
    if (rec && rec->ValueType == avtInteger)
        return TNumberKind::Integer;
    if (rec && rec->ValueType == avtFloat)
        return TNumberKind::Real;
    return TNumberKind::Text;
}

// The result is the first refusal found: first the value's kind, then each bound of its key in
// list order, then the move-control and move-limit checks. It is empty when all of them pass.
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
    // ControlMax through them) and the limits inside the validity range, as
    // the next load puts them, then the ranges of the other setters.
    const Limit limits[] = {
        {"validll", "ValidLL", {{"ValidHL", v.validhl, true}, {"LimitMin", v.limitmin, true}}},
        {"validhl", "ValidHL", {{"ValidLL", v.validll, false}, {"LimitMax", v.limitmax, false}}},
        {"limitmin", "LimitMin", {{"LimitMax", v.limitmax, true}, {"ValidLL", v.validll, false}}},
        {"limitmax", "LimitMax", {{"LimitMin", v.limitmin, false}, {"ValidHL", v.validhl, true}}},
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
    // Example: key validll with x 5 and ValidHL 4: the first bound is an upper one and 5 > 4, so
    // ValidLL is refused as above ValidHL. SSedge has unnamed bounds 0 and 1, so its message shows
    // the bound alone.
    const std::string k = asciiLower(key);
    const TAttrRecordVar* rec = FindVarAttr(key);
    // The shown name is the table's, or the key itself when the table lacks the key; a limit key
    // takes the list's name instead.
    std::string name = rec ? std::string(rec->Name) : key;
    for (const Limit& l : limits)
        if (k == l.Key)
            name = l.Name;
    // The kind is judged first, so averagetime 0.5 is refused as a fraction before its bound of 1
    // is checked.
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
    // For an MV with move control on, a move limit IsZero counts as zero is refused before the
    // minimum-move check.
    if ((k == "maxmoveup" || k == "maxmovedown") && v.role == vrMV && v.movecontrol)
        if (std::string why = MoveControlRefusal(name, x, "\"MoveControl\""); !why.empty())
            return why;
    // The other move limit goes in as infinity, so only the typed one can be refused; a typed
    // minimum move is checked against both current limits.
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
    // With standby allowed the items are Inactive, Standby and possibly Active; without it they
    // are Inactive and Active. With standby, Active is offered only to a component that is not
    // inactive and, for a processor, only when its application is active.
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
    // An index past the list gives -1. Example: standby allowed, ActMode inactive and ReqMode
    // active give the items Inactive and Standby; index 2 is past them, so the combo shows no
    // item.
    r.Index = index < static_cast<int>(r.Items.size()) ? index : -1;
    return r;
}

bool ApplyReqModeItem(TMivoComponent& c, bool standbyAllowed, int index)
{
    TComponentMode mode;
    // Indices map back to modes in the layout ReqModeItems builds. An index outside that layout,
    // or the mode already requested, returns false without calling SetReqMode.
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

// ---- Variable page ----

std::vector<TPVRow> PVCategoryRows(const int* list, std::size_t count, const TVar& v)
{
    std::vector<TPVRow> rows;
    // PVGridRows picks the rows of the list that apply to the variable's role; each row number is
    // 1-based into VarAttrTexts.
    for (int row : PVGridRows(std::span<const int>(list, count), v.role)) {
        const TAttrTexts& t = VarAttrTexts[static_cast<std::size_t>(row - 1)];
        TPVRow r;
        r.Key = std::string(t[0]);
        r.Caption = std::string(t[1]);
        // Only rows whose fifth text is "a" get an editor: 1 for the codes s, i and r, and 2 for b
        // and c. Other rows keep the default.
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
    // The event type has its own text; every other attribute goes through the value words.
    if (asciiLower(key) == "eventtype")
        return v.GetEventText();
    return ValueWordText(v.GetAttrText(key));
}

std::string PVListValue(const std::string& key, const std::string& item)
{
    const std::string k = asciiLower(key);
    // Only the yes/no keys turn Да or Нет, or yes or no in any case, into "1" or "0"; any other
    // item, or any other key, is stored as picked.
    if (k == "movecontrol" || k == "yesno") {
        const std::uint8_t yes = ParseYesNoCell(item);
        if (yes != 255)
            return yes ? "1" : "0";
    }
    return item;
}

int CategoryPanelHeight(int columnHeight, int visiblePanels)
{
    // Example: a column of 1000 with 2 panels gives (1000 - 10) / 2 = 495; with 4 panels, 247 is
    // raised to 300; with no panels the result is 0.
    if (visiblePanels <= 0)
        return 0;
    return std::max(300, (columnHeight - 10) / visiblePanels);
}

// ---- Formula page ----

TVar* EFOutputVar(const TEF& ef)
{
    const TProc* proc = ef.GetProc();
    // The formula names its output by component order; a missing processor, a missing component or
    // a component that is not a variable gives null.
    TMivoComponent* c = proc ? proc->ComponentByOrder(ef.outputorder) : nullptr;
    return c && c->ComponentType == ctVar ? static_cast<TVar*>(c) : nullptr;
}

TVar* EFInputVar(const TEF& ef, int slot)
{
    const TProc* proc = ef.GetProc();
    // Input slots are 1-based and run up to VectorHigh; each names its variable by component order
    // in pvorder.
    if (!proc || slot < 1 || slot > VectorHigh)
        return nullptr;
    TMivoComponent* c = proc->ComponentByOrder(ef.pvorder[static_cast<std::size_t>(slot)]);
    return c && c->ComponentType == ctVar ? static_cast<TVar*>(c) : nullptr;
}

TLabCheck CheckLabEntry(TEF& ef, const std::string& timeText, const std::string& valueText, std::string& message)
{
    // The time text is checked first, then the value, and each failure sets the message shown.
    // Past those checks the message is cleared, so NotLab carries none. For a lab output, the
    // value, the time cut to ShortStrMax and request 1 are written before ValidateLabValue picks
    // Passed or Refused. AcceptLabEntry or RejectLabEntry then settles the entry.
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
    // Request 2 is set before LoadLabBias; RejectLabEntry does the same with 3 and
    // RestoreLabValue.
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
    // The status is rounded down to its tens, so 43 shows the text of 40; only 40 adds the
    // validation status after a colon.
    const std::uint8_t tens = static_cast<std::uint8_t>(out.labupdatestatus / 10 * 10);
    std::string text = ValueWordText(LabUpdateStatusText(tens));
    if (tens == 40)
        text += ": " + LabValidationStatusText(out.labvalidationstatus);
    return text;
}

std::string EFBiasName(const TEF& ef)
{
    const TVar* out = EFOutputVar(ef);
    return out && out->io == vioLab ? "bias" : "Свободный член";
}

bool WriteEFCoefficient(TEF& ef, int row, const std::string& text, std::string* biasKept)
{
    if (biasKept)
        biasKept->clear();
    // A formula of type 2 takes no coefficients, and neither does text that is not a finite
    // number.
    if (ef.EFtyp == 2)
        return false;
    double x = 0.0;
    if (!ParseCellNumber(text, x))
        return false;
    const int n = ef.SlotCount();
    // Rows 1..n are the input coefficients and row n + 1 is the free term. Example: with 3 slots,
    // row 2 writes k[2] and row 4 writes c, while row 0 or 5 returns false. A row whose slot names
    // no variable returns true without writing.
    if (row >= 1 && row <= n) {
        if (EFInputVar(ef, row)) {
            ef.k[static_cast<std::size_t>(row)] = x;
            // The free term follows only to keep an output this run computed;
            // a formula that never ran keeps the one it was given.
            // Named and written as the grid shows the free term.
            if (ef.OutputComputed && !TEFHelper::RecalcBias(ef) && biasKept) {
                const std::string name = "«" + EFBiasName(ef) + "»";
                *biasKept = "Коэффициент записан, но " + name +
                            " не пересчитан: при нынешних входах и выходе формулы он не был бы числом. " + name +
                            " оставлен прежним: " + FloatToValueText(ef.c) + ".";
            }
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
    // Only the first seven of the sixteen entries are read, one per color in the order listed; a
    // zero entry keeps that color's default.
    for (std::size_t i = 0; i < 7; ++i)
        if (m[i] != 0)
            *slots[i] = m[i];
    return c;
}

namespace {

std::string num10(double x) { return GeneralText(x, 10, 3); }

std::uint32_t roleColor(const TVar* v, const TTuneColors& c)
{
    if (!v)
        return kWhite;
    // POV and UV share the Other color; a missing variable or any other role gets white.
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
    // Indices come from the tune's HVID and VVID; one outside the processor's variables gives
    // null.
    return proc && index >= 0 && index < proc->GetVarCount() ? &proc->VarAt(index) : nullptr;
}

} // namespace

std::string TuneCellText(const TETF& cell, const std::string& in, const std::string& out)
{
    // Example: a linear cell from A to B gives "[A -> B];Gain;K = <k>;a = <c>;" with its numbers
    // through num10. A transfer function whose gain is a function shows "K = F(x);" in place of
    // the gain.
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
    // A tune counts as changed only when it has an edit entry and that entry is flagged Changed.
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
    // Row 0 and column 0 are headers, inputs fill rows 1..n and outputs columns 1..m, and
    // priorities sit in column m + 1 and row n + 1. Example with n 3 and m 2: (2, 3) is input 2's
    // priority, (4, 1) is output 1's priority, (2, 0) is input 2's dynamics, (0, 1) is output 1's
    // dynamics, and (1, 1) is a model when that cell holds one.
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

bool TuneEditDiffers(const TTune& live, const TTune& copy)
{
    // Differing sizes settle it at once. After that come each input's T entry and cells, then each
    // output's K0 and KK, and last the two switches.
    if (live.HVN != copy.HVN || live.VVN != copy.VVN)
        return true;
    const int n = std::clamp(live.HVN, 0, VectorHigh);
    const int m = std::clamp(live.VVN, 0, VectorHigh);
    for (int i = 1; i <= n; ++i) {
        if (live.T[static_cast<std::size_t>(i)] != copy.T[static_cast<std::size_t>(i)])
            return true;
        for (int j = 1; j <= m; ++j)
            if (!live.SameCell(copy, i, j))
                return true;
    }
    for (int j = 1; j <= m; ++j)
        if (live.K0[static_cast<std::size_t>(j)] != copy.K0[static_cast<std::size_t>(j)] ||
            live.KK[static_cast<std::size_t>(j)] != copy.KK[static_cast<std::size_t>(j)])
            return true;
    return live.IRegulatorOn != copy.IRegulatorOn || live.CorrectorOn != copy.CorrectorOn;
}

TTuneGrid BuildTuneGrid(TTune& tune, const TTuneColors& colors)
{
    TTuneGrid g;
    const int n = std::clamp(tune.HVN, 0, VectorHigh);
    const int m = std::clamp(tune.VVN, 0, VectorHigh);
    // The grid has one row and one column more than the tune on each side: headers at 0 and
    // priorities at n + 1 and m + 1.
    g.Rows = n + 2;
    g.Cols = m + 2;
    g.Text.assign(static_cast<std::size_t>(g.Rows), std::vector<std::string>(static_cast<std::size_t>(g.Cols)));
    g.Colors.assign(static_cast<std::size_t>(g.Rows),
                    std::vector<std::uint32_t>(static_cast<std::size_t>(g.Cols), kWhite));
    g.RowVars.assign(static_cast<std::size_t>(g.Rows), nullptr);
    g.ColVars.assign(static_cast<std::size_t>(g.Cols), nullptr);
    g.Changed = TuneEditChanged(tune);
    // Names, variables and priorities come from the live tune; cell texts and states come from the
    // edit copy once it has changed.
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
            // Cell state 1 or 2 takes the State1 or State2 color; any other state keeps white.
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
        // Inputs show priority and outputs prioritycv; a slot with no variable behind it shows
        // "Null".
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
    // Only DA links are compared, each against every earlier one. A read pair shares the component
    // name and attribute, and a write pair shares the tag. Each matching pair takes a fresh group
    // number for both links, replacing any number either had, and Any is set once a pair is found.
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
    // No component, or a component type above 6, gives no pending text. A lab time is turned into
    // the server's time through the link's processor and server, and it is also kept in the link's
    // Value.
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

namespace {

// The processor a component belongs to, or the processor itself.
const TMivoComponent* ownerProc(const TMivoComponent& c)
{
    if (c.ComponentType == ctProc)
        return &c;
    return c.Parent && c.Parent->ComponentType == ctProc ? c.Parent : nullptr;
}

} // namespace

std::string CrossLinkTargetText(const TMivoLink& link, const TApp* app)
{
    const TMivoComponent* c = app ? app->ComponentByOrder(link.ComponentOrder) : nullptr;
    const TMivoComponent* owner = c ? ownerProc(*c) : nullptr;
    // Example: a resolved variable V of processor P gives "P.V.attr", and the processor itself
    // gives "P.attr". An unresolved component gives "P.?.attr", with P taken from the link's
    // processor.
    if (!c)
        return (link.Proc ? link.Proc->Name + "." : std::string()) + "?." + link.Attr;
    if (owner == c)
        return c->Name + "." + link.Attr;
    return (owner ? owner->Name + "." : std::string()) + c->Name + "." + link.Attr;
}

std::string CrossLinkSourceText(const TMivoLink& link, const TApp* app)
{
    const TMivoComponent* proc = app ? app->ComponentByOrder(link.OutProcOrder) : nullptr;
    const TMivoComponent* c = app ? app->ComponentByOrder(link.OutOrder) : nullptr;
    // The source name shows only when its component belongs to the processor the link names;
    // otherwise the text reads "?." followed by the attribute.
    const bool inProc = proc && proc->ComponentType == ctProc && c && ownerProc(*c) == proc;
    return (inProc ? c->Name : std::string("?")) + "." + link.OutAttr;
}

// ---- Rules ----

std::vector<std::string> RuleRowTexts(const TRule& rule, int number)
{
    // There are nine columns. A maximum count or delay of 0 or less shows "-"; any other delay
    // shows its counter against it.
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
    // A script not yet compiled shows Undefined; otherwise the text tells whether errors were
    // found.
    if (!compiled)
        return "Неопределено";
    return compileOk ? "Проверено. Ошибок нет." : "Проверено. Есть ошибки.";
}

} // namespace mivo::pages
