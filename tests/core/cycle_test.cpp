// The processor cycle: its stages, countdown, mode branches, write groups,
// preparation requests, timing points and failure handling.
#include "core/cycle_fixture.h"

#include "calc/mcTune.h"
#include "core/mcEF.h"
#include "core/mcError.h"
#include "core/uUtils.h"

#include <gmock/gmock.h>

#include <cmath>

using namespace mivo;
using namespace mivo::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;

namespace {

// Adds nothing to CycleModel; it names this file's tests.
class CycleTest : public CycleModel {};

// Group names in the order the fake server records one full read pass; the next two constants do
// the same for a full write pass and for the two write groups that Standby and Inactive processors
// still run.
const std::vector<std::string> kReadAll = {"ReadControlGroup", "ReadOPCGroup", "ReadWDGroup", "ReadWDProcGroup"};
const std::vector<std::string> kWriteAll = {"WriteControlGroup", "WriteOPCGroup", "WriteWDGroup",
                                            "WriteWDProcGroup"};
const std::vector<std::string> kWriteControlAndWD = {"WriteControlGroup", "WriteWDGroup"};

// Expected stage names of a cycle that gets as far as writing the database. "solve" is present
// only when `solver` is true, "update" follows tunes, scripts, formulas and rules, and `write`
// names the write stage. For example, fullCycle(true, "writeall") gives 22 names and
// fullCycle(false, ...) gives 21.
std::vector<std::string> fullCycle(bool solver, const char* write)
{
    std::vector<std::string> s = {"countdown", "read", "mode", "verify", "inactive", "prepare", "prestep", "solver"};
    if (solver)
        s.push_back("solve");
    for (const char* step : {"model", "tunes", "update", "scripts", "update", "formulas", "update", "rules", "update",
                             "lab", "poststep"})
        s.push_back(step);
    s.push_back(write);
    s.push_back("writedb");
    return s;
}

TEST_F(CycleTest, StageOrderOfAnAutomaticAndAManualCycle)
{
    struct Case {
        std::uint8_t controlmode;
        bool solver;
    };
    // The first case adds the controlled set and the second reuses it, since the processor then
    // has variables. Control mode 1 runs the "solve" stage and mode 0 does not.
    for (const Case& c : {Case{1, true}, Case{0, false}}) {
        SCOPED_TRACE(int(c.controlmode));
        if (proc->GetVarCount() == 0)
            addControlledSet();
        proc->controlmode = c.controlmode;
        steps.clear();
        calls.clear();
        // The recorders are cleared for each case, so every check covers exactly one cycle.
        cyclesDone = 0;
        proc->Cycle();
        EXPECT_EQ(steps, fullCycle(c.solver, "writeall"));
        // Server statuses once per cycle, before the first group pass.
        std::vector<std::string> expected = {"UpdateStatus"};
        expected.insert(expected.end(), kReadAll.begin(), kReadAll.end());
        expected.insert(expected.end(), kWriteAll.begin(), kWriteAll.end());
        EXPECT_EQ(calls, expected);
        EXPECT_EQ(cyclesDone, 1);
        EXPECT_TRUE(log.empty());
    }
}

TEST_F(CycleTest, PeriodCountdownLetsEveryNthTickThrough)
{
    struct Case {
        std::int32_t steps;
        std::vector<int> running;
    };
    // With 3 steps the ticks that run are 1, 4 and 7; with 1 or 0 steps every tick runs.
    // PeriodCountdown is zeroed so that each case's first tick runs.
    const Case cases[] = {{3, {1, 4, 7}}, {1, {1, 2, 3, 4, 5, 6, 7}}, {0, {1, 2, 3, 4, 5, 6, 7}}};
    addControlledSet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.steps);
        proc->procperiodsteps = c.steps;
        proc->PeriodCountdown = 0;
        std::vector<int> running;
        for (int tick = 1; tick <= 7; ++tick) {
            const int before = cyclesDone;
            calls.clear();
            // Set before every tick, so the check below shows whether a held-back tick cleared it.
            proc->StatusRefreshed = true;
            proc->Cycle();
            if (cyclesDone > before)
                running.push_back(tick);
            else
                EXPECT_TRUE(calls.empty());
            // A held-back tick does nothing but clear the refresh flag.
            EXPECT_EQ(proc->StatusRefreshed, cyclesDone > before);
        }
        EXPECT_EQ(running, c.running);
    }
}

TEST_F(CycleTest, WriteGroupsAndHistoryByActualMode)
{
    struct Case {
        const char* name;
        TComponentMode mode;
        std::vector<std::string> writes;
        bool history;
        const char* lastStep;
    };
    // Active writes all four groups and records history. Standby writes only the control and
    // watchdog groups yet still records history. Inactive stops at the "inactive" stage with no
    // history. Every mode reads all four groups.
    const Case cases[] = {
        {"Active", cmActive, kWriteAll, true, "writedb"},
        {"Standby", cmStandby, kWriteControlAndWD, true, "writedb"},
        {"Inactive", cmInactive, kWriteControlAndWD, false, "inactive"},
    };
    addControlledSet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Requested and actual modes are set equal so the mode stage has nothing to switch.
        // RePrepare is cleared so the later check shows only what this cycle set.
        proc->ForceActive();
        proc->SetReqMode(c.mode);
        proc->SetActMode(c.mode);
        proc->RePrepare = false;
        calls.clear();
        steps.clear();
        cyclesDone = 0;
        proc->Cycle();
        EXPECT_EQ(proc->ActMode, c.mode);
        EXPECT_EQ(callsStarting("Write"), c.writes);
        EXPECT_EQ(callsStarting("Read"), kReadAll);
        EXPECT_EQ(cyclesDone, c.history ? 1 : 0);
        EXPECT_EQ(steps.back(), c.lastStep);
        // An Inactive processor asks for its configurations to be prepared again.
        EXPECT_EQ(proc->RePrepare, c.mode == cmInactive);
    }
}

TEST_F(CycleTest, StandbyReachedThroughTheModeStageWritesNoProcessorWatchdog)
{
    addControlledSet();
    // Only the requested mode is set, so the mode stage itself brings the processor to Standby;
    // the writes then match those of a directly set Standby processor.
    proc->SetReqMode(cmStandby);
    proc->Cycle();
    EXPECT_EQ(proc->ActMode, cmStandby);
    EXPECT_EQ(callsStarting("Write"), kWriteControlAndWD);
    EXPECT_EQ(cyclesDone, 1);
}

TEST_F(CycleTest, ProcessorWithoutVariablesReadsAndVerifiesOnly)
{
    // With no variables the cycle stops after the "inactive" stage: nothing is written, no history
    // is recorded and no Calc timing point is taken.
    proc->Cycle();
    EXPECT_THAT(steps, ElementsAre("countdown", "read", "mode", "verify", "inactive"));
    EXPECT_TRUE(callsStarting("Write").empty());
    EXPECT_EQ(cyclesDone, 0);
    EXPECT_TRUE(proc->TimeDiag.FindSeries("Calc").Points().empty());
}

TEST_F(CycleTest, TimingPointsOfOneCycleShareTheCycleTime)
{
    addControlledSet();
    // A fixed clock makes the cycle time known. Each of the five series then gets exactly one
    // point, at TimeDiag.CycleTime.
    runtime().now = [] { return 46000.5; };
    proc->Cycle();
    for (const char* name : {"Read", "Verification", "Calc", "Write", "WriteDB"}) {
        SCOPED_TRACE(name);
        const auto& points = proc->TimeDiag.FindSeries(name).Points();
        ASSERT_EQ(points.size(), 1u);
        EXPECT_EQ(points.front().x, proc->TimeDiag.CycleTime);
    }
    EXPECT_EQ(proc->LastCycleTime, 46000.5);
}

TEST_F(CycleTest, PauseIsFourDrawsOfZeroToFourMilliseconds)
{
    struct Case {
        double draw;
        int ms;
    };
    addControlledSet();
    // One pause per cycle. Because the same draw is returned four times, 0.5 gives 2 ms per draw,
    // 8 in all, and 0.9999 gives the top 4 ms per draw, 16 in all.
    for (const Case& c : {Case{0.0, 0}, Case{0.5, 8}, Case{0.9999, 16}}) {
        runtime().random = [&c] { return c.draw; };
        pauses.clear();
        proc->Cycle();
        EXPECT_THAT(pauses, ElementsAre(c.ms));
    }
}

TEST_F(CycleTest, FailingStageIsLoggedOnceAndEndsOnlyItsTick)
{
    addControlledSet();
    bool fail = true;
    // Replaces the fixture's step recorder, so `steps` stays empty here; the scripts stage throws
    // while `fail` is set.
    proc->OnStage = [&](const char* step) {
        if (fail && std::string(step) == "scripts")
            throw EMivoError("сбой скрипта");
    };
    // Both failing ticks skip the writes and the history, but the log below holds one line: a
    // repeated failure is not logged again.
    for (int tick = 1; tick <= 2; ++tick) {
        calls.clear();
        proc->Cycle();
        EXPECT_TRUE(callsStarting("Write").empty());
        EXPECT_EQ(cyclesDone, 0);
    }
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(log[0], HasSubstr(proc->Name));
    // The line carries the processor name, the stage text with its number 11, and the exception's
    // own text.
    EXPECT_THAT(log[0], HasSubstr("Ошибка просчета Скриптов (11)"));
    EXPECT_THAT(log[0], HasSubstr("сбой скрипта"));

    fail = false;
    calls.clear();
    proc->Cycle();
    EXPECT_EQ(callsStarting("Write"), kWriteAll);
    EXPECT_EQ(cyclesDone, 1);

    // After a clean tick the same failure is news again.
    fail = true;
    proc->Cycle();
    EXPECT_EQ(log.size(), 2u);
}

TEST_F(CycleTest, FailingHistoryHandlerEndsTheCycleAfterTheWrites)
{
    addControlledSet();
    // A standard exception from the history handler: the writes have already run, and the log
    // names the database write stage with number 21.
    proc->OnCycleDone = [](TProc&) { throw std::runtime_error("база недоступна"); };
    proc->Cycle();
    EXPECT_EQ(callsStarting("Write"), kWriteAll);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(log[0], HasSubstr("Ошибка записи просчитанных значений в базу данных (21)"));
}

// A configuration that records the init-mode flag its preparation sees.
class RecordingTune : public TTune {
public:
    // Preparation records the init-mode flag it sees and, when `throws` is set, then fails.
    explicit RecordingTune(TProc* p) : TTune(p) {}
    void Prepare() override
    {
        seen.push_back(runtime().etfInitMode);
        if (throws)
            throw EMivoError("ошибка подготовки");
    }
    std::vector<int> seen;
    bool throws = false;
};

TEST_F(CycleTest, PreparationRequestsAreServedWithTheirInitMode)
{
    addControlledSet();
    // The processor's Tunes vector owns the tune; the reference taken below stays valid while that
    // element is kept.
    proc->Tunes.push_back(std::make_unique<RecordingTune>(proc));
    auto& tune = static_cast<RecordingTune&>(*proc->Tunes.back());

    struct Case {
        const char* name;
        bool reprepare;
        bool recalc;
        bool throws;
        std::vector<int> seen;
        bool recalcAfter;
        bool takeUp = false; // the servers were just connected
    };
    // The cases run in sequence on one processor. Re-preparation prepares with init mode 0,
    // recalculation with 1, and both prepare twice, 0 then 1. A failing recalculation leaves its
    // request set. A fresh connection replaces the re-preparation with a single preparation in
    // mode 1.
    const Case cases[] = {
        {"re-preparation", true, false, false, {0}, false},
        {"recalculation", false, true, false, {1}, false},
        {"both", true, true, false, {0, 1}, false},
        {"failing recalculation", false, true, true, {1}, true},
        // A connection starts the model from the plant, in place of the re-preparation.
        {"connection", true, false, false, {1}, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tune.seen.clear();
        tune.throws = c.throws;
        proc->RePrepare = c.reprepare;
        proc->TakeUpPlant = c.takeUp;
        proc->opcmode = c.takeUp;
        tune.RecalcRequested = c.recalc;
        proc->Cycle();
        EXPECT_EQ(tune.seen, c.seen);
        EXPECT_FALSE(proc->RePrepare);
        EXPECT_FALSE(proc->TakeUpPlant);
        EXPECT_EQ(tune.RecalcRequested, c.recalcAfter);
        // The flag never stays set, not even when the preparation fails.
        EXPECT_EQ(runtime().etfInitMode, 0);
    }
    // Across all five cases only the failing recalculation wrote to the log.
    EXPECT_EQ(log.size(), 1u);
}

// Connecting the servers (the application made Active or Standby) prepares
// the configurations again; the model is taken up from the plant only when
// a server answers again after it was lost, or for the first time.
TEST_F(CycleTest, ConnectingTakesUpThePlantOnlyWhereAServerWasLost)
{
    struct Case {
        const char* name;
        bool connected;
        std::uint8_t status;
        bool takeUp;
    };
    const Case cases[] = {
        {"answering", true, ssRunning, false},
        {"connection lost", false, ssNoConnection, true},
        {"connected, no answer", true, ssNoConnection, true},
        {"never connected", false, ssUndefined, true},
    };
    addControlledSet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts with a cycle that serves the flags left by the previous case's
        // connection, as the two asserts check.
        proc->Cycle();
        ASSERT_FALSE(proc->TakeUpPlant);
        ASSERT_FALSE(proc->RePrepare);
        // The server's state before connecting decides TakeUpPlant: only a server that is both
        // connected and running skips it.
        server().SetConnected(c.connected);
        server().SetStatus(c.status);
        EXPECT_TRUE(proc->ConnectServers());
        EXPECT_TRUE(proc->opcmode);
        EXPECT_TRUE(proc->RePrepare);
        EXPECT_EQ(proc->TakeUpPlant, c.takeUp);
    }
}

TEST_F(CycleTest, VariableActivatedSinceTheLastCycleIsReinitialised)
{
    // A pending reinitialisation resets procvalue from initvalue, 3 to 7, during the cycle and
    // clears the flag.
    TVar& v = addVar(vrPOV);
    v.initvalue = 7.0;
    v.procvalue = 3.0;
    v.ReinitPending = true;
    proc->Cycle();
    EXPECT_FALSE(v.ReinitPending);
    EXPECT_EQ(v.procvalue, 7.0);
}

TEST_F(CycleTest, CrossLinkCopiesTheDisplayTextBeforeTheCalculation)
{
    TVar& source = addVar(vrPOV);
    TVar& target = addVar(vrPOV);
    source.procvalue = 12.3456;
    // The link copies the display text of procvalue, so 12.3456 arrives as "12.35" and labvalue
    // becomes 12.35.
    TMivoLink& link = crossLink(source, "procvalue", target, "labvalue");
    proc->Cycle();
    EXPECT_EQ(link.Value, "12.35");
    EXPECT_DOUBLE_EQ(target.labvalue, 12.35);
}

// A cross link passes no number as a read link does: a CV fed through one
// goes out of its valid range and off as a CV whose plant reading gives no
// number, a cycle later (links are read before the verification, cross links
// copied after it); said once, and the copy resumes with the next number.
TEST_F(CycleTest, ACrossLinkPassesNoNumberToTheRunStateAsThePlantDoes)
{
    // The set holds orders 0 to 2: the MV, the cross-fed CV and the plant-fed CV. The source POV
    // is added after the set and is not a member of it.
    addVar(vrMV).outputerror = 1e9;
    TVar& crossFed = addVar(vrCV);
    TVar& plantFed = addVar(vrCV);
    addSet({0, 1, 2});
    TVar& source = addVar(vrPOV);
    // Both CVs get the same valid range and time limit, so their statuses can be compared pass by
    // pass.
    for (TVar* cv : {&crossFed, &plantFed}) {
        cv->validll = 0.0;
        cv->validhl = 100.0;
        cv->timelimit = 3.0;
        cv->timelimitleft = 3.0;
    }
    TMivoLink& link = crossLink(source, "ProcValue", crossFed, "ProcValue");
    source.procvalue = 42.0;
    // plantFed is fed through a table reading, the way a plant link feeds a value, with the same
    // 42 the cross link gives crossFed.
    plantFed.SetReadingByTable("ProcValue", "42");
    proc->Cycle();
    ASSERT_EQ(crossFed.procvalue, 42.0);
    ASSERT_EQ(crossFed.Status, plantFed.Status);

    source.procvalue = NAN;
    const int before = crossFed.Status;
    std::vector<int> crossStatuses;
    std::vector<int> plantStatuses;
    // Over five passes without a number, the cross-fed statuses trail the plant-fed ones by
    // exactly one cycle, because the cross copy lands after the verification.
    for (int pass = 0; pass < 5; ++pass) {
        plantFed.SetNoNumberByTable("ProcValue");
        proc->Cycle();
        crossStatuses.push_back(crossFed.Status);
        plantStatuses.push_back(plantFed.Status);
        EXPECT_TRUE(std::isnan(crossFed.procvalue));
    }
    EXPECT_THAT(plantStatuses, ElementsAre(38, 38, 38, 39, 39));
    EXPECT_THAT(crossStatuses, ElementsAre(before, 38, 38, 38, 39));
    EXPECT_EQ(crossFed.ActMode, cmInactive);
    EXPECT_EQ(link.Status, lsBadQuality);
    ASSERT_EQ(log.size(), 1u) << "said once";
    EXPECT_THAT(log[0], HasSubstr("получает не число"));

    // The next number is copied again, and the link returns to lsUnused.
    source.procvalue = 43.0;
    proc->Cycle();
    EXPECT_EQ(crossFed.procvalue, 43.0);
    EXPECT_EQ(link.Status, lsUnused);
}

// A cross link into a number of the run state passes no number; into a
// setting, a value that is no number of it is kept out, the setting keeps
// its value, and the log says so once.
TEST_F(CycleTest, ACrossLinkKeepsASettingFromAValueThatIsNoNumber)
{
    struct Case {
        const char* attr;
        double before;
        bool noNumber; // the target becomes no number; otherwise it keeps `before`
    };
    // Run-state numbers (LabValue, ProcValue) become NaN; settings (Penalty, ValidHL, SV, xfactor)
    // keep their value.
    const Case cases[] = {
        {"LabValue", 5.0, true},  {"ProcValue", 5.0, true}, {"Penalty", 10.0, false},
        {"ValidHL", 100.0, false}, {"SV", 44.0, false},      {"xfactor", 1.0, false},
    };
    addControlledSet();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.attr);
        // A new source and target for each case; both are POVs outside the set.
        TVar& source = addVar(vrPOV);
        TVar& target = addVar(vrPOV);
        target.SetAttr(c.attr, FloatToValueText(c.before));
        TMivoLink& link = crossLink(source, "procvalue", target, c.attr);
        // NaN and both infinities are each tried on their own. The log is cleared first and two
        // cycles run, so "said once" covers a repeated copy.
        for (const double x : {NAN, INFINITY, -INFINITY}) {
            SCOPED_TRACE(x);
            log.clear();
            source.procvalue = x;
            proc->Cycle();
            proc->Cycle();
            const double now = target.GetAttrFloat(c.attr);
            if (c.noNumber)
                EXPECT_TRUE(std::isnan(now));
            else
                EXPECT_EQ(now, c.before) << "the setting keeps its value";
            EXPECT_EQ(link.Status, lsBadQuality);
            ASSERT_EQ(log.size(), 1u) << "said once";
            EXPECT_THAT(log[0], HasSubstr("не число"));
            EXPECT_THAT(log[0], HasSubstr(c.noNumber ? "получает не число" : "сохраняет значение"));
            // A number is copied through and the link returns to lsUnused. The target is then
            // reset, so the next non-number meets the same starting value.
            source.procvalue = 6.0;
            proc->Cycle();
            EXPECT_EQ(target.GetAttrFloat(c.attr), 6.0);
            EXPECT_EQ(link.Status, lsUnused);
            target.SetAttr(c.attr, FloatToValueText(c.before));
        }
    }
}

// A cross link writes only what an application file holds, and nothing into
// an attribute its kind's table keeps from links, rules and scripts: a
// variable's "Order" keeps its place, a setting its setter would hold
// otherwise and a formula's list that is no list of its numbers leave the
// target as it was; the link fails and the log says why once. A list of
// numbers is written.
TEST_F(CycleTest, ACrossLinkWritesOnlyWhatAFileHolds)
{
    // 101 numbers, one more than the 100 the log message names.
    std::string ones101;
    for (int k = 0; k < 101; ++k)
        ones101 += "1 ";
    // A null `why` means the write goes through and `after` is the text read back. `shown` is the
    // log's form of the text when it differs from what was written. "1,5 -2E-1" shows that a comma
    // is accepted as the decimal separator and that the list is written back with points and a
    // trailing space.
    const struct {
        TComponentType kind;
        const char* attr;
        std::string text;
        const char* why; // nullptr: written
        std::string after;
        std::string shown = {}; // the text as the log shows it, when not as written
    } cases[] = {
        {ctVar, "Order", "0", "не записано: атрибут не принимает значений от связей, правил и скриптов", ""},
        {ctEF, "PVOrder", "3", "не записано: атрибут не принимает значений от связей, правил и скриптов", ""},
        {ctVar, "MaxMoveUp", "-1", "меньше нуля, а приращение хранится без знака", ""},
        {ctVar, "maxInnovationSize", "-3", "меньше нуля, а это наибольшее смещение по модулю", ""},
        // A NUL is shown escaped: raw, it would end the log line.
        {ctVar, "MaxMoveUp", std::string("5\0" "9", 3), "не число", "", "5\\x009"},
        {ctVar, "averageTime", "2,5", "не целое число", ""},
        {ctEF, "K", "1 2 x", "не список чисел", ""},
        {ctEF, "K", ones101, "содержит больше 100 чисел", ""},
        {ctEF, "tau", " ", "не список чисел", ""},
        {ctEF, "Ctrl", "99999999999", "не список целых чисел не меньше 0", ""},
        {ctEF, "Ctrl", "1 -1", "не список целых чисел не меньше 0", ""},
        {ctEF, "K", "1,5 -2E-1", nullptr, "1.5 -0.2 "},
        {ctEF, "Ctrl", "1 0 1", nullptr, "1 0 1 "},
    };
    // A point as the separator fixes how written lists read back, as in "1.5 -0.2 ".
    runtime().decimalSep = '.';
    addControlledSet();
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.attr) + " := " + c.text);
        TVar& source = addVar(vrPOV);
        // The text travels as the source's comment, so it reaches the target unchanged, NUL
        // included.
        source.SetComment(c.text);
        TMivoComponent& target = *proc->AddRegisteredComponent(c.kind);
        // Saved so the check below shows the component still sits at its order even when an
        // "Order" write is refused.
        const std::int32_t order = target.Order;
        const std::string before = target.GetAttrText(c.attr);
        TMivoLink& link = crossLink(source, "comment", target, c.attr);
        log.clear();
        proc->Cycle();
        proc->Cycle();
        EXPECT_EQ(proc->ComponentByOrder(order), &target);
        if (!c.why) {
            EXPECT_EQ(target.GetAttrText(c.attr), c.after);
            EXPECT_NE(link.Status, lsBadQuality);
            EXPECT_TRUE(log.empty()) << log.front();
            continue;
        }
        EXPECT_EQ(target.GetAttrText(c.attr), before);
        EXPECT_EQ(link.Status, lsBadQuality);
        ASSERT_EQ(log.size(), 1u) << "said once";
        // The log quotes the written text cut by CutUtf8 to 255, or its escaped form when one is
        // given.
        EXPECT_THAT(log[0], HasSubstr("значение \"" + (c.shown.empty() ? CutUtf8(c.text, 255) : c.shown) + "\" " + c.why));
        EXPECT_THAT(log[0], HasSubstr("атрибут \"" + std::string(c.attr) + "\" компонента «" + target.Name +
                                      "» сохраняет значение"));
    }
}

TEST_F(CycleTest, ApplicationStepRunsEveryProcessorsCycle)
{
    addControlledSet();
    // A second Active processor with one Active variable; one application step with the
    // application requested Active runs each processor's cycle once.
    TProc& second = app->AddNewProcessor();
    second.ForceActive();
    static_cast<TVar&>(*second.AddRegisteredComponent(ctVar)).ForceActive();
    int secondDone = 0;
    second.OnCycleDone = [&](TProc&) { ++secondDone; };
    app->SetReqMode(cmActive);
    app->Step();
    EXPECT_EQ(cyclesDone, 1);
    EXPECT_EQ(secondDone, 1);
}

TEST_F(CycleTest, LifeCounterRunsToTenThousandAndStartsAgainAtOne)
{
    addControlledSet();
    // Counters start at 9998 with a matching echo. After 10000 the counter starts again at 1,
    // while the mode stays Active and the status stays 1.
    proc->isalive = proc->heisalive = 9998;
    server().AliveEcho = 9998;
    std::vector<std::int32_t> counters;
    for (int tick = 0; tick < 4; ++tick) {
        proc->Cycle();
        counters.push_back(proc->isalive);
    }
    EXPECT_THAT(counters, ElementsAre(9999, 10000, 1, 2));
    EXPECT_EQ(proc->ActMode, cmActive);
    EXPECT_EQ(proc->Status, 1);
}

TEST_F(CycleTest, SilentPartnerSwitchesTheProcessorOffAtItsAliveTime)
{
    addControlledSet();
    // With no echo the distance grows by one each cycle. The loop stops once the processor leaves
    // Active, which happens at the alive time of 3.
    server().EchoAlive = false;
    proc->alivetime = 3;
    std::vector<int> statuses;
    for (int tick = 0; tick < 4 && proc->ActMode == cmActive; ++tick) {
        proc->Cycle();
        statuses.push_back(proc->Status);
    }
    // Distances 0, 1, 2 and then 3, the alive time.
    EXPECT_THAT(statuses, ElementsAre(1, 1, 3, 4));
    EXPECT_EQ(proc->ActMode, cmInactive);
    EXPECT_EQ(proc->ReqMode, cmInactive);
}

TEST_F(CycleTest, ReadAndWriteAllLinksConnectAServerOnlyForTheCall)
{
    struct Case {
        const char* name;
        bool read;
        bool connected;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"read, connected", true, true, kReadAll},
        {"write, connected", false, true, kWriteAll},
        {"read, not connected", true, false, {"Connect", "UpdateStatus", "ReadControlGroup", "ReadOPCGroup",
                                              "ReadWDGroup", "ReadWDProcGroup", "Disconnect", "WriteControlGroup",
                                              "DetachGroups"}},
    };
    // The cases share one server: the first two find it connected, and the third disconnects it. A
    // disconnected server is connected for the call and is disconnected again afterwards, as the
    // last check shows.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.connected)
            server().Disconnect();
        calls.clear();
        if (c.read)
            proc->ReadAllLinks();
        else
            proc->WriteAllLinks();
        EXPECT_EQ(calls, c.calls);
        EXPECT_EQ(server().Connected, c.connected);
    }
}

// A deactivation (a load's, a stop's) fails the working links of each server
// that is down, its watchdogs' and the processor watchdog's among them, and
// touches no other link.
TEST_F(CycleTest, ADeactivationFailsTheWorkingLinksOfTheServersThatAreDownAndNoOthers)
{
    // Server 0 stays connected; 1 and 2 were never reached.
    proc->AddServer(skUA);
    // With the fixture's server this gives servers 0, 1 and 2.
    proc->AddServer(skUA);
    const TVar& v = addVar(vrPOV);
    struct Case {
        std::int32_t server; // -1: a cross link
        std::uint8_t before;
        std::uint8_t after;
    };
    // Only working links on the down servers 1 and 2 fail. Links that are bad quality, unused or
    // already failed keep their status, and so do the links of server 0 and the cross link.
    const Case cases[] = {
        {0, lsWorking, lsWorking},    {0, lsBadQuality, lsBadQuality}, {1, lsWorking, lsFailed},
        {1, lsBadQuality, lsBadQuality}, {1, lsUnused, lsUnused},       {2, lsWorking, lsFailed},
        {2, lsFailed, lsFailed},      {-1, lsWorking, lsWorking},
    };
    for (const Case& c : cases) {
        // Links are added in case order, so LinkAt(k) belongs to cases[k]; the count is asserted
        // below.
        TMivoLink& l = proc->AddLink();
        l.SetServerID(c.server);
        l.SetComponentType(ctVar);
        l.SetComponentOrder(v.Order);
        l.SetLinkDir(c.server < 0 ? ldCross : ldRead);
        l.SetStatus(c.before);
    }
    // The variable watchdog is on server 2 and the processor watchdog on server 1. Both servers
    // are down, so all four of their links end as lsFailed.
    TWDLink& wd = proc->AddWDLink();
    wd.SetServerID(2);
    wd.SetVarOrder(v.Order);
    proc->SetWDServerID(1);
    for (TMivoLink* l : {&wd.ValueLink, &wd.ReqModeLink, &proc->WDProc->IsAliveLink, &proc->WDProc->HeIsAliveLink})
        l->SetStatus(lsWorking);

    proc->DeactivateAll();

    ASSERT_EQ(proc->GetLinkCount(), static_cast<std::int32_t>(std::size(cases)));
    for (std::size_t k = 0; k < std::size(cases); ++k) {
        SCOPED_TRACE("link " + std::to_string(k) + " on server " + std::to_string(cases[k].server));
        EXPECT_EQ(proc->LinkAt(static_cast<std::int32_t>(k)).Status, cases[k].after);
    }
    for (const TMivoLink* l : {&wd.ValueLink, &wd.ReqModeLink, &proc->WDProc->IsAliveLink, &proc->WDProc->HeIsAliveLink})
        EXPECT_EQ(l->Status, lsFailed) << l->Attr;
    // The deactivation leaves LinksOfServers null.
    EXPECT_EQ(proc->LinksOfServers, nullptr);
}

} // namespace
