// Process variables through their attributes: defaults of a new variable,
// conversions by field type, the value rule, the limit setters and the
// restoring of a saved variable.
#include "var_fixture.h"

#include "core/uUtils.h"
#include "plant/mcLink.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace mivo::test {
namespace {

using VarAttr = VarModel;

// Exercises process variables through their attribute interface. A variable made straight by the
// processor is checked against the table defaults; then SetAttr and the three readers, GetAttrText
// for display text, GetAttrValue for the stored value and GetAttrFloat for a number, are checked
// key by key. Further tests cover which of the four values a write reaches by role, the limit
// setters with their refusals and knock-on moves, CheckLimits repairs, a round trip through the
// rows of the shared variable table with AssignSaved, and watchdog and event texts. Most tests
// take fresh variables from addVar so cases don't share writes.
TEST_F(VarAttr, NewVariableTakesTheTableDefaults)
{
    // AddComponent gives a variable with no role or order assigned, so it shows the raw defaults:
    // role UV, order -1, inactive.
    auto& v = static_cast<TVar&>(*proc->AddComponent(ctVar));
    const struct {
        const char* key;
        double value;
    } numbers[] = {
        {"limitmin", -1000}, {"limitmax", 1000},     {"controlmin", -1000},       {"controlmax", 1000},
        {"controll", -1000}, {"controlh", 1000},     {"validll", -1000},          {"validhl", 1000},
        {"maxmoveup", 100},  {"maxmovedown", 100},   {"averagetime", 10},         {"kalman", 0.1},
        {"ssedge", 0.05},    {"deviationhi", 100},   {"calibrationhilimit", 0.01}, {"maxinnovationsize", 100},
        {"penalty", 10},     {"validatetime", 10000}, {"optimizationdirect", 3},  {"calibrationstatus", 2},
        {"role", vrUV},      {"limited", 1},         {"calibrationcontrol", 1},   {"servicemode", 1},
        {"wdstatus", 1},     {"labhilimit", 1000},   {"lablolimit", -1000},       {"priority", 1},
        {"order", -1},       {"actmode", cmInactive}, {"status", 0},              {"ssdetected", 1},
    };
    for (const auto& c : numbers)
        EXPECT_DOUBLE_EQ(v.GetAttrFloat(c.key), c.value) << c.key;
    // The table writes an empty default as one blank; a new variable starts empty.
    EXPECT_EQ(v.Comment, "");
    EXPECT_EQ(v.unitstr, "");
    // labtime keeps its table default text exactly as written.
    EXPECT_EQ(v.labtime, "44562,0000115741");
    EXPECT_EQ(v.Name, "PV1");
    EXPECT_FALSE(v.HasReadLink);
    EXPECT_FALSE(v.ReinitPending);
    // A blank written later is kept as written.
    v.SetAttr("comment", " ");
    EXPECT_EQ(v.Comment, " ");
}

TEST_F(VarAttr, ConversionsByFieldType)
{
    // One MV receives every case in turn, so a key written twice sees the earlier write.
    TVar& v = addVar(vrMV);
    const struct {
        const char* key;
        const char* written;
        std::string text;
        std::string value;
        double number;
    } cases[] = {
        {"penalty", "12,5", "12.5", "12.5", 12.5},
        {"sv", "0.1234567", "0.1235", "0.1234567", 0.1234567},
        {"priority", "7", "7", "7", 7},
        {"movecontrol", "true", "Да", "1", 1},
        {"movecontrol", "0", "Нет", "0", 0},
        {"hidden", "yes", "true", "1", 1},
        {"limited", "-1", "false", "0", 0},
        {"optimizationdirect", "MAX", OptimizationDirectText(2), "2", 2},
        {"optimizationdirect", "258", OptimizationDirectText(2), "2", 2},
        {"calibrationstatus", "по minmax", "По MinMax", "1", 1},
        {"io", "Lab", "Lab", "2", 2},
        {"eventtype", "3", "3", "Control Min", 3},
        {"labmode", "Автоматический", "Автоматический", "1", 1},
        {"labmode", "TRUE", "Автоматический", "1", 1},
        {"labmode", "0", "Ручной", "0", 0},
        {"servicemode", "Удаленная", "Удаленная", "0", 0},
        {"status", "3", "(3) Ok", "3", 3},
        {"varstatus", "Нет CV", "(30) Нет CV", "30", 30},
        {"valuestatus", "nan", "NaN", "3", 3},
        {"signalsima", "2", "2", "null", 2},
        {"bias", "1.5", "1.5", "null", 1.5},
        {"unitstr", "м3/ч", "м3/ч", "м3/ч", 0},
        {"testopcvalue", "что угодно", "что угодно", "что угодно", 0},
        {"kalman", "0.5", "0.1", "0.1", 0.1},
        {"dborder", "7", "null", "-1", 0},
        {"nosuchkey", "1", "null", "null", 0},
    };
    for (const auto& c : cases) {
        // Decimal commas are accepted; sv text is rounded to four places while its value keeps all
        // digits; boolean keys take words, and -1 reads false; optimizationdirect lands on 2 both
        // from MAX and from 258; eventtype reads back a number as text and a name as value;
        // signalsima and bias have no value text; writes to kalman leave 0.1; dborder ignores the
        // write; unknown keys give null.
        v.SetAttr(c.key, c.written);
        EXPECT_EQ(v.GetAttrText(c.key), c.text) << c.key << " " << c.written;
        EXPECT_EQ(v.GetAttrValue(c.key), c.value) << c.key << " " << c.written;
        EXPECT_DOUBLE_EQ(v.GetAttrFloat(c.key), c.number) << c.key << " " << c.written;
    }
    // Keys compare after lower-casing Latin letters only.
    v.SetAttr("MaxMoveUp", "7");
    EXPECT_EQ(v.maxmoveup, 7.0);
}

TEST_F(VarAttr, TextsAreCutAndIntegerKeysAreStrict)
{
    TVar& v = addVar(vrCV);
    // 20 one-byte letters plus 8 two-byte ones make 36 bytes; the cut keeps 30 bytes, 20 plus 5
    // whole two-byte letters, never half a letter.
    v.SetAttr("unitstr", std::string(20, 'x') + "ёёёёёёёё");
    EXPECT_EQ(v.unitstr, std::string(20, 'x') + "ёёёёё"); // 30 bytes, whole letters
    v.SetAttr("priority", "4");
    // Integer keys throw on a decimal or non-numeric text and keep their previous value, 4 and 0
    // here.
    EXPECT_THROW(v.SetAttr("priority", "4,5"), EConvertError);
    EXPECT_THROW(v.SetAttr("signalsimtype", "abc"), EConvertError);
    EXPECT_EQ(v.priority, 4);
    EXPECT_EQ(v.signalsimtype, 0);
}

TEST_F(VarAttr, LaboratoryTimesReadAsDateTimeSerials)
{
    TVar& v = addVar(vrCV);
    const struct {
        const char* text;
        double serial;
    } cases[] = {
        {"44562,0000115741", 44562.0000115741},
        {"0", 0},
        {"02.01.2022 00:00:01", 44563 + 1.0 / 86400},
        {"", 0},
        {"когда-то", 0},
    };
    for (const auto& c : cases) {
        // A serial with a decimal comma and a date-time text are both accepted; one second adds
        // 1/86400 of a day, and an empty or unparsable text reads 0.
        v.SetAttr("labtime", c.text);
        v.SetAttr("labupdatetime", c.text);
        EXPECT_NEAR(v.GetAttrFloat("labtime"), c.serial, 1e-9) << c.text;
        EXPECT_NEAR(v.GetAttrFloat("labupdatetime"), c.serial, 1e-9) << c.text;
    }
}

// Which of the four values a write of 5 reaches, by role.
TEST_F(VarAttr, ValueRuleByRole)
{
    const struct {
        TVarRole role;
        const char* key;
        double proc, calc, corr, ss;
    } cases[] = {
        {vrMV, "value", 5, 5, 5, 5},
        {vrDV, "procvalue", 5, 5, 5, 5},
        {vrUV, "ssvalue", 5, 5, 5, 5},
        {vrPOV, "", 5, 5, 5, 5},
        {vrCV, "value", 0, 0, 0, 0},
        {vrCV, "procvalue", 5, 0, 0, 0},
        {vrCV, "calcvalue", 0, 5, 0, 0},
        {vrCV, "corrvalue", 0, 0, 5, 0},
        {vrCV, "ssvalue", 0, 0, 0, 5},
        {vrCV, "", 0, 0, 5, 0},
        {vrMV, "sv", 0, 0, 0, 0},
    };
    for (const auto& c : cases) {
        TVar& v = addVar(c.role);
        // For MV, DV, UV and POV any value key writes all four values. A CV writes only the value
        // its key names, the empty key writes corrvalue, and value writes none. sv on an MV
        // reaches none of them.
        v.SetAttr(c.key, "5");
        EXPECT_EQ(v.procvalue, c.proc) << VarRoleText(c.role) << " " << c.key;
        EXPECT_EQ(v.calcvalue, c.calc) << VarRoleText(c.role) << " " << c.key;
        EXPECT_EQ(v.corrvalue, c.corr) << VarRoleText(c.role) << " " << c.key;
        EXPECT_EQ(v.ssvalue, c.ss) << VarRoleText(c.role) << " " << c.key;
    }
}

TEST_F(VarAttr, ValueAndAverageReadByPlantMode)
{
    TVar& v = addVar(vrCV);
    v.procvalue = 1.25;
    v.corrvalue = 2.5;
    v.procaverage = 3.5;
    v.corraverage = 4.5;
    for (bool reads : {false, true}) {
        // The display text and the number follow the plant mode, procvalue when opcmode reads and
        // corrvalue otherwise, while GetAttrValue always reports the proc side.
        proc->opcmode = reads;
        EXPECT_EQ(v.GetAttrText("value"), reads ? "1.25" : "2.5");
        EXPECT_EQ(v.GetAttrFloat("average"), reads ? 3.5 : 4.5);
        EXPECT_EQ(v.GetAttrValue("value"), "1.25");
        EXPECT_EQ(v.GetAttrValue("average"), "3.5");
    }
    EXPECT_EQ(v.GetAttrText(""), "2.5");
    EXPECT_EQ(v.GetAttrValue(""), "null");
    EXPECT_EQ(v.GetAttrFloat(""), 2.5);
    // Writing average sets all three averages at once.
    v.SetAttr("average", "6");
    EXPECT_EQ(v.procaverage, 6.0);
    EXPECT_EQ(v.calcaverage, 6.0);
    EXPECT_EQ(v.corraverage, 6.0);
}

TEST_F(VarAttr, LabVariableKeepsNoInnovation)
{
    TVar& v = addVar(vrCV);
    v.SetAttr("innovation", "3");
    EXPECT_EQ(v.innovation, 3.0);
    // Once io is Lab, an innovation write is stored as 0.
    v.SetAttr("io", "Lab");
    v.SetAttr("innovation", "3");
    EXPECT_EQ(v.innovation, 0.0);
}

TEST_F(VarAttr, LimitSettersRefuseWhatBreaksTheNesting)
{
    // All cases share one MV at the defaults, so each refusal is judged against the limits left by
    // the earlier cases.
    TVar& v = addVar(vrMV);
    const struct {
        const char* key;
        const char* written;
        double TVar::*field;
        double expected;
    } cases[] = {
        {"validll", "2000", &TVar::validll, -1000},
        {"validhl", "-2000", &TVar::validhl, 1000},
        {"limitmin", "1001", &TVar::limitmin, -1000},
        {"limitmax", "-1001", &TVar::limitmax, 1000},
        {"controll", "1001", &TVar::controll, -1000},
        {"controll", "-5000", &TVar::controll, -1000}, // raised to limitmin
        {"controlh", "-1001", &TVar::controlh, 1000},
        {"deviationlow", "-1001", &TVar::deviationlow, 0},
        {"deviationlow", "101", &TVar::deviationlow, 0},
        {"deviationhi", "1001", &TVar::deviationhi, 100},
        {"lablolimit", "1001", &TVar::lablolimit, -1000},
        {"labhilimit", "-1001", &TVar::labhilimit, 1000},
        {"averagetime", "2,5", &TVar::averagetime, 2},
        {"averagetime", "3,5", &TVar::averagetime, 4},
        {"averagetime", "0,3", &TVar::averagetime, 1},
        {"ssedge", "1,5", &TVar::ssedge, 1},
        {"ssedge", "-0,5", &TVar::ssedge, 0},
        {"maxmovedown", "-5", &TVar::maxmovedown, 5},
    };
    for (const auto& c : cases) {
        // Writes that would reverse a pair or leave its enclosing range are refused. controll at
        // -5000 is raised to limitmin. averagetime rounds 2.5 to 2 and 3.5 to 4, and 0.3 ends at
        // 1. ssedge is kept within 0..1, and a negative maxmovedown is taken as its magnitude.
        v.SetAttr(c.key, c.written);
        EXPECT_EQ(v.*c.field, c.expected) << c.key << " " << c.written;
    }
}

// A limit that is no number would make every comparison with it false and
// would be saved as "Nan": the setters refuse NaN and the infinities, and a
// limit key written with a text that holds no number (what a rule, a script
// or a read link sends for NaN) keeps its value instead of reading 0.
TEST_F(VarAttr, LimitsNeverTakeANonNumber)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const struct {
        const char* key;
        void (TVar::*set)(double);
    } setters[] = {
        {"validll", &TVar::SetValidLL},         {"validhl", &TVar::SetValidHL},
        {"limitmin", &TVar::SetLimitMin},       {"limitmax", &TVar::SetLimitMax},
        {"controlmin", &TVar::SetControlMin},   {"controlmax", &TVar::SetControlMax},
        {"controll", &TVar::SetControlL},       {"controlh", &TVar::SetControlH},
        {"deviationlow", &TVar::SetDeviationLow}, {"deviationhi", &TVar::SetDeviationHi},
        {"lablolimit", &TVar::SetLabLoLimit},   {"labhilimit", &TVar::SetLabHiLimit},
        {"maxmoveup", &TVar::SetMaxMoveUp},     {"maxmovedown", &TVar::SetMaxMoveDown},
        {"minmove", &TVar::SetMinMove},         {"ssedge", &TVar::SetSSEdge},
        {"averagetime", &TVar::SetAverageTime},
    };
    for (TVarRole role : {vrMV, vrCV})
        for (const auto& s : setters)
            for (double x : {nan, inf, -inf}) {
                // A fresh variable per setter, role and value, so a refused write can be told from
                // an earlier one.
                TVar& v = addVar(role);
                v.SetAttr("minmove", "1");
                // The stored value text is taken before the setter is called directly with NaN or
                // an infinity, then compared after.
                const std::string before = v.GetAttrValue(s.key);
                (v.*s.set)(x);
                EXPECT_EQ(v.GetAttrValue(s.key), before) << s.key << " " << x;
            }

    const char* keys[] = {"validll",  "validhl",     "limitmin",    "limitmax",     "controll",
                          "controlh", "controlmin",  "controlmax",  "softdeltamin", "softdeltamax",
                          "deviationlow", "deviationhi", "maxmoveup", "maxmovedown", "minmove",
                          "calibrationhilimit", "calibrationlolimit", "calibrationmaxlimit",
                          "maxinnovationsize", "lablolimit", "labhilimit"};
    // Each limit key is then written as text, including the NaN and infinity texts and texts with
    // no number.
    for (const char* key : keys)
        for (const std::string& text : {FloatToValueText(nan), FloatToValueText(inf), FloatToValueText(-inf),
                                       std::string("abc"), std::string("-"), std::string()}) {
            TVar& v = addVar(vrCV);
            v.SetAttr("controll", "15");
            v.SetAttr("minmove", "1");
            v.SetAttr("softdeltamax", "2");
            std::vector<std::string> before;
            // Every key is compared, not only the one written, since one limit write can move
            // others.
            for (const char* k : keys)
                before.push_back(v.GetAttrValue(k));
            v.SetAttr(key, text);
            for (std::size_t k = 0; k < std::size(keys); ++k)
                EXPECT_EQ(v.GetAttrValue(keys[k]), before[k]) << key << " := \"" << text << "\": " << keys[k];
        }

    // Pairs: a member given as no number stays; the other is taken.
    TVar& v = addVar(vrMV);
    // Range pairs judge each end apart: the end that is no number keeps its value and the other
    // end is taken.
    v.SetControlRange("Nan", "20");
    EXPECT_EQ(v.controll, -1000.0);
    EXPECT_EQ(v.controlh, 20.0);
    v.SetLimitRange("-5", "+Inf");
    EXPECT_EQ(v.limitmin, -5.0);
    EXPECT_EQ(v.limitmax, 1000.0);
    v.SetValidRange("abc", "abc");
    EXPECT_EQ(v.validll, -1000.0);
    EXPECT_EQ(v.validhl, 1000.0);
}

TEST_F(VarAttr, MoveLimitsAndMinimumMoveRaiseEachOther)
{
    TVar& v = addVar(vrMV);
    // A negative move limit is taken as its magnitude, 5, but never below minmove: with minmove 8
    // the same call gives 8, while -20 gives 20.
    v.SetMaxMoveDown(-5);
    EXPECT_EQ(v.maxmovedown, 5.0);
    v.minmove = 8;
    v.SetMaxMoveDown(-5);
    EXPECT_EQ(v.maxmovedown, 8.0);
    v.SetMaxMoveDown(-20);
    EXPECT_EQ(v.maxmovedown, 20.0);
    v.minmove = 0;
    v.SetMaxMoveUp(1);
    // SetMinMove takes the magnitude 3 and raises maxmoveup from 1 to 3; maxmovedown at 20 already
    // exceeds it.
    v.SetMinMove(-3);
    EXPECT_EQ(v.minmove, 3.0);
    EXPECT_EQ(v.maxmoveup, 3.0);
    EXPECT_EQ(v.maxmovedown, 20.0);
}

TEST_F(VarAttr, ControlLimitsMoveTheWorkingLimits)
{
    TVar& mv = addVar(vrMV);
    // On this MV setting controlmin drags controll along to -10; controlmax does the same for
    // controlh.
    mv.SetAttr("controlmin", "-10");
    EXPECT_EQ(mv.controlmin, -10.0);
    EXPECT_EQ(mv.controll, -10.0);
    mv.SetAttr("controlmax", "20");
    EXPECT_EQ(mv.controlh, 20.0);

    // A limited CV slides by one move.
    TVar& cv = addVar(vrCV);
    cv.maxmoveup = 2;
    cv.controlmin = 0;
    // controlmin 0 moves up by one maxmoveup step to 2, not straight to 10; controlmax 100 moves
    // down by maxmovedown 3 to 97.
    cv.SetControlL(10);
    EXPECT_EQ(cv.controll, 10.0);
    EXPECT_EQ(cv.controlmin, 2.0);
    cv.maxmovedown = 3;
    cv.controlmax = 100;
    cv.SetControlH(50);
    EXPECT_EQ(cv.controlmax, 97.0);
}

// Raised into the engineering range first, the working limit never passes
// the operator's limit.
TEST_F(VarAttr, WorkingLimitStepTakenAfterTheRaise)
{
    TVar& cv = addVar(vrCV);
    cv.maxmoveup = 2;
    cv.maxmovedown = 2;
    cv.limitmin = 5;
    cv.controlmin = 0;
    // controlmin 0 is first raised to limitmin 5; one step of 2 would give 7, which is held at the
    // new controll 6. On the high side 60 drops to 50, a step of 2 would give 48, held at 49.
    cv.SetControlL(6);
    EXPECT_EQ(cv.controlmin, 6.0);
    cv.limitmax = 50;
    cv.controlmax = 60;
    cv.SetControlH(49);
    EXPECT_EQ(cv.controlmax, 49.0);
}

TEST_F(VarAttr, PairSettersKeepAWholeNewRange)
{
    const struct {
        const char* low;
        const char* high;
        double lo, hi;
    } cases[] = {
        {"2000", "3000", 2000, 3000},
        {"-3000", "-2000", -3000, -2000},
        {"300", "-200", -200, 300},
    };
    for (const auto& c : cases) {
        TVar& v = addVar(vrDV);
        v.SetValidRange("-5000", "5000");
        // As single writes 2000 and 3000 would be refused against the current maximum of 1000; a
        // pair is taken as a whole, and a reversed pair is stored in order.
        v.SetLimitRange(c.low, c.high);
        v.SetControlRange(c.low, c.high);
        EXPECT_EQ(v.limitmin, c.lo) << c.low;
        EXPECT_EQ(v.limitmax, c.hi) << c.low;
        EXPECT_EQ(v.controll, c.lo) << c.low;
        EXPECT_EQ(v.controlh, c.hi) << c.low;
        TVar& w = addVar(vrDV);
        // The valid range was widened first so the limit and control ranges above fit inside it.
        w.SetValidRange(c.low, c.high);
        EXPECT_EQ(w.validll, c.lo) << c.low;
        EXPECT_EQ(w.validhl, c.hi) << c.low;
    }
}

TEST_F(VarAttr, CheckLimitsRepairs)
{
    struct Case {
        const char* what;
        TVarRole role;
        void (*arrange)(TVar&);
        bool changed;
        void (*verify)(const TVar&);
    };
    const Case cases[] = {
        {"nothing to repair", vrCV, [](TVar&) {}, false, [](const TVar&) {}},
        {"reversed valid range", vrMV,
         [](TVar& v) {
             v.validll = 10;
             v.validhl = 5;
             v.limitmin = 5;
             v.limitmax = 10;
             // The working and control limits are set to fit the swapped valid range, so only the
             // valid pair needs repair.
             v.controll = v.controlmin = 5;
             v.controlh = v.controlmax = 10;
         },
         true,
         [](const TVar& v) {
             EXPECT_EQ(v.validll, 5.0);
             EXPECT_EQ(v.validhl, 10.0);
         }},
        {"engineering limit above the valid range, not a CV", vrMV,
         [](TVar& v) {
             // Both cases end with limitmax lowered to 500, but CheckLimits reports a change only
             // for the CV.
             v.validhl = 500;
             v.controlh = v.controlmax = 500;
         },
         false, [](const TVar& v) { EXPECT_EQ(v.limitmax, 500.0); }},
        {"engineering limit above the valid range, a CV", vrCV,
         [](TVar& v) {
             v.validhl = 500;
             v.controlh = v.controlmax = 500;
         },
         true, [](const TVar& v) { EXPECT_EQ(v.limitmax, 500.0); }},
        {"control limit beyond the engineering one", vrMV, [](TVar& v) { v.controll = -2000; }, true,
         [](const TVar& v) {
             EXPECT_EQ(v.controll, -1000.0);
             EXPECT_EQ(v.controlmin, -1000.0);
         }},
        {"reversed working limits", vrDV,
         [](TVar& v) {
             v.controlmin = 10;
             v.controlmax = 5;
         },
         true,
         [](const TVar& v) {
             EXPECT_EQ(v.controlmin, 5.0);
             EXPECT_EQ(v.controlmax, 10.0);
         }},
        {"soft margins", vrCV,
         [](TVar& v) {
             // A negative soft margin is taken as its magnitude, and 3000 is cut to 2000/3, a
             // third of the 2000-wide default span.
             v.softdeltamin = -3;
             v.softdeltamax = 3000;
         },
         true,
         [](const TVar& v) {
             EXPECT_EQ(v.softdeltamin, 3.0);
             EXPECT_DOUBLE_EQ(v.softdeltamax, 2000.0 / 3);
         }},
    };
    for (const auto& c : cases) {
        TVar& v = addVar(c.role);
        // Each case gets a fresh variable of its role, so arrange starts from the defaults.
        c.arrange(v);
        EXPECT_EQ(v.CheckLimits(), c.changed) << c.what;
        c.verify(v);
    }
}

// A saved variable: every row of the shipped table, in table order, with its text.
std::vector<std::pair<std::string, std::string>> savedRows(TVar& v)
{
    const TAttrEditor& table = *runtime().VarAttrTable;
    std::vector<std::pair<std::string, std::string>> rows;
    // Rows run from 1 to Count; each row name is paired with the variable's display text, the form
    // AssignSaved reads back.
    for (int row = 1; row <= table.Count(); ++row)
        rows.emplace_back(table.GetParamName(row), v.GetAttrText(table.GetParamName(row)));
    return rows;
}

void setRanges(TVar& v, double base, double sign)
{
    // Every range is placed around base and scaled by sign; min and max keep each low end below
    // its high end when sign is -1.
    auto at = [&](double offset) { return sign * (base + offset); };
    // The valid range is widest, then the limit, control and working ranges nest inside it; all
    // lie beyond the default plus or minus 1000, so a restore that applies them in the wrong order
    // would be refused.
    v.validll = std::min(at(-500), at(3500));
    v.validhl = std::max(at(-500), at(3500));
    v.limitmin = std::min(at(0), at(1000));
    v.limitmax = std::max(at(0), at(1000));
    v.controll = std::min(at(100), at(900));
    v.controlh = std::max(at(100), at(900));
    v.controlmin = std::min(at(200), at(800));
    v.controlmax = std::max(at(200), at(800));
    v.deviationlow = v.validll + 10;
    v.deviationhi = v.validhl - 10;
    v.lablolimit = std::min(at(50), at(950));
    v.labhilimit = std::max(at(50), at(950));
    // All values lie inside the working range.
    v.procvalue = at(500);
    v.calcvalue = at(400);
    v.corrvalue = at(450);
    v.ssvalue = at(600);
    v.procaverage = at(510);
    v.calcaverage = at(410);
    v.corraverage = at(460);
    v.initvalue = at(300);
}

TEST_F(VarAttr, SavedVariableRestoresExactlyInTableOrder)
{
    for (TVarRole role : {vrCV, vrMV, vrDV, vrUV, vrPOV})
        for (double sign : {1.0, -1.0}) {
            TVar& src = addVar(role);
            setRanges(src, 2000, sign);
            src.SetAttr("comment", "Расход пара");
            src.SetAttr("unitstr", "т/ч");
            src.maxmoveup = 5;
            src.maxmovedown = 6;
            src.minmove = 0.5;
            src.movecontrol = true;
            src.SetAverageTime(4);
            src.optimizationdirect = 1;
            src.calibrationstatus = 3;
            src.labupdatestatus = 20;
            src.labvalidationstatus = 2;
            src.labupdaterequest = 2;
            src.outputerroraction = 1;
            src.valuestatus = vsNorm;
            src.limitstatus = 2;
            src.wdstatus = 0;
            src.labmode = true;
            src.servicemode = false;
            src.SetStatus(30);
            src.eventtype = evAtMaxLimit;
            src.SetInnovation(1.5);
            src.softdeltamin = 20;
            src.softdeltamax = 30;
            src.labtime = "02.01.2022 10:15:00";
            const auto rows = savedRows(src);

            TVar& dst = addVar(vrUV);
            // The target is a fresh UV, so the role and every other field must come from the rows.
            dst.AssignSaved(rows);
            EXPECT_FALSE(dst.Loading());
            for (const auto& [name, text] : rows)
                EXPECT_EQ(dst.GetAttrText(name), text) << VarRoleText(role) << " " << sign << " " << name;
            // Besides the texts, the doubles must match exactly, not just to the displayed digits.
            for (double TVar::*f : {&TVar::validll, &TVar::validhl, &TVar::limitmin, &TVar::limitmax,
                                    &TVar::controll, &TVar::controlh, &TVar::controlmin, &TVar::controlmax,
                                    &TVar::procvalue, &TVar::calcvalue, &TVar::corrvalue, &TVar::ssvalue})
                EXPECT_EQ(dst.*f, src.*f) << VarRoleText(role) << " " << sign;
        }
}

TEST_F(VarAttr, RestoringRepairsARangeThatDoesNotNest)
{
    TVar& v = addVar(vrMV);
    // A reversed limit pair is stored in order, 20..30, and AssignSaved reports true.
    EXPECT_TRUE(v.AssignSaved({{"LimitMin", "30"}, {"LimitMax", "20"}, {"ControlL", "20"}, {"ControlH", "30"}}));
    EXPECT_EQ(v.limitmin, 20.0);
    EXPECT_EQ(v.limitmax, 30.0);
    // An error while restoring leaves the variable out of the loading state.
    EXPECT_THROW(v.AssignSaved({{"priority", "x"}}), EConvertError);
    EXPECT_FALSE(v.Loading());
}

TEST_F(VarAttr, AttributeTableExchange)
{
    TVar& v = addVar(vrMV);
    v.penalty = 25;
    // FillAttrTable copies the variable into the runtime's shared variable table, which w then
    // reads with ApplyAttrTable.
    v.FillAttrTable();
    TAttrEditor& table = *runtime().VarAttrTable;
    EXPECT_EQ(table.GetValue(table.IndexOf("Penalty")), "25");
    EXPECT_EQ(table.GetValue(table.IndexOf("role")), "MV");
    TVar& w = addVar(vrCV);
    w.ApplyAttrTable();
    EXPECT_EQ(w.penalty, 25.0);
    EXPECT_EQ(w.role, vrCV); // role is read-only in the table
}

TEST_F(VarAttr, WatchdogActionOfTheFirstWatchdog)
{
    TVar& a = addVar(vrMV);
    TVar& b = addVar(vrMV);
    // With no watchdog link a variable's action is 0.
    EXPECT_EQ(a.GetWDAction(), 0);
    for (std::uint8_t action : {2, 3}) {
        TWDLink& w = proc->AddWDLink();
        w.SetVarOrder(b.Order);
        w.Action = action;
    }
    // Two links name b; the first one added, with action 2, decides.
    EXPECT_EQ(b.GetWDAction(), 2);
    EXPECT_EQ(b.GetAttrValue("wdaction"), "2");
    EXPECT_EQ(a.GetWDAction(), 0);
    // A variable without an Order is nobody's.
    auto& loose = static_cast<TVar&>(*proc->AddComponent(ctVar));
    proc->AddWDLink().Action = 1;
    // The new link was given no variable order, and loose has none, yet no action is reported.
    EXPECT_EQ(loose.GetWDAction(), 0);
}

TEST_F(VarAttr, CaptionAndEventTexts)
{
    TVar& v = addVar(vrCV);
    v.SetName("FIC101");
    // The caption is the name followed by the role in brackets.
    EXPECT_EQ(v.GetCaption(), "FIC101 (CV)");
    v.eventtype = evCalibrationHi;
    v.SSEventType = evAtMinLimit;
    EXPECT_EQ(v.GetEventText(), "Calibration Hi Limit");
    EXPECT_EQ(v.GetSSEventText(), "At Min Limit");
    // Event type 11 has no text and shows as a dash.
    v.SetAttr("eventtype", "11");
    EXPECT_EQ(v.GetEventText(), "-");
}

} // namespace
} // namespace mivo::test
