#include "core/mcVar.h"

#include "core/mcApp.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/uAttrTable.h"
#include "core/uUtils.h"
#include "plant/mcLink.h"
#include "plant/mcServer.h"
#include "core/sortgrid.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <span>
#include <unordered_map>

namespace mivo {

const std::array<const char*, 11> VarEventTable = {
    "Normal",
    "Normal (AlarmMin)",
    "Normal (AlarmMax)",
    "Control Min",
    "Control Max",
    "Max Move Down",
    "Max Move Up",
    "Calibration Low Limit",
    "Calibration Hi Limit",
    "At Min Limit",
    "At Max Limit",
};

namespace {

constexpr std::size_t ShortTextMax = 30;

// ---- Attribute descriptions ----

enum class Kind : std::uint8_t { Dbl, Int, Byte, Bool, Short, Text, Special };

// Keys whose handling is not a plain field of one type.
enum class Sp : std::uint8_t {
    None,
    Name,
    Comment,
    Order,
    DBOrder,
    ActMode,
    ReqMode,
    Status,
    Value,
    Average,
    EventType,
    Kalman,
    WDAction,
    TimerFreze,
    TimerAcceleration,
    LabCalibrationOldVal,
    ControlMin,
    ControlMax,
};

struct Desc {
    Kind kind = Kind::Special;
    Sp sp = Sp::None;
    double TVar::*d = nullptr;
    std::int32_t TVar::*i = nullptr;
    std::uint8_t TVar::*b = nullptr;
    bool TVar::*f = nullptr;
    std::string TVar::*s = nullptr;
    void (TVar::*set)(double) = nullptr;
    std::uint8_t (*parse)(const std::string&) = nullptr;
    std::string (*text)(std::uint8_t) = nullptr;
    bool (*boolParse)(const std::string&) = nullptr;
    std::string (*boolText)(bool) = nullptr;
    // A limit of a nested pair: stored as written while loading.
    bool nested = false;
    // The raw value text is "null".
    bool valueNull = false;
    // Read as a number, the text is a date-time.
    bool dateTime = false;
    // Run state the cycle writes: a saved NaN or infinity reads back as such.
    bool runState = false;
    // A limit: a text that holds no number leaves it as it stands.
    bool bound = false;
    // A number the variable holds whole, from min up (written from outside
    // as an integer).
    bool whole = false;
    double min = 0.0;
    // A flag's words in the plant's language.
    const char* yesWord = "";
    const char* noWord = "";
};

Desc special(Sp sp)
{
    Desc e;
    e.sp = sp;
    return e;
}

Desc dbl(double TVar::*m, void (TVar::*set)(double) = nullptr)
{
    Desc e;
    e.kind = Kind::Dbl;
    e.d = m;
    e.set = set;
    return e;
}

Desc limit(double TVar::*m, void (TVar::*set)(double))
{
    Desc e = dbl(m, set);
    e.nested = true;
    return e;
}

Desc hiddenValue(double TVar::*m)
{
    Desc e = dbl(m);
    e.valueNull = true;
    return e;
}

Desc integer(std::int32_t TVar::*m)
{
    Desc e;
    e.kind = Kind::Int;
    e.i = m;
    return e;
}

Desc code(std::uint8_t TVar::*m, std::uint8_t (*parse)(const std::string&), std::string (*text)(std::uint8_t))
{
    Desc e;
    e.kind = Kind::Byte;
    e.b = m;
    e.parse = parse;
    e.text = text;
    return e;
}

Desc flag(bool TVar::*m, std::string (*text)(bool) = BoolToText, bool (*parse)(const std::string&) = nullptr,
          const char* yesWord = "", const char* noWord = "")
{
    Desc e;
    e.kind = Kind::Bool;
    e.f = m;
    e.boolText = text;
    e.boolParse = parse;
    e.yesWord = yesWord;
    e.noWord = noWord;
    return e;
}

Desc shortText(std::string TVar::*m, bool dateTime = false)
{
    Desc e;
    e.kind = Kind::Short;
    e.s = m;
    e.dateTime = dateTime;
    return e;
}

const std::unordered_map<std::string, Desc>& attrTable()
{
    static const std::unordered_map<std::string, Desc> table = [] {
        std::unordered_map<std::string, Desc> t;
        t["name"] = special(Sp::Name);
        t["comment"] = special(Sp::Comment);
        t["order"] = special(Sp::Order);
        t["dborder"] = special(Sp::DBOrder);
        t["actmode"] = special(Sp::ActMode);
        t["reqmode"] = special(Sp::ReqMode);
        t["status"] = special(Sp::Status);
        t["varstatus"] = special(Sp::Status);

        t["unitstr"] = shortText(&TVar::unitstr);
        t["io"] = code(&TVar::io, ParseVarIO, VarIOText);
        t["role"] = code(&TVar::role, ParseVarRole, VarRoleText);
        t["hidden"] = flag(&TVar::hidden);

        t["procvalue"] = dbl(&TVar::procvalue);
        t["calcvalue"] = dbl(&TVar::calcvalue);
        t["corrvalue"] = dbl(&TVar::corrvalue);
        t["initvalue"] = dbl(&TVar::initvalue);
        t["oldvalue"] = dbl(&TVar::oldvalue);
        t["oldcorrvalue"] = dbl(&TVar::oldcorrvalue);
        t["ssvalue"] = dbl(&TVar::ssvalue);
        t["value"] = special(Sp::Value);
        t["valuestatus"] = code(&TVar::valuestatus, ParseValueStatus, ValueStatusText);
        t["sv"] = dbl(&TVar::sv);
        t["ev"] = dbl(&TVar::ev);
        t["innovation"] = dbl(&TVar::innovation, &TVar::SetInnovation);
        t["bias"] = hiddenValue(&TVar::bias);
        Desc opc;
        opc.kind = Kind::Text;
        opc.s = &TVar::testopcvalue;
        t["testopcvalue"] = opc;

        t["validll"] = limit(&TVar::validll, &TVar::SetValidLL);
        t["validhl"] = limit(&TVar::validhl, &TVar::SetValidHL);
        t["limitmin"] = limit(&TVar::limitmin, &TVar::SetLimitMin);
        t["limitmax"] = limit(&TVar::limitmax, &TVar::SetLimitMax);
        t["controll"] = limit(&TVar::controll, &TVar::SetControlL);
        t["controlh"] = limit(&TVar::controlh, &TVar::SetControlH);
        Desc cmin = limit(&TVar::controlmin, nullptr);
        cmin.sp = Sp::ControlMin;
        t["controlmin"] = cmin;
        Desc cmax = limit(&TVar::controlmax, nullptr);
        cmax.sp = Sp::ControlMax;
        t["controlmax"] = cmax;
        t["softdeltamin"] = dbl(&TVar::softdeltamin);
        t["softdeltamax"] = dbl(&TVar::softdeltamax);
        t["limited"] = flag(&TVar::limited);
        t["trendmin"] = dbl(&TVar::trendmin);
        t["trendmax"] = dbl(&TVar::trendmax);
        t["deviationlow"] = limit(&TVar::deviationlow, &TVar::SetDeviationLow);
        t["deviationhi"] = limit(&TVar::deviationhi, &TVar::SetDeviationHi);
        t["hlcontrol"] = flag(&TVar::hlcontrol);
        t["llcontrol"] = flag(&TVar::llcontrol);
        t["alarml"] = flag(&TVar::alarml);
        t["alarmh"] = flag(&TVar::alarmh);
        t["limitstatus"] = code(&TVar::limitstatus, ParseLimitStatus, LimitStatusText);
        t["flaglimitdev"] = flag(&TVar::flaglimitdev);

        t["move"] = dbl(&TVar::move, &TVar::SetMove);
        t["maxmoveup"] = dbl(&TVar::maxmoveup, &TVar::SetMaxMoveUp);
        t["maxmovedown"] = dbl(&TVar::maxmovedown, &TVar::SetMaxMoveDown);
        t["minmove"] = dbl(&TVar::minmove, &TVar::SetMinMove);
        t["movecontrol"] = flag(&TVar::movecontrol, BoolYesNoText);
        t["optimizationdirect"] = code(&TVar::optimizationdirect, ParseOptimizationDirect, OptimizationDirectText);
        t["priority"] = integer(&TVar::priority);
        t["prioritycv"] = integer(&TVar::prioritycv);
        t["penalty"] = dbl(&TVar::penalty);
        t["xfactor"] = dbl(&TVar::xfactor);
        t["tr"] = dbl(&TVar::tr);

        t["eventtype"] = special(Sp::EventType);

        Desc averageTime = dbl(&TVar::averagetime, &TVar::SetAverageTime);
        averageTime.whole = true;
        averageTime.min = 1;
        t["averagetime"] = averageTime;
        t["kalman"] = special(Sp::Kalman);
        t["average"] = special(Sp::Average);
        t["procaverage"] = dbl(&TVar::procaverage);
        t["calcaverage"] = dbl(&TVar::calcaverage);
        t["corraverage"] = dbl(&TVar::corraverage);
        t["oldprocaverage"] = dbl(&TVar::oldprocaverage);
        t["oldcalcaverage"] = dbl(&TVar::oldcalcaverage);
        t["oldcorraverage"] = dbl(&TVar::oldcorraverage);
        t["averagecontrol"] = flag(&TVar::averagecontrol);
        t["timefilter"] = integer(&TVar::timefilter);
        t["ssdetected"] = flag(&TVar::ssdetected);
        t["ssedge"] = dbl(&TVar::ssedge, &TVar::SetSSEdge);

        t["predictioncontrol"] = flag(&TVar::predictioncontrol);
        t["predictionvalue"] = dbl(&TVar::predictionvalue);
        t["predictionerror"] = dbl(&TVar::predictionerror);
        t["predictionraw"] = dbl(&TVar::predictionraw);
        t["maxinnovationsize"] = dbl(&TVar::maxinnovationsize, &TVar::SetMaxInnovationSize);

        t["calibrationstatus"] = code(&TVar::calibrationstatus, ParseCalibrationStatus, CalibrationStatusText);
        t["calibrationhilimit"] = dbl(&TVar::calibrationhilimit);
        t["calibrationlolimit"] = dbl(&TVar::calibrationlolimit);
        t["calibrationhilimitaction"] = flag(&TVar::calibrationhilimitaction);
        t["calibrationlolimitaction"] = flag(&TVar::calibrationlolimitaction);
        t["calibrationmaxlimit"] = dbl(&TVar::calibrationmaxlimit);
        t["calibrationcontrol"] = flag(&TVar::calibrationcontrol);
        t["validatetime"] = dbl(&TVar::validatetime);

        t["labmode"] = flag(&TVar::labmode, LabModeText, ParseLabMode, "Auto", "Manual");
        t["labperiod"] = dbl(&TVar::labperiod);
        t["lableft"] = dbl(&TVar::lableft);
        t["labvalue"] = dbl(&TVar::labvalue);
        t["lablastvalue"] = dbl(&TVar::lablastvalue);
        t["labtime"] = shortText(&TVar::labtime, true);
        t["labupdatetime"] = shortText(&TVar::labupdatetime, true);
        t["labupdatestatus"] = code(&TVar::labupdatestatus, ParseLabUpdateStatus, LabUpdateStatusText);
        t["labupdaterequest"] = code(&TVar::labupdaterequest, ParseLabUpdateRequest, LabUpdateRequestText);
        t["labvalidationstatus"] =
            code(&TVar::labvalidationstatus, ParseLabValidationStatus, LabValidationStatusText);
        t["lablolimit"] = limit(&TVar::lablolimit, &TVar::SetLabLoLimit);
        t["labhilimit"] = limit(&TVar::labhilimit, &TVar::SetLabHiLimit);
        t["labcalibrationoldval"] = special(Sp::LabCalibrationOldVal);

        t["timelimit"] = dbl(&TVar::timelimit);
        t["timelimitleft"] = dbl(&TVar::timelimitleft);
        t["timerfreze"] = special(Sp::TimerFreze);
        t["timeracceleration"] = special(Sp::TimerAcceleration);
        t["wdstatus"] = code(&TVar::wdstatus, ParseWDStatus, WDStatusText);
        t["healthstatus"] = flag(&TVar::healthstatus);
        t["servicemode"] = flag(&TVar::servicemode, ServiceModeText, ParseServiceMode, "Local", "Remote");
        t["mvoutput"] = dbl(&TVar::mvoutput);
        t["outputerror"] = dbl(&TVar::outputerror);
        t["outputerroraction"] = code(&TVar::outputerroraction, ParseOutputErrorAction, OutputErrorActionText);
        t["wdaction"] = special(Sp::WDAction);

        Desc simType = integer(&TVar::signalsimtype);
        simType.valueNull = true;
        t["signalsimtype"] = simType;
        t["signalsima"] = hiddenValue(&TVar::signalsima);
        t["signalsimt1"] = hiddenValue(&TVar::signalsimt1);
        t["signalsimt2"] = hiddenValue(&TVar::signalsimt2);
        t["signalsima0"] = hiddenValue(&TVar::signalsima0);

        // The run state the cycle writes; every other number is a setting.
        for (const char* key : {"procvalue", "calcvalue", "corrvalue", "initvalue", "oldvalue", "oldcorrvalue",
                                "ssvalue", "sv", "ev", "innovation", "bias", "procaverage", "calcaverage",
                                "corraverage", "oldprocaverage", "oldcalcaverage", "oldcorraverage",
                                "predictionvalue", "predictionerror", "predictionraw", "lableft", "labvalue",
                                "lablastvalue", "timelimitleft", "mvoutput", "outputerror"})
            t.at(key).runState = true;
        // Limits, working limits, move limits and validity limits: a 0 read
        // from "Nan" or a word would be a limit nobody set.
        for (const char* key : {"validll", "validhl", "limitmin", "limitmax", "controll", "controlh", "controlmin",
                                "controlmax", "softdeltamin", "softdeltamax", "deviationlow", "deviationhi",
                                "maxmoveup", "maxmovedown", "minmove", "calibrationhilimit", "calibrationlolimit",
                                "calibrationmaxlimit", "maxinnovationsize", "lablolimit", "labhilimit"})
            t.at(key).bound = true;
        return t;
    }();
    return table;
}

const Desc* findKey(const std::string& key)
{
    const auto& t = attrTable();
    const auto it = t.find(key);
    return it == t.end() ? nullptr : &it->second;
}

bool isValueKey(const std::string& key)
{
    return key.empty() || key == "value" || key == "procvalue" || key == "corrvalue" || key == "calcvalue" ||
        key == "ssvalue";
}

// Limits that come in pairs, the low member never above the high one. A
// file must give the first four so; the working limits it may give crossed,
// and they are put in order.
struct LimitPair {
    const char* low;
    const char* high;
    double TVar::*lo;
    double TVar::*hi;
};

const LimitPair kLimitPairs[] = {
    {"ValidLL", "ValidHL", &TVar::validll, &TVar::validhl},
    {"LimitMin", "LimitMax", &TVar::limitmin, &TVar::limitmax},
    {"deviationLow", "deviationHi", &TVar::deviationlow, &TVar::deviationhi},
    {"LabLoLimit", "LabHiLimit", &TVar::lablolimit, &TVar::labhilimit},
    {"ControlL", "ControlH", &TVar::controll, &TVar::controlh},
    {"ControlMin", "ControlMax", &TVar::controlmin, &TVar::controlmax},
};

constexpr std::size_t kPairsHeldAsWritten = 4;

// The limits the load puts in order (CheckLimits), by their keys in a file.
struct NestedLimit {
    const char* key;
    double TVar::*field;
};

const NestedLimit kNestedLimits[] = {
    {"ValidLL", &TVar::validll},       {"ValidHL", &TVar::validhl},       {"LimitMin", &TVar::limitmin},
    {"LimitMax", &TVar::limitmax},     {"ControlL", &TVar::controll},     {"ControlH", &TVar::controlh},
    {"ControlMin", &TVar::controlmin}, {"ControlMax", &TVar::controlmax}, {"SoftDeltaMin", &TVar::softdeltamin},
    {"SoftDeltaMax", &TVar::softdeltamax},
};

static_assert(std::size(kNestedLimits) == std::tuple_size_v<TVar::TNestedLimits>);

bool sameNumber(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// "выше значения \"5\" ключа \"ValidHL\" своей пары".
std::string beyond(const char* side, double bound, const std::string& key, bool ownPair)
{
    return std::string(side) + " значения \"" + FloatToValueText(bound) + "\" ключа \"" + key + "\"" +
           (ownPair ? " своей пары" : "");
}

// The working limits, which their setters move into the limits and by the
// limited step for every writer, as a file's are put in order.
bool workingLimit(const Desc& e)
{
    return e.d == &TVar::controll || e.d == &TVar::controlh || e.d == &TVar::controlmin || e.d == &TVar::controlmax;
}

// Why a limit's setter refuses x: it lies across the other member of its
// pair (or a deviation outside the validity range); empty when it does not.
std::string acrossPair(const TVar& v, const Desc& e, double x)
{
    for (const LimitPair& p : kLimitPairs) {
        if (e.d == p.lo && x > v.*p.hi)
            return beyond("выше", v.*p.hi, p.high, true);
        if (e.d == p.hi && x < v.*p.lo)
            return beyond("ниже", v.*p.lo, p.low, true);
    }
    if (e.d == &TVar::deviationlow && x < v.validll)
        return beyond("ниже", v.validll, "ValidLL", false);
    if (e.d == &TVar::deviationhi && x > v.validhl)
        return beyond("выше", v.validhl, "ValidHL", false);
    return {};
}

// Why the variable holds a setting other than the x it was given; empty
// when it holds it. A working limit holds what its setter gives unless the
// setter refuses x.
std::string keptOtherwise(const TVar& v, const Desc& e, double x)
{
    if (workingLimit(e))
        return acrossPair(v, e, x);
    if (v.*e.d == x)
        return {};
    if (e.set == &TVar::SetMaxMoveUp || e.set == &TVar::SetMaxMoveDown || e.set == &TVar::SetMinMove)
        return x < 0 ? "меньше нуля, а приращение хранится без знака"
                     : "меньше значения \"" + FloatToValueText(v.minmove) +
                           "\" ключа \"MinMove\", до которого оно поднимается";
    if (e.set == &TVar::SetSSEdge)
        return "вне пределов 0…1";
    if (e.set == &TVar::SetMaxInnovationSize)
        return "меньше нуля, а это наибольшее смещение по модулю";
    const std::string why = acrossPair(v, e, x);
    return why.empty() ? "хранится как " + FloatToValueText(v.*e.d) : why;
}

// "true" or "false" in any case, or a number (non-zero is true); otherwise the kind's parser.
bool readBool(const std::string& text, bool (*parse)(const std::string&))
{
    const std::string key = asciiLower(text);
    if (key == "true")
        return true;
    if (key == "false")
        return false;
    double x = 0.0;
    if (TryTextToNumber(text, x))
        return x != 0.0;
    return parse(text);
}

// A date-time text gives its serial, a number text its number, anything else 0.
double dateTimeSerial(const std::string& text)
{
    TDateTime t = 0.0;
    if (TryTextToDateTime(text, LocalFormat, t))
        return t;
    double x = 0.0;
    if (TryTextToNumber(text, x))
        return x;
    return 0.0;
}

// A code read from a saved text: the parsers do not know every display
// text, so a text that is the display text of a code gives that code.
// False for a number outside the byte.
bool savedCode(const std::string& value, std::uint8_t (*parse)(const std::string&),
               std::string (*text)(std::uint8_t), std::uint8_t& code)
{
    std::uint8_t c = 0;
    if (!TryCodeFromAttrText(value, parse, c))
        return false;
    code = c;
    if (text(c) == value)
        return true;
    for (int k = 0; k < 256; ++k)
        if (text(static_cast<std::uint8_t>(k)) == value) {
            code = static_cast<std::uint8_t>(k);
            return true;
        }
    return true;
}

// A code of a write: from a file (display texts known) or from outside.
bool readCode(bool loading, const std::string& value, std::uint8_t (*parse)(const std::string&),
              std::string (*text)(std::uint8_t), std::uint8_t& code)
{
    return loading ? savedCode(value, parse, text, code) : TryCodeFromAttrText(value, parse, code);
}

// The order of x against b + shift as extended precision gives it: -1
// below, 1 above, 0 on it, 2 when one is no number. The double sum decides
// unless x lies within a few of its roundings of the bound.
int orderAgainst(double x, double b, long double shift)
{
    const double bound = b + static_cast<double>(shift);
    const double slack = (std::fabs(b) + 1.0) * 0x1p-48;
    if (x < bound - slack)
        return -1;
    if (x > bound + slack)
        return 1;
    const long double e = static_cast<long double>(b) + shift;
    const long double lx = x;
    return lx < e ? -1 : lx > e ? 1 : lx == e ? 0 : 2;
}

// Strictly inside the band of tol around b.
bool withinOf(double x, double b, long double tol) { return orderAgainst(x, b, -tol) == 1 && orderAgainst(x, b, tol) == -1; }

// Below lo becomes lo, then above hi becomes hi.
void clampInto(double& v, double lo, double hi)
{
    if (v < lo)
        v = lo;
    if (v > hi)
        v = hi;
}

// A step cut to the move limits; a limit that is zero does not cut.
double limitedStep(double step, double upLimit, double downLimit)
{
    if (IsZero(step))
        return step;
    if (step > 0 && !IsZero(upLimit) && step > upLimit)
        return upLimit;
    if (step < 0 && !IsZero(downLimit) && -step > downLimit)
        return -downLimit;
    return step;
}

} // namespace

// ---- Life ----

TVar::TVar(TProc* parent) : TMivoComponent(ctVar, parent)
{
    const TAttrEditor* table = runtime().VarAttrTable.get();
    if (table)
        for (int row = 0; row < table->RowCount(); ++row) {
            const std::string& name = table->Cell(0, row);
            std::string value = table->Cell(2, row);
            // The table writes an empty default as one blank.
            const std::string key = asciiLower(name);
            if (value == " " && (key == "comment" || key == "unitstr"))
                value.clear();
            SetAttr(name, value);
        }
    initvalue = procvalue;
    HeldValue = initvalue;
    HasReadLink = false;
    HasWriteLink = false;
    ReinitPending = false;
    testopcvalue.clear();
    SignalStep = 0.0;
    Prepare();
}

TProc* TVar::GetProc() const { return static_cast<TProc*>(Parent); }

std::int32_t TVar::ownIndex() const
{
    const TProc* proc = GetProc();
    return proc ? proc->ChildIndex(*this) : -1;
}

bool TVar::procReadsPlant() const
{
    const TProc* proc = GetProc();
    return proc && proc->opcmode;
}

double TVar::timeStep() const
{
    const TProc* proc = GetProc();
    const TApp* app = proc ? proc->GetApp() : nullptr;
    return app ? app->TimeStep : runtime().dt;
}

// ---- Small routines ----

std::string TVar::GetCaption() const { return CutUtf8(Name + " (" + VarRoleText(role) + ")", 255); }

std::string TVar::GetEventText() const
{
    return eventtype < VarEventTable.size() ? VarEventTable[eventtype] : "-";
}

std::string TVar::GetSSEventText() const
{
    return SSEventType < VarEventTable.size() ? VarEventTable[SSEventType] : "-";
}

TWDAction TVar::GetWDAction() const
{
    const TProc* proc = GetProc();
    if (!proc)
        return 0;
    const std::int32_t index = proc->IndexOfOrder(Order);
    // A variable without an index is watched by nobody, not by every unset watchdog.
    if (index < 0)
        return 0;
    for (const auto& wd : proc->WDLinks)
        if (wd->GetVarID() == index)
            return wd->Action;
    return 0;
}

bool TVar::MovesPlant() const
{
    if (role != vrMV)
        return true;
    const TProc* proc = GetProc();
    return ActMode == cmActive && proc && proc->ActMode == cmActive && ReadingGood();
}

bool TVar::WaitsForActiveProc() const
{
    const TProc* proc = GetProc();
    return role == vrMV && ActMode == cmInactive && ReqMode == cmActive && Status == 2 && proc &&
           proc->ActMode == cmStandby;
}

bool TVar::Pinned() const
{
    return role == vrMV && ((ActMode == cmInactive && !WaitsForActiveProc()) || !ReadingGood());
}

double TVar::GetKalman()
{
    if (averagetime < 1)
        SetAverageTime(1);
    return 1.0 / averagetime;
}

bool TVar::ReadingGood() const { return !HasReadLink || std::isfinite(procvalue); }

bool TVar::ReadingTaken() const
{
    return std::isfinite(procvalue) && procvalue >= validll && procvalue <= validhl;
}

double TVar::ModelInput() const { return ActMode == cmInactive ? HeldValue : corrvalue; }

double TVar::SteadyInput() const { return ActMode != cmInactive || WaitsForActiveProc() ? ssvalue : HeldValue; }

void TVar::SetInnovation(double x)
{
    innovation = io == vioLab ? 0.0 : x;
    feedbackCut_ = false;
}

void TVar::EnsureAverageTime()
{
    if (averagetime == 0.0)
        SetAverageTime(1);
}

// ---- Modes ----

void TVar::CanSetActMode(TComponentMode mode, bool& allowed)
{
    const TProc* proc = GetProc();
    allowed = !(proc && proc->ActMode == cmInactive && mode != cmInactive);
    // A processor in Standby moves no MV: its MVs stay off, their request
    // waits until the processor is Active.
    if (proc && proc->ActMode == cmStandby && role == vrMV && mode == cmActive)
        allowed = false;
    // A reading that is not a number would become the model's value: the
    // variable waits for a good one.
    if (mode == cmActive && !ReadingGood())
        allowed = false;
}

void TVar::OnActModeChanged(TComponentMode mode)
{
    if (mode == cmActive) {
        ReinitPending = true;
        // The model's gains leave out inputs that were off: prepare it again
        // before this MV's first move.
        if (TProc* proc = role == vrMV ? GetProc() : nullptr)
            proc->RePrepare = true;
        return;
    }
    if (mode != cmInactive)
        return;
    // The model goes on taking this variable as the input it was; its
    // corrected value never holds a reading the verification did not take.
    // An input other than a CV is held at the last reading the verification
    // took, never at one it refused.
    if (role != vrCV && HasReadLink && std::isfinite(LastTaken))
        HeldValue = LastTaken;
    else
        HeldValue = std::isfinite(corrvalue) ? corrvalue : initvalue;
    move = 0.0; // an MV that is off moves nothing
    TProc* proc = GetProc();
    if (!proc)
        return;
    const std::int32_t index = ownIndex();
    // Switching a set off may switch the processor off and walk the sets
    // again; the list itself does not change.
    for (std::size_t k = 0; k < proc->VarSets.size(); ++k) {
        TVarSet& vs = *proc->VarSets[k];
        if (vs.Status == 3 || vs.ActMode == cmInactive)
            continue;
        if (vs.IsEssential(index)) {
            vs.SetActMode(cmInactive);
            vs.SetReqMode(cmInactive);
            vs.SetStatus(3);
        }
    }
}

void TVar::OnReqModeChanged(TComponentMode mode)
{
    if (mode == cmInactive)
        SetActMode(cmInactive);
}

// ---- Attributes ----

// A saved run-state value reads back as written, NaN and the infinities
// included; typed and linked texts and settings keep the plain conversion.
double TVar::readNumber(const std::string& value) const
{
    return loading_ || noNumber_ ? StoredTextToFloat(value) : TextToFloat(value);
}

void TVar::applyValueRule(const std::string& key, const std::string& value)
{
    if (!isValueKey(key))
        return;
    if (reading_) {
        applyReading(key, value);
        return;
    }
    if (key.empty())
        corrvalue = readNumber(value);
    if (role == vrCV)
        return;
    // A saved value restores only its own field.
    if (loading_ && key != "value" && !key.empty())
        return;
    const double x = readNumber(value);
    procvalue = corrvalue = calcvalue = ssvalue = x;
}

bool TVar::modelField(double TVar::*field)
{
    for (double TVar::*f : {&TVar::calcvalue, &TVar::corrvalue, &TVar::ssvalue, &TVar::initvalue,
                            &TVar::innovation, &TVar::calcaverage, &TVar::corraverage})
        if (f == field)
            return true;
    return false;
}

// A plant reading is the reading alone. The model takes it up only when the
// verification would take it; until then the calculated, corrected and
// steady values stay where they were, a number.
void TVar::applyReading(const std::string& key, const std::string& value)
{
    const bool reading = key.empty() || key == "value" || key == "procvalue";
    if (!reading)
        return;
    if (key != "procvalue" && role != vrCV)
        procvalue = readNumber(value);
    if (!ReadingTaken())
        return;
    LastTaken = procvalue;
    // An input that is off, other than a flow, holds its last taken reading.
    if (role != vrCV && (ActMode != cmInactive || role == vrMV))
        corrvalue = calcvalue = ssvalue = procvalue;
}

bool TVar::IsLimitKey(const std::string& name)
{
    const Desc* e = findKey(asciiLower(name));
    return e && e->bound;
}

bool HoldsNoNumber(const std::string& text)
{
    // Every digit of a text is kept by the conversion; without one it gives 0.
    return std::none_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool TVar::KeepsNonFinite(const std::string& name)
{
    const std::string key = asciiLower(name);
    if (key == "value" || key == "average")
        return true;
    const Desc* e = findKey(key);
    // The set point is kept a number by every writer of the run: one that is
    // no number would steer its CV nowhere.
    return e && e->runState && e->d != &TVar::sv;
}

namespace {

// Raises a flag for the length of one write, however it ends.
class FlagScope {
public:
    explicit FlagScope(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~FlagScope() { flag_ = was_; }
    FlagScope(const FlagScope&) = delete;
    FlagScope& operator=(const FlagScope&) = delete;

private:
    bool& flag_;
    bool was_;
};

} // namespace

bool TVar::TakeNoNumber(const std::string& name)
{
    FlagScope noNumber(noNumber_);
    FlagScope reading(reading_);
    SetAttr(name, "Nan");
    return true;
}

bool TVar::TakeFromOutside(const std::string& name, const std::string& value, std::string& why)
{
    return WriteSetting(name, value, why);
}

bool TVar::WriteSetting(const std::string& name, const std::string& value, std::string& why)
{
    // The settings a setter or the nesting below may move besides the
    // nested limits, to be kept as they stood when the value is refused.
    static constexpr double TVar::*others[] = {
        &TVar::deviationlow, &TVar::deviationhi, &TVar::lablolimit, &TVar::labhilimit, &TVar::averagetime,
        &TVar::maxmoveup,    &TVar::maxmovedown, &TVar::minmove,    &TVar::ssedge,
    };
    TNestedLimits nested{};
    for (std::size_t k = 0; k < nested.size(); ++k)
        nested[k] = this->*kNestedLimits[k].field;
    std::array<double, std::size(others)> held{};
    for (std::size_t k = 0; k < held.size(); ++k)
        held[k] = this->*others[k];
    const bool moveControlBefore = movecontrol;
    const TVarRole roleBefore = role;
    // An MV with a move limit of zero has its move control switched off by
    // its next preparation, a load among them: a write that would leave it
    // on so is refused, as the load would not give what the write left.
    auto offWhenPrepared = [this] {
        return role == vrMV && movecontrol && (IsZero(maxmoveup) || IsZero(maxmovedown));
    };
    const bool offBefore = offWhenPrepared();
    TSettingFault fault;
    setterFault_ = &fault;
    try {
        SetAttr(name, value);
    } catch (...) {
        setterFault_ = nullptr;
        throw;
    }
    setterFault_ = nullptr;
    std::string refusal = fault.key.empty() ? std::string() : fault.why;
    if (refusal.empty() && !offBefore && offWhenPrepared())
        refusal = std::string("оставило бы \"MoveControl\" включённым при \"") +
                  (IsZero(maxmoveup) ? "MaxMoveUp" : "MaxMoveDown") +
                  "\" меньше 1E-6, а с таким шагом подготовка MV его выключает";
    bool limitsMoved = false;
    for (std::size_t k = 0; k < nested.size(); ++k)
        limitsMoved = limitsMoved || !sameNumber(this->*kNestedLimits[k].field, nested[k]);
    if (refusal.empty() && limitsMoved)
        refusal = nestWritten(asciiLower(name), nested);
    if (refusal.empty())
        return true;
    for (std::size_t k = 0; k < nested.size(); ++k)
        this->*kNestedLimits[k].field = nested[k];
    for (std::size_t k = 0; k < held.size(); ++k)
        this->*others[k] = held[k];
    movecontrol = moveControlBefore;
    role = roleBefore;
    why = refusal;
    return false;
}

std::string TVar::nestWritten(const std::string& key, const TNestedLimits& before)
{
    // Limits that a load would already have moved before the write are
    // left to that load: only what this write changes is judged.
    TNestedLimits now{};
    for (std::size_t k = 0; k < now.size(); ++k) {
        now[k] = this->*kNestedLimits[k].field;
        this->*kNestedLimits[k].field = before[k];
    }
    const bool nestedBefore = LoadRepairs().empty();
    for (std::size_t k = 0; k < now.size(); ++k)
        this->*kNestedLimits[k].field = now[k];
    if (!nestedBefore)
        return {};
    // The load brings a limit outside the validity range back to it, takes
    // a soft delta's magnitude, and a third of a working range narrower than
    // the soft delta.
    const double* soft = key == "softdeltamin" ? &softdeltamin : key == "softdeltamax" ? &softdeltamax : nullptr;
    if (limitmax > validhl)
        return key == "validhl" ? beyond("ниже", limitmax, "LimitMax", false) : beyond("выше", validhl, "ValidHL", false);
    if (limitmin < validll)
        return key == "validll" ? beyond("выше", limitmin, "LimitMin", false) : beyond("ниже", validll, "ValidLL", false);
    if (soft && *soft < 0)
        return "меньше нуля, а запас хранится без знака";
    if (soft && *soft > controlh - controll)
        return "больше ширины рабочего диапазона \"" + FloatToValueText(controlh - controll) +
               "\" от \"ControlL\" до \"ControlH\"";
    // Limits that move inside the working limits take them along, and a
    // narrower working range its soft deltas, as the load takes them.
    if (limitmin <= limitmax)
        for (double TVar::*f : {&TVar::controll, &TVar::controlh, &TVar::controlmin, &TVar::controlmax})
            clampInto(this->*f, limitmin, limitmax);
    const double d = controlh - controll;
    for (double TVar::*f : {&TVar::softdeltamin, &TVar::softdeltamax})
        if (this->*f > d)
            this->*f = d / 3;
    // Whatever else the load would change is refused, as the load says it.
    std::string moves;
    for (const std::string& r : LoadRepairs())
        moves += (moves.empty() ? "" : ", ") + r;
    return moves.empty() ? std::string() : "оставило бы пределы, которые загрузка исправила бы: " + moves;
}

TAttrWrite TVar::SetReadingByTable(const std::string& name, const std::string& value)
{
    FlagScope reading(reading_);
    return SetAttrByTable(name, value);
}

TAttrForm TVar::AttrForm(const std::string& name) const
{
    const std::string key = asciiLower(name);
    if (key.empty() || key == "value" || key == "average")
        return {TAttrForm::RunState};
    const Desc* e = findKey(key);
    if (!e)
        return {};
    switch (e->kind) {
    case Kind::Dbl:
        if (e->whole)
            return attrkeys::WholeIn(static_cast<std::int64_t>(e->min), attrkeys::IntMax);
        // A set point that is no number would steer the CV nowhere.
        return {e->runState && !modelField(e->d) && e->d != &TVar::sv && e->d != &TVar::ev ? TAttrForm::RunState
                                                                                        : TAttrForm::Number};
    case Kind::Int:
        return {TAttrForm::Whole};
    case Kind::Bool: {
        TAttrForm form{TAttrForm::Flag, e->boolText(true), e->boolText(false)};
        form.yesWord = e->yesWord;
        form.noWord = e->noWord;
        return form;
    }
    case Kind::Byte: {
        TAttrForm form{TAttrForm::Choice, {}, {}, e->text, e->parse};
        // Codes the run itself gives past the named ones: a laboratory state
        // 40 plus the reason of a failed validation, a user variable's source
        // "Lab" or "EF" plus 4. The text such a code shows ("-", "None")
        // stands, as a file gives it, for the state of the reason the
        // variable holds and for a UV's source "Lab" plus 4.
        if (e->b == &TVar::labupdatestatus) {
            form.pastLo = 41;
            form.pastHi = 49;
            if (labvalidationstatus >= 1 && labvalidationstatus <= 9)
                form.pastShown = static_cast<std::int16_t>(40 + labvalidationstatus);
        } else if (e->b == &TVar::io && role == vrUV) {
            form.pastLo = vioLab + 4;
            form.pastHi = vioLab + 5;
            form.pastShown = form.pastLo;
        }
        return form;
    }
    case Kind::Special:
        switch (e->sp) {
        case Sp::Order:
            return attrkeys::WholeIn(-1, attrkeys::IntMax);
        case Sp::EventType:
            return attrkeys::WholeIn(0, 255);
        case Sp::ActMode:
        case Sp::ReqMode:
            return {TAttrForm::Choice, {}, {}, ModeText, ParseMode};
        case Sp::Status:
            return {TAttrForm::Choice, {}, {}, VarStatusText, ParseVarStatus};
        default:
            return {};
        }
    default:
        return {};
    }
}

std::vector<std::string> TVar::DeclaredAttrKeys() const
{
    std::vector<std::string> keys;
    for (const auto& [key, desc] : attrTable())
        keys.push_back(key);
    return keys;
}

void TVar::SetAttr(const std::string& name, const std::string& value)
{
    const std::string key = asciiLower(name);
    const Desc* e = key.empty() ? nullptr : findKey(key);
    if (e)
        switch (e->kind) {
        case Kind::Dbl: {
            if (e->bound && HoldsNoNumber(value))
                break;
            // A setting reads a saved "Nan" or "Inf" as any other text that is no number.
            const double x = e->runState ? readNumber(value) : TextToFloat(value);
            // A plant reading that is no number reaches no model value.
            if (reading_ && !std::isfinite(x) && modelField(e->d))
                break;
            if (e->sp == Sp::ControlMin) {
                if (loading_) {
                    controlmin = x;
                } else {
                    SetControlMin(x);
                    SetControlL(controlmin);
                }
            } else if (e->sp == Sp::ControlMax) {
                if (loading_) {
                    controlmax = x;
                } else {
                    SetControlMax(x);
                    SetControlH(controlmax);
                }
            } else if (e->set && !(loading_ && e->nested)) {
                (this->*e->set)(x);
            } else {
                this->*e->d = x;
            }
            // A setting held otherwise than given. A limit read from a file
            // is judged with its pair once the whole variable is read.
            if (setterFault_ && setterFault_->key.empty() && !e->runState && !(loading_ && e->nested))
                if (std::string why = keptOtherwise(*this, *e, x); !why.empty())
                    *setterFault_ = {name, value, std::move(why)};
            break;
        }
        case Kind::Int:
            this->*e->i = TextToInt(value);
            break;
        case Kind::Byte: {
            std::uint8_t code = 0;
            if (readCode(loading_, value, e->parse, e->text, code))
                this->*e->b = code;
            break;
        }
        case Kind::Bool:
            this->*e->f = e->boolParse ? readBool(value, e->boolParse) : TextToBool(value);
            break;
        case Kind::Short:
            this->*e->s = CutUtf8(value, ShortTextMax);
            break;
        case Kind::Text:
            this->*e->s = value;
            break;
        case Kind::Special:
            switch (e->sp) {
            case Sp::Name:
                SetName(value);
                break;
            case Sp::Comment:
                SetComment(value);
                break;
            case Sp::Order:
                SetOrder(TextToInt(value));
                break;
            case Sp::ActMode:
            case Sp::ReqMode: {
                std::uint8_t mode = 0;
                if (TryCodeFromAttrText(value, ParseMode, mode))
                    e->sp == Sp::ActMode ? SetActMode(mode) : SetReqMode(mode);
                break;
            }
            case Sp::Status: {
                std::uint8_t code = 0;
                if (readCode(loading_, value, ParseVarStatus, VarStatusText, code))
                    SetStatus(code);
                break;
            }
            case Sp::EventType: {
                std::int32_t n = 0;
                if (TextToIntIn(value, 0, 255, n))
                    eventtype = static_cast<std::uint8_t>(n);
                break;
            }
            case Sp::Average: {
                const double x = readNumber(value);
                procaverage = x;
                // A plant reading that is no number reaches no model value.
                if (!reading_ || std::isfinite(x))
                    calcaverage = corraverage = x;
                break;
            }
            default:
                break; // read-only keys, and "value" which the value rule serves
            }
            break;
        }
    applyValueRule(key, value);
}

std::string TVar::GetAttrText(const std::string& name)
{
    const std::string key = asciiLower(name);
    if (key.empty())
        return FloatToText(corrvalue);
    const Desc* e = findKey(key);
    if (!e)
        return "null";
    switch (e->kind) {
    case Kind::Dbl:
        return FloatToText(this->*e->d);
    case Kind::Int:
        return IntToText(this->*e->i);
    case Kind::Byte:
        return e->text(this->*e->b);
    case Kind::Bool:
        return e->boolText(this->*e->f);
    case Kind::Short:
    case Kind::Text:
        return this->*e->s;
    case Kind::Special:
        break;
    }
    switch (e->sp) {
    case Sp::Name:
        return Name;
    case Sp::Comment:
        return Comment;
    case Sp::Order:
        return IntToText(Order);
    case Sp::ActMode:
        return ModeText(ActMode);
    case Sp::ReqMode:
        return ModeText(ReqMode);
    case Sp::Status:
        return StatusText();
    case Sp::Value:
        return FloatToText(procReadsPlant() ? procvalue : corrvalue);
    case Sp::Average:
        return FloatToText(procReadsPlant() ? procaverage : corraverage);
    case Sp::EventType:
        return IntToText(eventtype);
    case Sp::Kalman:
        return FloatToText(GetKalman());
    default:
        return "null"; // dborder, wdaction, the supervision counters, labcalibrationoldval
    }
}

// Raw value texts keep full precision: they are what the plant, the cross
// links and the history receive.
std::string TVar::GetAttrValue(const std::string& name)
{
    const std::string key = asciiLower(name);
    if (key.empty())
        return "null";
    const Desc* e = findKey(key);
    if (!e || e->valueNull)
        return "null";
    switch (e->kind) {
    case Kind::Dbl:
        return FloatToValueText(this->*e->d);
    case Kind::Int:
        return IntToText(this->*e->i);
    case Kind::Byte:
        return IntToText(this->*e->b);
    case Kind::Bool:
        return BoolDigitText(this->*e->f);
    case Kind::Short:
    case Kind::Text:
        return this->*e->s;
    case Kind::Special:
        break;
    }
    switch (e->sp) {
    case Sp::Name:
        return Name;
    case Sp::Comment:
        return Comment;
    case Sp::Order:
        return IntToText(Order);
    case Sp::DBOrder:
        return IntToText(DBOrder);
    case Sp::ActMode:
        return IntToText(ActMode);
    case Sp::ReqMode:
        return IntToText(ReqMode);
    case Sp::Status:
        return IntToText(Status);
    case Sp::Value:
        return FloatToValueText(procvalue);
    case Sp::Average:
        return FloatToValueText(procaverage);
    case Sp::EventType:
        return GetEventText();
    case Sp::Kalman:
        return FloatToValueText(GetKalman());
    case Sp::WDAction:
        return IntToText(GetWDAction());
    case Sp::TimerFreze:
        return IntToText(timerfreze);
    case Sp::TimerAcceleration:
        return IntToText(timeracceleration);
    case Sp::LabCalibrationOldVal:
        return FloatToValueText(labcalibrationoldval);
    default:
        return "null";
    }
}

double TVar::GetAttrFloat(const std::string& name) { return GetAttrFloat(ResolveFloatAttr(name)); }

TVarFloatAttr TVar::ResolveFloatAttr(const std::string& name)
{
    TVarFloatAttr attr;
    const std::string key = asciiLower(name);
    attr.corr_ = key.empty();
    if (!attr.corr_)
        attr.desc_ = findKey(key);
    return attr;
}

double TVar::GetAttrFloat(const TVarFloatAttr& attr)
{
    if (attr.corr_)
        return corrvalue;
    const Desc* e = static_cast<const Desc*>(attr.desc_);
    if (!e)
        return 0.0;
    switch (e->kind) {
    case Kind::Dbl:
        return this->*e->d;
    case Kind::Int:
        return this->*e->i;
    case Kind::Byte:
        return this->*e->b;
    case Kind::Bool:
        return BoolToInt(this->*e->f);
    case Kind::Short:
        // A laboratory time must never end the cycle with an exception.
        return e->dateTime ? dateTimeSerial(this->*e->s) : 0.0;
    case Kind::Text:
        return 0.0;
    case Kind::Special:
        break;
    }
    switch (e->sp) {
    case Sp::Order:
        return Order;
    case Sp::ActMode:
        return ActMode;
    case Sp::ReqMode:
        return ReqMode;
    case Sp::Status:
        return Status;
    case Sp::Value:
        return procReadsPlant() ? procvalue : corrvalue;
    case Sp::Average:
        return procReadsPlant() ? procaverage : corraverage;
    case Sp::EventType:
        return eventtype;
    case Sp::Kalman:
        return GetKalman();
    default:
        return 0.0;
    }
}

void TVar::FillAttrTable()
{
    TAttrEditor& table = *runtime().VarAttrTable;
    if (table.Count() < 2)
        return;
    FillAttrRows(table);
}

void TVar::ApplyAttrTable()
{
    const TAttrEditor& table = *runtime().VarAttrTable;
    if (table.Count() < 2)
        return;
    ApplyAttrRows(table);
}

void TVar::BeginLoad() { loading_ = true; }

bool TVar::EndLoad()
{
    loading_ = false;
    return repairLimits();
}

bool TVar::repairLimits()
{
    // One repair can leave another to make (a pair put back in order under a
    // bound that moved); repairing until nothing changes leaves limits that
    // read back the same when saved and loaded again.
    bool changed = false;
    for (int pass = 0; pass < 8 && CheckLimits(); ++pass)
        changed = true;
    return changed;
}

std::vector<std::string> TVar::LoadRepairs()
{
    TNestedLimits held{};
    for (std::size_t k = 0; k < held.size(); ++k)
        held[k] = this->*kNestedLimits[k].field;
    repairLimits();
    std::vector<std::string> moves;
    for (std::size_t k = 0; k < held.size(); ++k) {
        double& now = this->*kNestedLimits[k].field;
        if (!sameNumber(now, held[k]))
            moves.push_back(std::string(kNestedLimits[k].key) + " " + FloatToValueText(held[k]) + " → " +
                            FloatToValueText(now));
        now = held[k];
    }
    return moves;
}

namespace {

using TSavedRow = std::pair<std::string, std::string>;

// Saved rows in the order they are set: the minimum move first, as a move
// limit set before it would be raised to the one it stood at then.
std::vector<const TSavedRow*> inSetOrder(const std::vector<TSavedRow>& attrs)
{
    auto isMinMove = [](const std::string& name) { return name.size() == 7 && asciiLower(name) == "minmove"; };
    std::vector<const TSavedRow*> rows;
    rows.reserve(attrs.size());
    for (bool first : {true, false})
        for (const TSavedRow& a : attrs)
            if (isMinMove(a.first) == first)
                rows.push_back(&a);
    return rows;
}

} // namespace

bool TVar::AssignSaved(const std::vector<std::pair<std::string, std::string>>& attrs,
                       std::vector<std::string>* repaired, TSettingFault* fault)
{
    BeginLoad();
    if (fault)
        *fault = {};
    setterFault_ = fault;
    try {
        for (const TSavedRow* a : inSetOrder(attrs))
            SetAttr(a->first, a->second);
    } catch (...) {
        setterFault_ = nullptr;
        EndLoad();
        throw;
    }
    setterFault_ = nullptr;
    if (fault) {
        if (fault->key.empty())
            *fault = crossedPair(attrs);
        if (!fault->key.empty()) {
            EndLoad();
            return false;
        }
    }
    if (!repaired)
        return EndLoad();
    *repaired = LoadRepairs();
    return EndLoad();
}

TVar::TSettingFault TVar::crossedPair(const std::vector<std::pair<std::string, std::string>>& attrs) const
{
    auto given = [&attrs](const char* key) {
        for (const TSavedRow& a : attrs)
            if (asciiLower(a.first) == asciiLower(key))
                return &a;
        return static_cast<const TSavedRow*>(nullptr);
    };
    for (const LimitPair& p : std::span(kLimitPairs).first(kPairsHeldAsWritten)) {
        if (this->*p.lo <= this->*p.hi)
            continue;
        const auto* low = given(p.low);
        const auto* high = given(p.high);
        if (low)
            return {low->first, low->second, beyond("выше", this->*p.hi, high ? high->first : p.high, true)};
        if (high)
            return {high->first, high->second, beyond("ниже", this->*p.lo, p.low, true)};
    }
    return {};
}

// ---- Limit setters ----

void TVar::SetValidLL(double x)
{
    if (!std::isfinite(x) || x > validhl)
        return;
    validll = x;
}

void TVar::SetValidHL(double x)
{
    if (!std::isfinite(x) || x < validll)
        return;
    validhl = x;
}

void TVar::SetLimitMin(double x)
{
    if (!std::isfinite(x) || x > limitmax)
        return;
    limitmin = x;
}

void TVar::SetLimitMax(double x)
{
    if (!std::isfinite(x) || x < limitmin)
        return;
    limitmax = x;
}

void TVar::SetControlMin(double x)
{
    if (!std::isfinite(x) || x > controlmax)
        return;
    controlmin = x;
}

void TVar::SetControlMax(double x)
{
    if (!std::isfinite(x) || x < controlmin)
        return;
    controlmax = x;
}

// The working limit slides from where it stands once raised into the
// engineering range, so it never passes the operator's limit.
void TVar::SetControlL(double x)
{
    if (!std::isfinite(x) || x > controlh)
        return;
    if (x < limitmin)
        x = limitmin;
    controll = x;
    if (role == vrCV && limited) {
        if (controlmin < limitmin)
            SetControlMin(limitmin);
        SetControlMin(controlmin + limitedStep(x - controlmin, maxmoveup, maxmovedown));
    } else {
        SetControlMin(controll);
    }
}

void TVar::SetControlH(double x)
{
    if (!std::isfinite(x) || x < controll)
        return;
    if (x > limitmax)
        x = limitmax;
    controlh = x;
    if (role == vrCV && limited) {
        if (controlmax > limitmax)
            SetControlMax(limitmax);
        SetControlMax(controlmax - limitedStep(controlmax - x, maxmovedown, maxmoveup));
    } else {
        SetControlMax(controlh);
    }
}

void TVar::SetDeviationLow(double x)
{
    if (!std::isfinite(x) || x < validll || x > deviationhi)
        return;
    deviationlow = x;
}

void TVar::SetDeviationHi(double x)
{
    if (!std::isfinite(x) || x > validhl || x < deviationlow)
        return;
    deviationhi = x;
}

void TVar::SetLabLoLimit(double x)
{
    if (!std::isfinite(x) || x > labhilimit)
        return;
    lablolimit = x;
}

void TVar::SetLabHiLimit(double x)
{
    if (!std::isfinite(x) || x < lablolimit)
        return;
    labhilimit = x;
}

void TVar::SetAverageTime(double x)
{
    if (!std::isfinite(x))
        return;
    averagetime = x > 1 ? static_cast<double>(FloatToInt(x)) : 1.0;
}

void TVar::SetMove(double x) { move = x; }

void TVar::SetMaxMoveUp(double x)
{
    if (!std::isfinite(x))
        return;
    maxmoveup = std::fabs(x);
    if (!IsZero(minmove) && maxmoveup < minmove)
        maxmoveup = minmove;
}

void TVar::SetMaxMoveDown(double x)
{
    if (!std::isfinite(x))
        return;
    maxmovedown = std::fabs(x);
    if (!IsZero(minmove) && maxmovedown < minmove)
        maxmovedown = minmove;
}

void TVar::SetMinMove(double x)
{
    if (!std::isfinite(x))
        return;
    minmove = std::fabs(x);
    if (IsZero(x))
        return;
    if (maxmoveup < minmove)
        maxmoveup = minmove;
    if (maxmovedown < minmove)
        maxmovedown = minmove;
}

void TVar::SetSSEdge(double x)
{
    if (!std::isfinite(x))
        return;
    clampInto(x, 0.0, 1.0);
    ssedge = x;
}

void TVar::SetMaxInnovationSize(double x)
{
    // Calibration clamps the innovation to ± this: below 0 the bounds cross.
    if (!std::isfinite(x) || x < 0)
        return;
    maxinnovationsize = x;
}

namespace {

// Swapped when reversed; the upper member first when the new range lies above the old one.
void setPair(TVar& v, const std::string& low, const std::string& high, double lower, double upper,
             void (TVar::*setLow)(double), void (TVar::*setHigh)(double))
{
    // A member given as no number stays as it stands.
    double lo = HoldsNoNumber(low) ? lower : TextToFloat(low);
    double hi = HoldsNoNumber(high) ? upper : TextToFloat(high);
    if (hi < lo)
        std::swap(lo, hi);
    if (lo > upper) {
        (v.*setHigh)(hi);
        (v.*setLow)(lo);
    } else {
        (v.*setLow)(lo);
        (v.*setHigh)(hi);
    }
}

} // namespace

void TVar::SetValidRange(const std::string& low, const std::string& high)
{
    setPair(*this, low, high, validll, validhl, &TVar::SetValidLL, &TVar::SetValidHL);
}

void TVar::SetLimitRange(const std::string& low, const std::string& high)
{
    setPair(*this, low, high, limitmin, limitmax, &TVar::SetLimitMin, &TVar::SetLimitMax);
}

void TVar::SetControlRange(const std::string& low, const std::string& high)
{
    setPair(*this, low, high, controll, controlh, &TVar::SetControlL, &TVar::SetControlH);
}

bool TVar::CheckLimits()
{
    bool changed = false;
    auto swapIfReversed = [&](double lo, double hi, void (TVar::*setLow)(double), void (TVar::*setHigh)(double)) {
        if (hi < lo) {
            (this->*setHigh)(lo);
            (this->*setLow)(hi);
            changed = true;
        }
    };
    swapIfReversed(validll, validhl, &TVar::SetValidLL, &TVar::SetValidHL);
    swapIfReversed(limitmin, limitmax, &TVar::SetLimitMin, &TVar::SetLimitMax);
    swapIfReversed(controll, controlh, &TVar::SetControlL, &TVar::SetControlH);
    swapIfReversed(controlmin, controlmax, &TVar::SetControlMin, &TVar::SetControlMax);
    if (limitmax > validhl) {
        SetLimitMax(validhl);
        changed = changed || role == vrCV;
    }
    if (limitmin < validll) {
        SetLimitMin(validll);
        changed = changed || role == vrCV;
    }
    if (controlh > limitmax) {
        SetControlH(limitmax);
        changed = true;
    }
    if (controll < limitmin) {
        SetControlL(limitmin);
        changed = true;
    }
    // The working range the optimiser bounds by lies inside the limits as well.
    double lo = controlmin, hi = controlmax;
    bool moved = false;
    auto into = [&](double& x) {
        if (x < limitmin || x > limitmax) {
            x = x < limitmin ? limitmin : limitmax;
            moved = true;
        }
    };
    if (limitmin <= limitmax) {
        into(lo);
        into(hi);
    }
    if (moved) {
        // The order the pair setters use, so that neither refuses.
        if (lo > controlmax) {
            SetControlMax(hi);
            SetControlMin(lo);
        } else {
            SetControlMin(lo);
            SetControlMax(hi);
        }
        changed = true;
    }
    if (softdeltamax < 0) {
        softdeltamax = -softdeltamax;
        changed = true;
    }
    if (softdeltamin < 0) {
        softdeltamin = -softdeltamin;
        changed = true;
    }
    const double d = controlh - controll;
    if (softdeltamax > d) {
        softdeltamax = d / 3;
        changed = true;
    }
    if (softdeltamin > d) {
        softdeltamin = d / 3;
        changed = true;
    }
    return changed;
}

// ---- Update ----

TValueStatus ValueStatusOf(double x)
{
    if (std::isnan(x))
        return vsNaN;
    if (std::isinf(x))
        return vsInf;
    return x == 0.0 ? vsZero : vsNorm;
}

void TVar::Update()
{
    updateValues();
    // An Active variable's state follows its value as shown; an Inactive one keeps the NaN its steps gave it.
    if (ActMode != cmInactive)
        valuestatus = ValueStatusOf(procReadsPlant() ? procvalue : corrvalue);
}

void TVar::updateValues()
{
    corrvalue = calcvalue + innovation;
    eventtype = evNormal;
    SSEventType = evNormal;
    if (limited) {
        constexpr long double tol = 0.0001L;
        alarml = orderAgainst(procvalue, limitmin, -tol) == -1;
        if (alarml)
            eventtype = evAlarmMin;
        alarmh = orderAgainst(procvalue, limitmax, tol) == 1;
        if (alarmh)
            eventtype = evAlarmMax;
        if (orderAgainst(corrvalue, controlmin, -tol) == -1)
            eventtype = evControlMin;
        if (orderAgainst(corrvalue, controlmax, tol) == 1)
            eventtype = evControlMax;
        if (withinOf(corrvalue, controlmin, tol))
            eventtype = evAtMinLimit;
        if (withinOf(corrvalue, controlmax, tol))
            eventtype = evAtMaxLimit;
        if (CountedBeyondControl())
            if (TProc* proc = GetProc())
                ++proc->ControlLimOut;
    }
    if (role == vrDV || role == vrUV)
        return;
    // A flow that nothing can move stands where it stands: clamping it would
    // show, and make the model count, a value it does not have.
    if (role == vrMV && !Pinned()) {
        clampInto(corrvalue, limitmin, limitmax);
        clampInto(ssvalue, limitmin, limitmax);
        clampInto(ssvalue, controlmin, controlmax);
    }
    clampInto(corrvalue, validll, validhl);
    clampInto(ssvalue, validll, validhl);
    if (optimizationdirect != 0) {
        constexpr long double tol = 0.0005L;
        const int belowMin = orderAgainst(ssvalue, controlmin, -tol);
        const int aboveMax = orderAgainst(ssvalue, controlmax, tol);
        if (belowMin == -1)
            SSEventType = evControlMin;
        if (aboveMax == 1)
            SSEventType = evControlMax;
        if (belowMin == 1 && orderAgainst(ssvalue, controll, tol) == -1)
            SSEventType = evAtMinLimit;
        if (orderAgainst(ssvalue, controlh, -tol) == 1 && aboveMax == -1)
            SSEventType = evAtMaxLimit;
    }
}

void TVar::ClampToValidRange()
{
    clampInto(procvalue, validll, validhl);
    clampInto(calcvalue, validll, validhl);
    clampInto(corrvalue, validll, validhl);
    clampInto(ssvalue, validll, validhl);
}

// ---- Filters, steady state, prediction, calibration ----

void TVar::FilterProcValue()
{
    // A reading that is not a number would stay in the average for good.
    if (io == vioLab || !std::isfinite(procvalue))
        return;
    const double k = GetKalman();
    procaverage = (1 - k) * oldprocaverage + k * procvalue;
    oldprocaverage = procaverage;
    oldvalue = procvalue;
}

void TVar::FilterCalcValues()
{
    const double k = GetKalman();
    calcaverage = (1 - k) * oldcalcaverage + k * calcvalue;
    corraverage = (1 - k) * oldcorraverage + k * corrvalue;
    oldcalcaverage = calcaverage;
    oldcorraverage = corraverage;
    OldCalcValue = calcvalue;
    oldcorrvalue = corrvalue;
}

double TVar::DetectSteadyState()
{
    ssdetected = false;
    if (ActMode == cmInactive)
        return 0.0;
    const double m = bandMagnitude(corraverage);
    const double b = IsZero(m) ? 1.0 : 0.05 * m;
    ssdetected = b > std::fabs(corraverage - corrvalue) && b > std::fabs(procaverage - oldvalue);
    return b;
}

double TVar::bandMagnitude(double x) const
{
    // Near zero a share of the value is next to nothing: noise and drift
    // would keep the value outside so narrow a band and its model would never
    // be calibrated.
    double range = limitmax - limitmin;
    if (IsZero(range))
        range = controlmax - controlmin;
    return std::max(std::fabs(x), std::fabs(range));
}

void TVar::Predict()
{
    PredX0 = PredX1;
    PredX1 = PredX2;
    PredX2 = procvalue;
    PrevPredSteady = PredSteady;
    const double x0 = PredX0;
    const double x1 = PredX1;
    const double x2 = PredX2;
    const double d = x0 - 2 * x1 + x2;
    if (IsZero(d)) {
        PredValid = false;
    } else {
        PredSteady = (x0 * x2 - x1 * x1) / d;
        if (!IsZero(x0 - x1)) {
            const double r = (x1 - x2) / (x0 - x1);
            if (r > 0)
                PredTau = -StepTime / std::log(r);
        }
        if (PredValid && predictioncontrol) {
            const double m = bandMagnitude(PredSteady);
            const double band = IsZero(m) ? 1e-6 : m * ssedge;
            if (std::fabs(PredSteady - PrevPredSteady) < band && std::fabs(PredSteady - ssvalue) > band)
                takeInnovation((PredSteady + PrevPredSteady) / 2 - ssvalue);
        }
        PredValid = true;
    }
    predictionerror = PredSteady - ssvalue;
}

void TVar::Calibrate()
{
    if (ActMode == cmInactive || io == vioLab)
        return;
    bias = procaverage - corraverage;
    switch (calibrationstatus) {
    case 1: {
        DetectSteadyState();
        if (!ssdetected)
            return;
        const double corr = corrvalue;
        if (corr + calibrationhilimit < procvalue) {
            eventtype = evCalibrationHi;
            SetInnovation(procvalue - calcvalue);
            if (calibrationhilimitaction)
                SetInnovation(calibrationhilimit);
        }
        if (std::fabs(procvalue - corr) < calibrationlolimit) {
            eventtype = evCalibrationLow;
            SetInnovation(procvalue - calcvalue);
            if (calibrationlolimitaction)
                SetInnovation(0);
        }
        break;
    }
    case 2: {
        DetectSteadyState();
        const bool high = corraverage + calibrationhilimit < procaverage;
        if (high)
            eventtype = evCalibrationHi;
        const bool low = corraverage - calibrationlolimit > procaverage;
        if (low)
            eventtype = evCalibrationLow;
        if (!ssdetected || !(high || low))
            break;
        if (const TProc* proc = GetProc(); proc && proc->ModelIntegrates(*this)) {
            // A model that integrates with a gain a little off drifts for as
            // long as its flows stand off its own balance, so an offset that
            // follows it would have to grow for ever. Its state goes to the
            // reading instead, the innovation staying as it is: to the
            // reading itself, as the average would lag inside the loop.
            shiftModel(procvalue - corrvalue);
            break;
        }
        // Averages on both sides: an average of the plant less the model's
        // present value would be off by the lag of the average whenever the
        // values move.
        takeInnovation(procaverage - calcaverage);
        break;
    }
    case 3:
        calibrateOnline();
        break;
    default:
        break;
    }
}

void TVar::takeInnovation(double x)
{
    const bool cut = std::fabs(x) > maxinnovationsize;
    clampInto(x, -maxinnovationsize, maxinnovationsize);
    SetInnovation(x);
    if (!cut) {
        // Said again only once the innovation has come well inside its limit,
        // not each time one near it crosses it.
        if (std::fabs(innovation) < maxinnovationsize / 2)
            feedbackCutSaid_ = false;
        return;
    }
    feedbackCut_ = true;
    if (feedbackCutSaid_ || !runtime().addLog)
        return;
    feedbackCutSaid_ = true;
    const TProc* proc = GetProc();
    runtime().addLog("Процессор " + (proc ? proc->Name : std::string()) + ": CV «" + Name +
                     "»: смещение модели достигло предела maxInnovationSize (" + FloatToText(maxinnovationsize) +
                     "), модель больше не следует за измерением");
}

void TVar::shiftModel(double d)
{
    for (double* x : {&calcvalue, &corrvalue, &OldCalcValue, &oldcorrvalue, &calcaverage, &oldcalcaverage,
                      &corraverage, &oldcorraverage})
        *x += d;
}

// The deviation is the change from the previous process value, which the
// prediction history holds (the filter has already moved "oldvalue" on).
// A running countdown expires once it has counted down to 0.
void TVar::calibrateOnline()
{
    const double d = std::fabs(procvalue - PredX1);
    if (deviationlow < d && d < deviationhi) {
        SetInnovation(procvalue - calcvalue);
        oldvalue = procvalue;
        ValidateTimer = ValidateTimerIdle;
        return;
    }
    if (ValidateTimer == ValidateTimerIdle) {
        ValidateTimer = validatetime;
        return;
    }
    ValidateTimer -= StepTime;
    if (ValidateTimer <= 0) {
        SetStatus(39);
        ValidateTimer = ValidateTimerIdle;
    }
}

void TVar::Prepare()
{
    if (role == vrMV && (IsZero(maxmoveup) || IsZero(maxmovedown)))
        movecontrol = false;
    EnsureAverageTime();
    // A running model holds the response to this variable measured from its
    // reference, and its moves are limited from its last output: a
    // preparation while it runs keeps both.
    const TProc* proc = GetProc();
    if (!(proc && proc->ModelRuns() && proc->InModel(*this))) {
        if (role == vrCV)
            clampInto(initvalue, validll, validhl);
        if (HasReadLink && procReadsPlant() && ReadingTaken()) {
            initvalue = procvalue;
            calcaverage = procaverage;
        }
        oldcalcaverage = calcaverage;
        OldCalcValue = calcaverage;
        oldprocaverage = procaverage;
        corrvalue = calcvalue + innovation;
        corraverage = oldcorraverage = oldcorrvalue = corrvalue;
        PredX0 = PredX1 = PredX2 = PredSteady = PrevPredSteady = initvalue;
        PredTau = 0.0;
        PredValid = false;
    }
    ValidateTimer = ValidateTimerIdle;
    StepTime = 1.0;
    ssdetected = true;
    eventtype = evNormal;
    SSEventType = evNormal;
    PrepareTestSignal();
}

double TVar::RestartValue() const
{
    // An input that is off other than an MV stays at its held reading: what
    // it reads now is not acted on.
    const bool offInput = ActMode == cmInactive && role != vrCV;
    const bool held = offInput && role != vrMV;
    if (HasReadLink && ReadingTaken() && !held)
        return procvalue;
    // Waiting for a number, a flow stands where it was last sent and a
    // disturbance where it was last read; any other variable where the plant
    // was last seen, not at the model's value without its innovation.
    const double waits = role == vrMV || role == vrDV || !HasReadLink ? calcvalue : LastTaken;
    for (const double x : {offInput ? HeldValue : waits, HasReadLink ? LastTaken : calcvalue, calcvalue, initvalue})
        if (std::isfinite(x))
            return x;
    return std::numeric_limits<double>::quiet_NaN();
}

bool TVar::ModelHoldsNumbers() const
{
    return std::isfinite(initvalue) && std::isfinite(calcvalue) && std::isfinite(corrvalue) &&
           std::isfinite(innovation) && (ActMode != cmInactive || std::isfinite(HeldValue));
}

void TVar::ReinitFromSource()
{
    // The cells start again from their initial outputs: every input and
    // output, off ones too, takes its reference where the plant stands.
    const double x = RestartValue();
    if (!std::isfinite(x))
        return; // nothing to start from yet
    HeldValue = x;
    // A measured output of a running model keeps its model value, its
    // innovation and the averages the calibration compares: the reference it
    // is measured from is its model value, so the restart shows in none of
    // them. A reading would put its noise into every target, and a last
    // reading held while the output waits would shift its steady value.
    const bool measured = measuredOutput();
    const TProc* proc = GetProc();
    const bool runs = proc && proc->ModelRuns();
    if (measured && runs && std::isfinite(calcvalue) && std::isfinite(innovation) && std::isfinite(corrvalue) &&
        std::isfinite(procaverage) && std::isfinite(calcaverage) && std::isfinite(corraverage)) {
        initvalue = calcvalue;
        ssvalue = corrvalue;
        return;
    }
    // Otherwise from the plant; a measured output still keeps its corrected
    // value, the innovation carrying it from the reading on.
    const double corr = measured && std::isfinite(corrvalue) ? corrvalue : x;
    initvalue = x;
    calcvalue = x;
    SetInnovation(corr - x);
    corrvalue = ssvalue = x + innovation;
    restartAverages(measured && std::isfinite(procaverage) ? procaverage : x, x);
}

bool TVar::measuredOutput() const
{
    return HasReadLink && ActMode != cmInactive && role != vrMV && role != vrDV;
}

void TVar::restartAverages(double reading, double calc)
{
    procaverage = oldprocaverage = reading;
    calcaverage = oldcalcaverage = calc;
    corraverage = oldcorraverage = calc + innovation;
}

void TVar::ReinitOnActivation()
{
    const bool taken = ReadingTaken();
    // Without a number now, the variable starts from its last taken reading,
    // where the plant was left; its number coming back then moves nothing. A
    // flow that never had one stays at its reference, out of the model's
    // moves, until its first number becomes its reference.
    if (HasReadLink && taken)
        initvalue = procvalue;
    else if (HasReadLink && std::isfinite(LastTaken))
        initvalue = LastTaken;
    ReferencePending = HasReadLink && !taken && !std::isfinite(LastTaken) && role == vrMV;
    SetInnovation(0);
    const double x = initvalue;
    // A reading the verification has still to judge stays as read.
    if (HasReadLink ? taken : std::isfinite(procvalue))
        procvalue = x;
    oldvalue = procaverage = oldprocaverage = x;
    calcvalue = OldCalcValue = calcaverage = oldcalcaverage = x;
    corrvalue = oldcorrvalue = corraverage = oldcorraverage = x;
    ssvalue = HeldValue = x;
    ReinitPending = false;
}

void TVar::ResumeInModel(bool modelOutput)
{
    // A reading the verification does not take is no place to resume from:
    // an input resumes where the model last had it. An output keeps its
    // innovation, as after a wait for a number: the model went on predicting
    // it meanwhile, and its averages start again from the reading and the
    // model value, so that the calibration compares them afresh.
    const bool good = !HasReadLink || ReadingTaken();
    const double reading = !HasReadLink ? corrvalue : good ? procvalue : HeldValue;
    double calc = reading;
    if (modelOutput) {
        calc = calcvalue;
        if (good && !std::isfinite(innovation))
            SetInnovation(reading - calc);
    } else {
        SetInnovation(0);
        // An input other than a flow was held while off. What it moved since
        // then the plant has answered and the outputs' innovations have taken
        // in: the reference moves with it, so the model does not act it out
        // a second time. A flow's held reading has followed it.
        if (role != vrMV && HasReadLink && std::isfinite(HeldValue))
            initvalue += reading - HeldValue;
    }
    const double measured = modelOutput && !good ? calc + innovation : reading;
    if (good)
        procvalue = measured;
    oldvalue = procaverage = oldprocaverage = measured;
    calcvalue = OldCalcValue = calcaverage = oldcalcaverage = calc;
    const double corr = calc + innovation;
    corrvalue = oldcorrvalue = corraverage = oldcorraverage = corr;
    ssvalue = HeldValue = corr;
    ReinitPending = false;
}

void TVar::ResetToInitial()
{
    procvalue = corrvalue = calcvalue = initvalue;
    const TProc* proc = GetProc();
    if (proc && proc->initinnotozero)
        SetInnovation(0);
    bias = 0.0;
    const double x = initvalue;
    oldvalue = OldCalcValue = oldcorrvalue = x;
    procaverage = calcaverage = corraverage = x;
    oldprocaverage = oldcalcaverage = oldcorraverage = x;
    ssvalue = HeldValue = x;
    eventtype = evNormal;
    SSEventType = evNormal;
    ev = 0.0;
}

// ---- Cycle steps ----

void TVar::PreStep()
{
    if (ReferencePending && ReadingTaken())
        ReinitOnActivation();
    if (ActMode == cmInactive) {
        valuestatus = vsNaN;
        // A flow that is off still acts on the plant as it is measured; any
        // other input holds its last taken reading, whatever it reads now.
        if (role == vrMV && HasReadLink && ReadingTaken())
            HeldValue = procvalue;
        return;
    }
    switch (role) {
    case vrCV:
        PreStepCV();
        break;
    case vrMV:
        PreStepMV();
        break;
    case vrDV:
        PreStepDV();
        break;
    case vrUV:
        PreStepUV();
        break;
    default:
        break;
    }
}

void TVar::PreStepCV()
{
    // A reading the verification does not take leaves the model as it was.
    if (HasReadLink && !ReadingTaken()) {
        numberAwaited_ = true;
        UpdateControlRange();
        return;
    }
    // The plant's average stopped at the wait while the model's went on: both
    // start again from the number back, and the innovation stays as learned.
    if (numberAwaited_) {
        numberAwaited_ = false;
        restartAverages(procvalue, calcvalue);
    }
    ev = sv - procvalue;
    FilterProcValue();
    Predict();
    if (HasReadLink && isActive())
        Calibrate();
    if (feedbackCut_)
        SetStatus(VarStatusFeedbackCut);
    UpdateControlRange();
}

void TVar::PreStepMV()
{
    if (HasReadLink && HasWriteLink && ReadingTaken())
        ssvalue = procvalue;
    else if (!ReadingGood())
        ssvalue = calcvalue; // it waits where it was last sent: the steady state counts it there
}

void TVar::PreStepDV()
{
    SetInnovation(0);
    // A reading the verification does not take (one outside the valid range
    // while the time budget runs) leaves the disturbance where it was.
    const bool taken = !HasReadLink || ReadingTaken();
    if (procReadsPlant() && HasReadLink && taken)
        calcvalue = procvalue;
    corrvalue = calcvalue;
    ssvalue = taken && std::isfinite(procvalue) ? procvalue : calcvalue;
    FilterProcValue();
    FilterCalcValues();
}

void TVar::PreStepUV()
{
    FilterProcValue();
    GenerateTestSignal();
    ClampToValidRange();
}

void TVar::PostStep()
{
    if (ActMode == cmInactive) {
        valuestatus = vsNaN;
        return;
    }
    switch (role) {
    case vrCV:
        PostStepCV();
        break;
    case vrMV:
        PostStepMV();
        break;
    case vrDV:
        PostStepDV();
        break;
    case vrUV:
        PostStepUV();
        break;
    default:
        break;
    }
    Update();
}

void TVar::PostStepCV() { FilterCalcValues(); }

void TVar::PostStepUV() { FilterCalcValues(); }

void TVar::PostStepDV() {}

void TVar::PostStepMV()
{
    UpdateControlRange();
    if (!ReadingGood()) {
        // Nobody knows where a flow stands that reads no number: it stays
        // where it was last sent while the verification waits on it.
        move = 0.0;
        calcvalue = OldCalcValue;
        ssvalue = calcvalue;
    } else if (movecontrol) {
        move = calcvalue - OldCalcValue;
        if (move > maxmoveup) {
            eventtype = evMaxMoveUp;
            move = maxmoveup;
        }
        if (move < -maxmovedown) {
            eventtype = evMaxMoveDown;
            move = -maxmovedown;
        }
        if (std::fabs(move) < minmove)
            move = 0.0;
        calcvalue = OldCalcValue + move;
    }
    corrvalue = calcvalue;
    FilterCalcValues();
    FilterProcValue();
}

// Each working limit is first raised (lowered) into the engineering range and
// then slides toward the operator's limit by at most one move.
void TVar::UpdateControlRange()
{
    if (!limited) {
        SetControlMin(controll);
        SetControlMax(controlh);
        return;
    }
    if (controlmin < limitmin)
        SetControlMin(limitmin);
    SetControlMin(controlmin + limitedStep(controll - controlmin, maxmoveup, maxmovedown));
    if (controlmax > limitmax)
        SetControlMax(limitmax);
    SetControlMax(controlmax - limitedStep(controlmax - controlh, maxmovedown, maxmoveup));
}

// ---- Test signals ----

void TVar::PrepareTestSignal()
{
    if (signalsimtype == 0)
        return;
    SignalState = 0.0;
    if (signalsimt1 < 1)
        signalsimt1 = 30;
    if (IsZero(signalsima))
        signalsima = 1;
    const double dt = timeStep();
    switch (signalsimtype) {
    case 2:
    case 7:
        SignalStep = 1;
        break;
    case 3:
        SignalStep = signalsima * dt;
        break;
    case 4:
        SignalStep = 6.28 / signalsimt1 * dt;
        break;
    case 5:
    case 6:
        SignalStep = signalsima / signalsimt1 * dt;
        break;
    default:
        break;
    }
}

namespace {

// The signal generator reseeded with the current time in whole seconds, so
// that two draws within one second give the same sample.
double secondSeededDraw()
{
    Runtime& rt = runtime();
    const double seconds = std::floor(rt.now() * 86400.0 + 1e-4);
    rt.seedSignalRandom(static_cast<std::uint64_t>(static_cast<std::int64_t>(seconds)));
    return rt.signalRandom();
}

// A whole number from 0 to n - 1.
std::int64_t drawBelow(std::int64_t n)
{
    auto k = static_cast<std::int64_t>(secondSeededDraw() * static_cast<double>(n));
    if (k >= n)
        k = n - 1;
    if (k < 0)
        k = 0;
    return k;
}

} // namespace

void TVar::GenerateTestSignal()
{
    if (signalsimtype == 0)
        return;
    const double a = signalsima;
    const double a0 = signalsima0;
    const double t1 = signalsimt1;
    const double t2 = signalsimt2;
    double s = 0.0;
    switch (signalsimtype) {
    case 1:
        s = a;
        break;
    case 2:
        SignalState += timeStep();
        if (SignalStep > 0) {
            if (SignalState < t1) {
                s = a + a0;
            } else {
                SignalState = 0;
                SignalStep = -1;
                s = a0;
            }
        } else {
            if (SignalState < t2) {
                s = a0;
            } else {
                SignalState = 0;
                SignalStep = 1;
                s = a + a0;
            }
        }
        break;
    case 3:
        SignalState += SignalStep;
        s = SignalState + a0;
        break;
    case 4:
        SignalState += SignalStep;
        s = a * std::sin(SignalState) + a0;
        break;
    case 5:
        SignalState += SignalStep;
        if (SignalState > a)
            SignalState = 0;
        s = SignalState + a0;
        break;
    case 6:
        SignalState -= SignalStep;
        if (SignalState < 0)
            SignalState = a;
        s = SignalState + a0;
        break;
    case 7:
        if (SignalStep > 0) {
            SignalState += a / t1;
            if (SignalState > a) {
                SignalState = a;
                SignalStep = -1;
            }
        } else {
            SignalState -= a / t2;
            if (SignalState < 0) {
                SignalState = 0;
                SignalStep = 1;
            }
        }
        s = SignalState + a0;
        break;
    case 8:
        SignalState = drawBelow(10) >= 5 ? a : 0.0;
        s = SignalState + a0;
        break;
    case 9: {
        // A negative amplitude gives no levels, like a zero one.
        const std::int64_t n = FloatToInt(a * 100);
        SignalState = n > 0 ? static_cast<double>(drawBelow(n)) / 100 : 0.0;
        s = SignalState + a0;
        break;
    }
    case 10: {
        const TProc* proc = GetProc();
        const TApp* app = proc ? proc->GetApp() : nullptr;
        s = app ? app->CurTime : 0.0;
        break;
    }
    default:
        return; // no kind: the values stay as they are
    }
    procvalue = calcvalue = corrvalue = ssvalue = s;
}

} // namespace mivo
