// Laboratory entries of a formula's output: validation, rejection,
// acceptance with the bias from the history, recalculation of the bias,
// and the entries driven by the formula's step.
#include "ef_fixture.h"

#include "core/uCoreHelper.h"
#include "core/uUtils.h"

#include <cmath>
#include <limits>
#include <optional>
#include <stdexcept>
#include <vector>

namespace mivo::test {
namespace {

// kLastTime is the time of the last accepted entry and kLabTime that of the pending one, an hour
// later; SetUp stores them in labupdatetime and labtime.
const char* const kLastTime = "01.02.2024 10:00:00";
const char* const kLabTime = "01.02.2024 11:00:00";
// Every validation failure logs one line that starts with this prefix, then a space and the
// reason.
const std::string kFailed = "OUT. Не пройдена валидация лабораторного анализа.";
const double kNaN = std::numeric_limits<double>::quiet_NaN();

// The parameter is the runtime decimal separator, so every test runs once with each separator.
class LabTest : public ::testing::TestWithParam<char>, public EFModel {
protected:
    void SetUp() override
    {
        setUpModel(GetParam());
        log.clear();
        historyQueries.clear();
        biasQueries.clear();
        // These resets repeat the field initializers because several tests call SetUp again inside
        // a loop to start each case afresh.
        storedBias = 2.0;
        historyFails = false;
        // The hooks record log lines, bias lookups and history reads, so tests can check what was
        // asked and with which Orders.
        runtime().addLog = [this](const std::string& line) { log.push_back(line); };
        runtime().getEFBias = [this](std::int32_t efDB, std::int32_t outDB, TDateTime t) {
            biasQueries.push_back({efDB, outDB, t});
            // An empty storedBias makes the lookup throw, the way a missing calibration is
            // reported.
            if (!storedBias)
                throw EMivoError("Калибровка не проведена. Не найдено значение bias на дату ");
            return *storedBias;
        };
        proc->OnHistoryQuery = [this](std::int32_t id, const std::string& attr, std::uint8_t mode, TDateTime from,
                                      TDateTime to) {
            historyQueries.push_back({id, attr, mode, from, to});
            // With historyFails set, the history read throws a plain std::runtime_error rather
            // than the library's own error type.
            if (historyFails)
                throw std::runtime_error("database locked");
            auto list = std::make_unique<TTimeValueList>();
            for (const auto& [text, t] : history)
                list->push_back(std::make_unique<TTimeValueRecord>(text, t));
            return list;
        };
        addVar("A");
        addVar("B");
        // OUT's last accepted entry is 5 at kLastTime and its pending entry is 12 at kLabTime. The
        // range is ±1000, the calibration kind is 2 with a band of 0.5 on each side, and the
        // largest bias step is 2.
        TVar& o = addVar("OUT");
        o.io = vioLab;
        o.labmode = true;
        o.labupdatetime = kLastTime;
        o.lablastvalue = 5;
        o.labtime = kLabTime;
        o.labvalue = 12;
        o.lablolimit = -1000;
        o.labhilimit = 1000;
        o.averagetime = 1;
        o.calibrationstatus = 2;
        o.calibrationhilimit = 0.5;
        o.calibrationlolimit = 0.5;
        o.maxinnovationsize = 2;
        o.oldprocaverage = 0;
        // The history and bias queries are checked against these database Orders: 40 for OUT and 7
        // for the formula.
        o.SetDBOrder(40);
        ef->SetDBOrder(7);
        proc->procperiod = 1;
        wire({{"A", 2}, {"B", 3}}, "OUT");
        // With this bias, the outputs expected below fit OUT = c + 2·A + 3·B.
        ef->c = 2;
        ef->ForceActive();
        // By default the archive holds "10" exactly at the analysis time.
        history = {{"10", labTime()}};
    }
    // Resetting the runtime drops the hooks, which capture this fixture.
    void TearDown() override { resetRuntime(); }

    TVar& out() { return var("OUT"); }
    static TDateTime labTime()
    {
        TDateTime t = 0;
        // The parse is checked here so that a bad kLabTime fails the test instead of silently
        // giving time zero.
        EXPECT_TRUE(TryLabTextToDateTime(kLabTime, t));
        return t;
    }

    struct HistoryQuery {
        std::int32_t id;
        std::string attr;
        std::uint8_t mode;
        TDateTime from, to;
    };
    struct BiasQuery {
        std::int32_t ef, out;
        TDateTime time;
    };
    std::vector<std::string> log;
    std::vector<HistoryQuery> historyQueries;
    std::vector<BiasQuery> biasQueries;
    std::vector<std::pair<std::string, TDateTime>> history;
    std::optional<double> storedBias = 2.0;
    bool historyFails = false;
};

// Each failure puts the last entry back (time kLastTime, value 5), sets request 3 and logs exactly
// one line. "repeated" means the same time and a value within 5e-7 of the last one. The same time
// with another value counts as an earlier time.
TEST_P(LabTest, ValidationFailuresRestoreTheLastEntry)
{
    struct Case {
        const char* title;
        const char* labTime;
        double labValue;
        std::uint8_t status;
        std::uint8_t reason;
        std::string line;
    };
    const Case cases[] = {
        {"repeated", kLastTime, 5 + 5e-7, 43, 3, kFailed + " Повторный ввод."},
        {"an hour older", "01.02.2024 09:00:00", 7, 41, 1, kFailed + " Введено время меньше предыдущего."},
        {"same time, other value", kLastTime, 7, 41, 1, kFailed + " Введено время меньше предыдущего."},
        {"empty time", "", 7, 41, 1, kFailed + " Введено пустое время."},
        {"no time of day", "02.02.2024", 7, 41, 1, kFailed + " Неправильный формат времени."},
        {"leading blank", " 01.02.2024 11:00:00", 7, 41, 1, kFailed + " Неправильный формат времени."},
        {"no date", "abc 11:00:00", 7, 41, 1, kFailed + " Неправильный формат времени."},
        {"above the range", kLabTime, 1200, 42, 2,
         kFailed + " Значение находится за установленными пределами: -1000 - 1000"},
        {"below the range", kLabTime, -1000.5, 42, 2,
         kFailed + " Значение находится за установленными пределами: -1000 - 1000"},
        // A link whose reading gives no number; no range holds it.
        {"no number", kLabTime, kNaN, 42, 2, kFailed + " Значение находится за установленными пределами: -1000 - 1000"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        log.clear();
        out().labupdaterequest = 1;
        out().labupdatestatus = 0;
        out().labvalidationstatus = 0;
        out().labtime = c.labTime;
        // A NaN case sets the value through the table as "no number" instead of storing NaN
        // directly.
        if (std::isnan(c.labValue))
            ASSERT_EQ(out().SetNoNumberByTable("LabValue"), TAttrWrite::NoNumber);
        else
            out().labvalue = c.labValue;
        EXPECT_FALSE(TEFHelper::ValidateLabValue(*ef));
        EXPECT_EQ(out().labupdatestatus, c.status);
        EXPECT_EQ(out().labvalidationstatus, c.reason);
        EXPECT_EQ(out().labupdaterequest, 3);
        EXPECT_EQ(out().labtime, kLastTime);
        EXPECT_DOUBLE_EQ(out().labvalue, 5);
        EXPECT_EQ(log, std::vector<std::string>{c.line});
    }
}

// The clock stands at the analysis time; an analysis may be at most one
// cycle of the processor (one minute here) later than now.
TEST_P(LabTest, AnAnalysisFromTheFutureIsRefused)
{
    // The clock is pinned to the analysis time, so the allowed lead is measured from it.
    runtime().now = [] { return labTime(); };
    struct Case {
        const char* labTime;
        bool passes;
    };
    const Case cases[] = {
        {"01.02.2024 11:00:00", true},
        {"01.02.2024 11:01:00", true},
        {"01.02.2024 11:01:01", false},
        {"01.02.2024 11:04:00", false},
        {"02.02.2024 11:00:00", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.labTime);
        log.clear();
        out().labupdaterequest = 1;
        out().labtime = c.labTime;
        out().labvalue = 7;
        EXPECT_EQ(TEFHelper::ValidateLabValue(*ef), c.passes);
        if (c.passes) {
            EXPECT_EQ(out().labupdatestatus, 10);
            EXPECT_TRUE(log.empty());
            continue;
        }
        EXPECT_EQ(out().labupdatestatus, 41);
        EXPECT_EQ(out().labvalidationstatus, 1);
        EXPECT_EQ(out().labtime, kLastTime);
        EXPECT_EQ(log, std::vector<std::string>{kFailed + " Введено время больше текущего."});
        // The panel shows the reason of a bad time.
        EXPECT_EQ(LabValidationStatusText(out().labvalidationstatus), "Некорректное время анализа");
    }
    // A processor calculating every five minutes allows five.
    proc->procperiod = 5;
    out().labupdaterequest = 1;
    out().labtime = "01.02.2024 11:04:00";
    EXPECT_TRUE(TEFHelper::ValidateLabValue(*ef));
}

// A previous time of "0" or "" counts as no earlier entry. Request 0 validates nothing: the result
// is false and the status is cleared to 0. In every case the pending time is left as entered.
TEST_P(LabTest, ValidEntryPassesUnderVerifyAndAccept)
{
    struct Case {
        const char* lastTime;
        std::uint8_t request;
        bool passes;
        std::uint8_t status;
    };
    const Case cases[] = {
        {kLastTime, 1, true, 10},
        {kLastTime, 2, true, 10},
        {"0", 1, true, 10}, // never accepted before
        {"", 1, true, 10},
        {kLastTime, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.lastTime);
        out().labupdatetime = c.lastTime;
        out().labupdaterequest = c.request;
        out().labupdatestatus = 99;
        out().labvalidationstatus = 4;
        EXPECT_EQ(TEFHelper::ValidateLabValue(*ef), c.passes);
        EXPECT_EQ(out().labupdatestatus, c.status);
        if (c.passes) {
            EXPECT_EQ(out().labvalidationstatus, 0);
        }
        EXPECT_EQ(out().labtime, kLabTime);
    }
    EXPECT_TRUE(log.empty());
}

TEST_P(LabTest, InactiveFormulaRejectsEveryEntry)
{
    // An inactive formula refuses even a valid entry: status 30, request 3 and the last entry
    // restored.
    ef->ForceInactive();
    out().labupdaterequest = 1;
    EXPECT_FALSE(TEFHelper::ValidateLabValue(*ef));
    EXPECT_EQ(out().labupdaterequest, 3);
    EXPECT_EQ(out().labupdatestatus, 30);
    EXPECT_EQ(out().labtime, kLastTime);
}

TEST_P(LabTest, RestoreOnlyUnderReject)
{
    // Under request 2 RestoreLabValue leaves the pending entry alone.
    out().labupdaterequest = 2;
    TEFHelper::RestoreLabValue(*ef);
    EXPECT_EQ(out().labtime, kLabTime);
    out().labupdaterequest = 3;
    out().labupdatestatus = 40;
    out().labvalidationstatus = 6;
    TEFHelper::RestoreLabValue(*ef);
    EXPECT_EQ(out().labtime, kLastTime);
    // The preset status 40 and reason 6 give an expected status of 46.
    EXPECT_EQ(out().labupdatestatus, 46);
}

// Kind 2 (average) moves the bias by the gap between lab and archive, capped at maxStep. For
// example, 12 against the archived 10 is a gap of 2, so the bias goes from 2 to 4, or to 3 with a
// cap of 1. For 7 the gap is −3, cut to −1, so the bias becomes 1. Kind 1 (min-max) moves it only
// by the part beyond the 0.5 band: 12 gives 2 − 0.5, so 3.5, and 9 gives −1 + 0.5, so 1.5. Gaps
// inside the band and kind 0 leave 2 with status 30.
TEST_P(LabTest, AcceptanceCalibratesTheBias)
{
    struct Case {
        const char* title;
        std::uint8_t kind;
        double lab;
        double maxStep;
        std::uint8_t status;
        double bias;
    };
    const Case cases[] = {
        {"average, outside the band", 2, 12, 2, 20, 4},
        {"average, step cut", 2, 12, 1, 20, 3},
        {"average, step cut downwards", 2, 7, 1, 20, 1},
        {"min-max, above the band", 1, 12, 2, 20, 3.5},
        {"min-max, below the band", 1, 9, 2, 20, 1.5},
        {"average, inside the band", 2, 10.2, 2, 30, 2},
        {"min-max, inside the band", 1, 10.4, 2, 30, 2},
        {"no calibration kind", 0, 12, 2, 30, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        // SetUp runs again so that each case starts from bias 2 with empty query records and the
        // default history.
        SetUp();
        out().calibrationstatus = c.kind;
        out().maxinnovationsize = c.maxStep;
        out().labvalue = c.lab;
        out().labupdaterequest = 2;
        // Only status 20 means the entry was accepted; status 30 is a refusal without an error
        // line.
        const bool accepted = c.status == 20;
        EXPECT_EQ(TEFHelper::LoadLabBias(*ef), accepted);
        EXPECT_EQ(out().labupdatestatus, c.status);
        EXPECT_DOUBLE_EQ(ef->c, c.bias);
        EXPECT_TRUE(log.empty());
        ASSERT_EQ(historyQueries.size(), 1u);
        EXPECT_EQ(historyQueries[0].id, 40);
        EXPECT_EQ(historyQueries[0].attr, "corraverage");
        EXPECT_EQ(historyQueries[0].mode, 2);
        // TDateTime counts days, so multiplying by 86400 turns the read window into seconds: one
        // minute here.
        EXPECT_NEAR((historyQueries[0].to - historyQueries[0].from) * 86400, 60, 1e-6);
        ASSERT_EQ(biasQueries.size(), 1u);
        EXPECT_EQ(biasQueries[0].ef, 7);
        EXPECT_EQ(biasQueries[0].out, 40);
        if (accepted) {
            EXPECT_EQ(out().labupdaterequest, 0);
            EXPECT_EQ(out().labupdatetime, kLabTime);
            EXPECT_DOUBLE_EQ(out().lablastvalue, c.lab);
            // The archived 10 is kept as the old calibration value, and oldprocaverage takes the
            // lab value.
            EXPECT_DOUBLE_EQ(out().labcalibrationoldval, 10);
            EXPECT_DOUBLE_EQ(out().oldprocaverage, c.lab);
        } else {
            EXPECT_EQ(out().labupdaterequest, 3);
            EXPECT_EQ(out().labtime, kLastTime);
            EXPECT_DOUBLE_EQ(out().labvalue, 5);
        }
    }
}

// Each failure leaves the bias at 2, sets request 3, restores the last entry and logs exactly the
// listed lines.
TEST_P(LabTest, AcceptanceFailures)
{
    const std::string noValue = "OUT. Не найдено архивное значение переменной в базе данных";
    struct Case {
        const char* title;
        std::vector<std::pair<std::string, TDateTime>> history;
        bool noQuery;
        bool queryFails;
        bool noBias;
        std::uint8_t status;
        std::vector<std::string> lines;
        // The entry passed its check, and a link then gave its value no number.
        bool valueLost = false;
    };
    const TDateTime t = labTime();
    // One minute expressed in TDateTime days.
    const double minute = 1.0 / 1440;
    const Case cases[] = {
        // Nothing found: the reason shown says so, as the log does, not "no number".
        {"empty window", {}, false, false, false, 45,
         {"OUT. Не найдены архивное значение переменной в базе данных за период между лабораторными анализами! ",
          noValue}},
        {"no history service", {}, true, false, false, 46, {noValue}},
        {"sample too early", {{"10", t - 2 * minute}}, false, false, false, 46,
         {"OUT. Не найдено архивное значение переменной в базе данных на дату и время лабораторного анализа! "}},
        {"empty sample", {{"", t}}, false, false, false, 47,
         {"OUT. Архивное значение переменной на дату и время лабораторного анализа пустое!"}},
        {"no bias", {{"10", t - minute}}, false, false, true, 48,
         {"OUT. Не найдены архивные значения bias на дату 01.02.2024 10:59:00"}},
        {"query fails", {}, false, true, false, 48,
         {"Ошибка при чтении из базы данных лабораторного значения TmpOutputVar OUT - EF1"}},
        {"letters", {{"abc", t}}, false, false, false, 49,
         {"OUT. Значение анализа в базе не является числом (abc)"}},
        {"null", {{"null", t}}, false, false, false, 49,
         {"OUT. Значение анализа в базе не является числом (null)"}},
        {"not a number", {{"NaN", t}}, false, false, false, 49,
         {"OUT. Значение анализа в базе не является числом (NaN)"}},
        {"infinity", {{"inf", t}}, false, false, false, 49,
         {"OUT. Значение анализа в базе не является числом (inf)"}},
        {"digits then letters", {{"10abc", t}}, false, false, false, 49,
         {"OUT. Значение анализа в базе не является числом (10abc)"}},
        {"entry no number", {{"10", t}}, false, false, false, 42,
         {kFailed + " Значение находится за установленными пределами: -1000 - 1000"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.title);
        SetUp();
        history = c.history;
        historyFails = c.queryFails;
        if (c.noQuery)
            proc->OnHistoryQuery = nullptr;
        if (c.noBias)
            storedBias.reset();
        out().labupdaterequest = 2;
        // The entry first passes validation and only then loses its number. LoadLabBias still
        // fails on the range check, so it validates the entry again instead of relying on the
        // earlier pass.
        if (c.valueLost) {
            ASSERT_TRUE(TEFHelper::ValidateLabValue(*ef));
            ASSERT_EQ(out().SetNoNumberByTable("LabValue"), TAttrWrite::NoNumber);
        }
        EXPECT_FALSE(TEFHelper::LoadLabBias(*ef));
        EXPECT_EQ(out().labupdatestatus, c.status);
        EXPECT_EQ(out().labupdaterequest, 3);
        EXPECT_EQ(out().labtime, kLastTime);
        EXPECT_DOUBLE_EQ(ef->c, 2);
        EXPECT_EQ(log, c.lines);
    }
}

TEST_P(LabTest, AcceptanceReadsEitherDecimalSeparator)
{
    // Under either runtime separator all four spellings read as 10, so the bias moves from 2 to 4.
    for (const char* text : {"10", "10.0", "10,0", "1e1"}) {
        SCOPED_TRACE(text);
        SetUp();
        history = {{text, labTime()}};
        out().labupdaterequest = 2;
        EXPECT_TRUE(TEFHelper::LoadLabBias(*ef));
        EXPECT_EQ(out().labupdatestatus, 20);
        EXPECT_DOUBLE_EQ(out().labcalibrationoldval, 10);
        EXPECT_DOUBLE_EQ(ef->c, 4);
    }
}

TEST_P(LabTest, AcceptanceUsesTheLastSampleOfTheWindow)
{
    const TDateTime t = labTime();
    // The last sample, one second before the analysis, is the one used: 10 gives bias 4 (0 would
    // not), and the bias lookup is made at that sample's time.
    history = {{"0", t - 1.0 / 1440}, {"10", t - 1.0 / 86400}};
    out().labupdaterequest = 2;
    EXPECT_TRUE(TEFHelper::LoadLabBias(*ef));
    EXPECT_DOUBLE_EQ(ef->c, 4);
    EXPECT_NEAR(biasQueries.at(0).time, t - 1.0 / 86400, 1e-9);
}

TEST_P(LabTest, RecalcBiasKeepsTheOutputValue)
{
    // The inputs give 2·10 + 3·20 = 80, so keeping the output at 81 needs c = 1. The following
    // Calculate must then reproduce 81.
    var("A").corrvalue = var("A").procvalue = 10;
    var("B").corrvalue = var("B").procvalue = 20;
    out().calcvalue = 81;
    TEFHelper::RecalcBias(*ef);
    EXPECT_DOUBLE_EQ(ef->c, 1);
    out().labupdaterequest = 0;
    ef->Calculate();
    EXPECT_DOUBLE_EQ(out().calcvalue, 81);
}

TEST_P(LabTest, FormulaStepDrivesTheEntry)
{
    // A = B = 1 give 2 + 3 = 5; accepting 12 against the archived 10 moves the bias to 4, so the
    // output is 9. The leftover innovation of 0.7 must be cleared to 0.
    var("A").corrvalue = var("A").procvalue = 1;
    var("B").corrvalue = var("B").procvalue = 1;
    out().SetInnovation(0);
    out().innovation = 0.7; // left by an earlier role change

    // Accept: the bias moves once and this step's values carry it.
    out().labupdaterequest = 2;
    ef->Calculate();
    EXPECT_EQ(out().labupdatestatus, 20);
    EXPECT_TRUE(ef->LabBiasDone);
    EXPECT_DOUBLE_EQ(ef->c, 4);
    EXPECT_DOUBLE_EQ(out().innovation, 0);
    EXPECT_DOUBLE_EQ(out().calcvalue, 9);
    EXPECT_DOUBLE_EQ(out().corrvalue, 9);
    EXPECT_DOUBLE_EQ(ef->output, 9);

    // The next cycle does not report the accepted entry as a failure.
    ef->LabBiasDone = false;
    ef->Calculate();
    EXPECT_EQ(out().labupdatestatus, 20);
    EXPECT_EQ(out().labupdaterequest, 0);
    EXPECT_TRUE(log.empty());

    // A new entry under verify, then a rejected one.
    out().labtime = "01.02.2024 12:00:00";
    out().labvalue = 13;
    out().labupdaterequest = 1;
    ef->Calculate();
    EXPECT_EQ(out().labupdatestatus, 10);
    out().labupdaterequest = 3;
    ef->Calculate();
    EXPECT_EQ(out().labupdatestatus, 30);
    EXPECT_EQ(out().labtime, kLabTime);
    EXPECT_DOUBLE_EQ(out().labvalue, 12);
    out().labupdaterequest = 0;
    ef->Calculate();
    EXPECT_EQ(out().labupdatestatus, 0);
}

TEST_P(LabTest, OneCalibrationPerCycle)
{
    out().labupdaterequest = 2;
    // With this cycle's calibration already done, a pending accept reads no history, keeps bias 2
    // and stays at request 2.
    ef->LabBiasDone = true;
    ef->Calculate();
    EXPECT_TRUE(historyQueries.empty());
    EXPECT_DOUBLE_EQ(ef->c, 2);
    EXPECT_EQ(out().labupdaterequest, 2);
}

TEST_P(LabTest, ExpressionFormulaKeepsItsValueWhenTheBiasMoves)
{
    // Kind 2 is an expression formula; its output 1 + 2 = 3 must stay 3 even though the accepted
    // entry moves the bias.
    ef->SetAttr("typ", "2");
    ef->SetAttr("expression", "A + B");
    ef->Prepare();
    var("A").corrvalue = 1;
    var("B").corrvalue = 2;
    out().labupdaterequest = 2;
    ef->Calculate();
    EXPECT_EQ(out().labupdatestatus, 20);
    EXPECT_DOUBLE_EQ(out().calcvalue, 3);
}

INSTANTIATE_TEST_SUITE_P(DecimalSeparators, LabTest, ::testing::Values('.', ','),
                         [](const auto& info) { return info.param == '.' ? std::string("point") : std::string("comma"); });

} // namespace
} // namespace mivo::test
