// The verification stage: watchdogs, hand-over of MVs, waiting counters,
// value checks, coupling and formula states.
#include "core/cycle_fixture.h"

#include "calc/mcTune.h"
#include "calc/uETF.h"
#include "core/mcEF.h"
#include "core/mcVerify.h"

#include <gmock/gmock.h>

#include <cmath>
#include <functional>

using namespace mivo;
using namespace mivo::test;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;

namespace {

// Adds two helpers to CycleModel: a single verification pass with the echo in place, and an MV
// waiting to be switched on by its watchdog.
class VerifyTest : public CycleModel {
protected:
    // One verification pass with the partner's echo of the life counter.
    void verifyOnce()
    {
        // Making the echo equal to the life counter keeps the processor watchdog content (see the
        // "echo equal" case below), so only the stage under test changes modes.
        proc->heisalive = proc->isalive;
        VerifyProcessor(*proc);
    }

    // An MV the operator has requested Active, in an Active set, with a watchdog.
    TVar& requestedMV(std::uint8_t action = 0)
    {
        // The MV is forced Inactive, then requested Active, so it waits for its watchdog. The
        // argument is the watchdog's action when contact is lost.
        TVar& mv = addControlledSet();
        mv.ForceInactive();
        mv.SetReqMode(cmActive);
        addWatchdog(mv, action);
        return mv;
    }
};

TEST_F(VerifyTest, MVBecomesActiveOnlyWhenItsWatchdogReportsTen)
{
    TVar& mv = requestedMV();
    struct Pass {
        const char* value;
        TComponentMode mode;
        int status;
    };
    // Unread ("-") and 0 mean no contact with the watchdog.
    const Pass passes[] = {{"-", cmInactive, 21}, {"0", cmInactive, 21}, {"10", cmActive, 27}, {"10", cmActive, 27}};
    // The request stays Active through every pass. The first pass that reads "10" switches the MV
    // on with status 27.
    for (const Pass& p : passes) {
        SCOPED_TRACE(p.value);
        server().WatchdogValues[0] = p.value;
        proc->Cycle();
        EXPECT_EQ(mv.ActMode, p.mode);
        EXPECT_EQ(mv.ReqMode, cmActive);
        EXPECT_EQ(mv.Status, p.status);
    }
}

TEST_F(VerifyTest, AStandbyProcessorKeepsItsMVsOffUntilItIsActive)
{
    TVar& mv = requestedMV();
    server().WatchdogValues[0] = "10";
    proc->SetReqMode(cmStandby);
    proc->SetActMode(cmStandby);
    ASSERT_EQ(proc->ActMode, cmStandby);
    // With the processor in Standby, a watchdog at 10 is not enough: the requested MV stays
    // Inactive with status 2.
    for (int pass = 0; pass < 3; ++pass) {
        proc->Cycle();
        EXPECT_EQ(mv.ActMode, cmInactive);
        EXPECT_EQ(mv.ReqMode, cmActive);
        EXPECT_EQ(mv.Status, 2) << "waits: Включение";
    }
    // A direct switch is refused as well.
    mv.SetActMode(cmActive);
    EXPECT_EQ(mv.ActMode, cmInactive);

    // RePrepare is cleared first, so the check after the pass shows that this pass set it.
    proc->RePrepare = false;
    proc->SetReqMode(cmActive);
    proc->SetActMode(cmActive);
    verifyOnce();
    EXPECT_EQ(mv.ActMode, cmActive);
    EXPECT_EQ(mv.Status, 27);
    // The model is prepared again with the MV among its inputs.
    EXPECT_TRUE(proc->RePrepare);
    EXPECT_TRUE(mv.ReinitPending);
}

TEST_F(VerifyTest, WatchdogValuesOfAnMVBeingSwitchedOn)
{
    struct Case {
        const char* value;
        TComponentMode act;
        TComponentMode req;
        int status;
    };
    const Case cases[] = {
        {"1", cmInactive, cmActive, 22},    {"2", cmInactive, cmInactive, 23}, {"3", cmInactive, cmInactive, 24},
        {"4", cmInactive, cmInactive, 25},  {"9", cmInactive, cmInactive, 25}, {"12", cmInactive, cmInactive, 25},
        {"-1", cmInactive, cmInactive, 25}, {"10", cmActive, cmActive, 27},    {"11", cmActive, cmActive, 27},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        TVar& mv = requestedMV();
        // Each row adds a fresh MV with its own watchdog, so that MV's link is the last one.
        server().WatchdogValues[proc->GetWDLinkCount() - 1] = c.value;
        // Value 1 keeps the request with status 22. Values 2, 3 and 4 drop it with 23, 24 and 25.
        // Other values outside 10 and 11, such as 9, 12 and -1, also drop it with 25. Both 10 and
        // 11 switch the MV on with 27.
        proc->Cycle();
        EXPECT_EQ(mv.ActMode, c.act);
        EXPECT_EQ(mv.ReqMode, c.req);
        EXPECT_EQ(mv.Status, c.status);
    }
}

TEST_F(VerifyTest, LostWatchdogActsByItsAction)
{
    struct Case {
        std::uint8_t action;
        TComponentMode mvReq;
        TComponentMode procMode;
        int procStatus;
    };
    const Case cases[] = {
        {0, cmActive, cmActive, 1},   // Ignore
        {3, cmActive, cmActive, 1},   // ShedOS
        {1, cmInactive, cmActive, 1}, // ShedMV
        {2, cmInactive, cmInactive, 6}, // ShedController: the processor takes its MVs along
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.action));
        proc->DeleteWDLink(0);
        TVar& mv = requestedMV(c.action);
        // Status 2 is set first, so the 21 checked below must come from the watchdog check.
        mv.SetStatus(2);
        // Actions 0 and 3 leave every mode as it was. Action 1 drops the MV's request, and action
        // 2 also takes the processor Inactive with status 6.
        CheckVarWatchdogs(*proc);
        EXPECT_EQ(mv.Status, 21);
        EXPECT_EQ(mv.ReqMode, c.mvReq);
        EXPECT_EQ(proc->ActMode, c.procMode);
        EXPECT_EQ(proc->Status, c.procStatus);
    }
}

TEST_F(VerifyTest, AFlowStillWrittenShowsItsRemoteControlAgainOnceAWarningClears)
{
    // Handed over by its watchdog, the MV stays Active through each warning;
    // the pass after its cause is gone shows it under remote control again.
    struct Case {
        const char* name;
        std::function<void(TVar&)> cause;
        std::function<void(TVar&)> cured;
        int passes;
        int warning;
    };
    const Case cases[] = {
        {"watchdog lost, ignored", [this](TVar&) { server().WatchdogValues[0] = "0"; },
         [this](TVar&) { server().WatchdogValues[0] = "10"; }, 1, 21},
        {"output error", [](TVar& v) { v.outputerror = 0.5; v.calcvalue = 4.0; },
         [](TVar& v) { v.calcvalue = 3.0; }, 1, 34},
        {"no number within its time budget", [](TVar& v) { v.procvalue = std::nan(""); },
         [](TVar& v) { v.procvalue = 3.0; }, 2, 38},
        {"standing value", [](TVar& v) { v.deviationlow = 1.0; v.validatetime = 2.0; },
         [](TVar& v) { v.procvalue = 5.0; }, 3, 31},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case starts from a fresh fixture. The causes give: a watchdog read as 0, status
        // 21; calcvalue 1.0 away from the reading with outputerror 0.5, status 34; a NaN reading
        // for two passes, status 38; a reading unchanged for three passes with deviationlow 1 and
        // validatetime 2, status 31.
        TearDown();
        SetUp();
        TVar& mv = requestedMV();
        mv.HasReadLink = true;
        mv.validhl = 100.0;
        mv.timelimit = mv.timelimitleft = 10.0;
        // Reading, previous value and calculated value start equal, so the hand-over pass sees no
        // change and no output error.
        mv.procvalue = mv.oldvalue = mv.calcvalue = 3.0;
        // The plant's values as read, then the verification.
        const auto pass = [&] {
            proc->ReadLinks(gmAll);
            verifyOnce();
        };
        server().WatchdogValues[0] = "10";
        pass();
        ASSERT_EQ(mv.Status, 27);
        c.cause(mv);
        for (int k = 0; k < c.passes; ++k)
            pass();
        EXPECT_EQ(mv.Status, c.warning);
        EXPECT_EQ(mv.ActMode, cmActive);
        c.cured(mv);
        pass();
        EXPECT_EQ(mv.ActMode, cmActive);
        EXPECT_EQ(VarStatusText(mv.Status), "(27) Удаленное управление");
    }
}

TEST_F(VerifyTest, WatchdogOfAVariableNotRequestedActiveSwitchesItOffQuietly)
{
    TVar& mv = requestedMV();
    mv.ForceActive();
    mv.ReqMode = cmInactive;
    mv.SetStatus(27);
    server().WatchdogValues[0] = "10";
    // An Active MV whose request is Inactive is switched off by a watchdog reading 10, and its
    // status falls to 0 rather than a warning.
    CheckVarWatchdogs(*proc);
    EXPECT_EQ(mv.ActMode, cmInactive);
    EXPECT_EQ(mv.Status, 0);
}

TEST_F(VerifyTest, ProcessorWatchdogJudgesTheDistanceToTheEcho)
{
    struct Case {
        const char* name;
        TComponentMode mode;
        std::int32_t isalive, heisalive, alivetime;
        int statusBefore;
        int status;
        std::int32_t isaliveAfter;
        TComponentMode modeAfter;
    };
    const Case cases[] = {
        {"echo equal", cmActive, 10000, 10000, 10, 3, 1, 1, cmActive},
        {"distance 1", cmActive, 5, 4, 10, 3, 1, 6, cmActive},
        {"distance 3", cmActive, 9999, 9996, 5, 1, 3, 10000, cmActive},
        {"wrapped distance 3", cmActive, 2, 9999, 10, 1, 3, 3, cmActive},
        {"alive time reached", cmActive, 8, 3, 5, 1, 4, 8, cmInactive},
        {"alive time 0", cmActive, 5, 4, 0, 1, 4, 5, cmInactive},
        {"standby follows", cmStandby, 7, 3, 10, 1, 1, 3, cmStandby},
        {"inactive follows", cmInactive, 7, 3, 10, 0, 0, 3, cmInactive},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        proc->ForceActive();
        proc->SetReqMode(c.mode);
        proc->SetActMode(c.mode);
        proc->isalive = c.isalive;
        proc->heisalive = c.heisalive;
        proc->alivetime = c.alivetime;
        proc->SetStatus(static_cast<std::uint8_t>(c.statusBefore));
        // The distance is isalive minus heisalive, wrapped at 10000: 2 against 9999 gives 3. A
        // distance of at least alivetime, or an alivetime of 0, gives status 4 and takes the
        // processor Inactive. Otherwise a distance of 0 or 1 gives 1 and a larger one 3, and an
        // Active processor advances isalive by one, from 10000 to 1. A Standby or Inactive
        // processor copies the echo into isalive and keeps its mode.
        CheckProcWatchdog(*proc);
        EXPECT_EQ(proc->Status, c.status);
        EXPECT_EQ(proc->isalive, c.isaliveAfter);
        EXPECT_EQ(proc->ActMode, c.modeAfter);
    }
}

TEST_F(VerifyTest, CVOutsideItsValidRangeSpendsItsTimeBudget)
{
    struct Case {
        const char* name;
        std::vector<double> values;
        std::vector<int> statuses;
        TComponentMode mode;
        double left;
    };
    const Case cases[] = {
        {"four passes outside", {20, 20, 20, 20}, {38, 38, 38, 39}, cmInactive, -1.0},
        {"one pass inside restores", {20, 20, 5, 20, 20}, {38, 38, 1, 38, 38}, cmActive, 1.0},
        {"below the range", {-3, -3}, {38, 38}, cmActive, 1.0},
        {"no number is outside", {NAN, NAN, 5}, {38, 38, 1}, cmActive, 3.0},
        {"no number for longer than the budget", {INFINITY, NAN, NAN, NAN}, {38, 38, 38, 39}, cmInactive, -1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TVar& cv = addVar(vrCV);
        // An outputerror of 1e9 is far above any output difference here, so the MV adds no warning
        // of its own.
        addVar(vrMV).outputerror = 1e9;
        addSet({proc->GetVarCount() - 2, proc->GetVarCount() - 1});
        cv.validll = 0.0;
        cv.validhl = 10.0;
        cv.timelimit = 3.0;
        cv.timelimitleft = 3.0;
        cv.SetStatus(1);
        std::vector<int> statuses;
        // With range 0 to 10 and a budget of 3, each pass outside the range, or with NaN or
        // infinity, spends one unit and shows 38. The pass that takes the budget below zero shows
        // 39 and switches the CV off in both modes, leaving -1. One pass inside restores status 1
        // and a full budget of 3. alarml and alarmh follow the side of the last reading.
        for (double x : c.values) {
            cv.procvalue = x;
            verifyOnce();
            statuses.push_back(cv.Status);
        }
        EXPECT_EQ(statuses, c.statuses);
        EXPECT_EQ(cv.ActMode, c.mode);
        EXPECT_EQ(cv.ReqMode, c.mode);
        EXPECT_EQ(cv.timelimitleft, c.left);
        EXPECT_EQ(cv.alarml, c.values.back() < 0.0);
        EXPECT_EQ(cv.alarmh, c.values.back() > 10.0);
    }
}

TEST_F(VerifyTest, CVSwitchedOffThroughTheCycleOnItsFourthPassOutside)
{
    TVar& cv = addVar(vrCV);
    TVar& mv = addVar(vrMV);
    mv.outputerror = 1e9;
    addSet({0, 1});
    cv.validll = 0.0;
    cv.validhl = 10.0;
    cv.timelimit = 3.0;
    cv.timelimitleft = 3.0;
    std::vector<int> statuses;
    for (int pass = 0; pass < 4; ++pass) {
        cv.procvalue = 20.0; // as the plant read gives it
        // Through full cycles the run ends the same way: 39 on the fourth pass, with the CV off in
        // both modes.
        proc->Cycle();
        statuses.push_back(cv.Status);
    }
    EXPECT_THAT(statuses, ElementsAre(38, 38, 38, 39));
    EXPECT_EQ(cv.ActMode, cmInactive);
    EXPECT_EQ(cv.ReqMode, cmInactive);
}

TEST_F(VerifyTest, StandingValueDeactivatesACVButOnlyMarksAnMV)
{
    struct Case {
        TVarRole role;
        TComponentMode mode;
    };
    for (const Case& c : {Case{vrCV, cmInactive}, Case{vrMV, cmActive}}) {
        SCOPED_TRACE(int(c.role));
        TVar& v = addVar(c.role);
        TVarSet& set = addSet({proc->GetVarCount() - 1});
        v.outputerror = 1e9;
        v.validhl = 100.0;
        v.deviationlow = 1.0;
        v.validatetime = 2.0;
        v.procvalue = v.oldvalue = 5.0;
        std::vector<int> statuses;
        for (int pass = 0; pass < 3; ++pass) {
            // Status 1 is set before every pass, so 31 has to be set anew each time. It appears on
            // the third pass, and then a CV is switched off while keeping its request, whereas an
            // MV stays Active.
            v.SetStatus(1);
            CheckCVs(set);
            CheckMVs(*proc, set);
            statuses.push_back(v.Status);
        }
        EXPECT_THAT(statuses, ElementsAre(1, 1, 31));
        EXPECT_EQ(v.ActMode, c.mode);
        EXPECT_EQ(v.ReqMode, cmActive);
    }
}

TEST_F(VerifyTest, AReadingThatIsNoNumberIsTheLastValueTheNextChangeIsMeasuredFrom)
{
    // 5, no number, 5: the third pass measures its change from the no number,
    // which is no standing value, so the count starts again.
    TVar& v = addVar(vrCV);
    TVarSet& set = addSet({0});
    v.validhl = 100.0;
    v.deviationlow = 1.0;
    v.validatetime = 10.0;
    v.timelimit = v.timelimitleft = 100.0;
    v.procvalue = v.oldvalue = 5.0;
    std::vector<double> counts;
    for (double reading : {5.0, std::nan(""), 5.0, 5.0}) {
        v.procvalue = reading;
        // The unchanged count goes 1, then 0 on the NaN pass, then 0 again because the change from
        // NaN is no standing value, then 1.
        CheckCVs(set);
        counts.push_back(v.timerfreze);
    }
    EXPECT_THAT(counts, ElementsAre(1, 0, 0, 1));
}

TEST_F(VerifyTest, OutputErrorOfAnMVActsByItsAction)
{
    struct Case {
        std::uint8_t action;
        bool mvOff, setOff, procOff;
    };
    const Case cases[] = {{0, false, false, false}, {1, true, false, false}, {2, true, true, false},
                          {3, true, true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.action));
        TVar& mv = addVar(vrMV);
        TVarSet& set = addSet({proc->GetVarCount() - 1});
        mv.outputerror = 0.5;
        mv.outputerroraction = c.action;
        mv.procvalue = mv.oldvalue = 3.0;
        mv.calcvalue = 4.0;
        // calcvalue 4 against a reading of 3 exceeds outputerror 0.5. Action 0 only marks 34, 1
        // drops the MV's request, 2 also switches its set off, and 3 also takes the processor
        // Inactive.
        CheckMVs(*proc, set);
        // A set switched off puts its members' statuses back to 0.
        EXPECT_EQ(mv.Status, c.setOff ? 0 : 34);
        EXPECT_EQ(mv.ReqMode == cmInactive, c.mvOff);
        EXPECT_EQ(set.ReqMode == cmInactive, c.setOff);
        EXPECT_EQ(proc->ActMode == cmInactive, c.procOff);
    }
}

TEST_F(VerifyTest, WaitingCountersSwitchOffOnTheFifthPass)
{
    // A set without a requested-Active MV.
    TVar& mv = addVar(vrMV);
    mv.SetReqMode(cmInactive);
    TVarSet& set = addSet({0});
    std::vector<int> passesUntilOff;
    // The loop stops as soon as the set leaves Active, so five entries mean it was switched off on
    // exactly the fifth pass.
    for (int pass = 1; pass <= 5 && set.ActMode == cmActive; ++pass) {
        verifyOnce();
        passesUntilOff.push_back(pass);
    }
    EXPECT_EQ(passesUntilOff.size(), 5u);
    EXPECT_EQ(set.ActMode, cmInactive);
    EXPECT_EQ(set.ReqMode, cmInactive);
    EXPECT_EQ(set.Status, 2);

    // Now no set is requested Active (that pass counted one): the processor
    // waits five passes, and a request in between starts the count again.
    for (int pass = 0; pass < 3; ++pass)
        verifyOnce();
    set.SetReqMode(cmActive);
    verifyOnce();
    set.SetReqMode(cmInactive);
    for (int pass = 0; pass < 4; ++pass)
        verifyOnce();
    // Four passes after the renewed count keep the processor Active, and the fifth switches it off
    // with status 2.
    EXPECT_EQ(proc->ActMode, cmActive);
    verifyOnce();
    EXPECT_EQ(proc->ActMode, cmInactive);
    EXPECT_EQ(proc->Status, 2);
}

TEST_F(VerifyTest, SetAfterAnInactiveSetStillComesActive)
{
    addControlledSet();
    TVarSet& off = *proc->VarSets.front();
    off.SetReqMode(cmInactive);
    addControlledSet();
    TVarSet& later = *proc->VarSets.back();
    later.ActMode = cmInactive;
    // A set requested Inactive earlier in the list does not hold back later sets: the first gets
    // status 0 and the later one comes Active with status 1.
    CheckVarSetModes(*proc);
    EXPECT_EQ(off.Status, 0);
    EXPECT_EQ(later.ActMode, cmActive);
    EXPECT_EQ(later.Status, 1);
}

TEST_F(VerifyTest, ConfigurationWithoutControlCellsLeavesCVsAndMVsUncoupled)
{
    TVar& mv = addVar(vrMV);
    TVar& cv = addVar(vrCV);
    mv.outputerror = 1e9;
    addSet({0, 1});
    auto& tune = static_cast<TTune&>(*proc->AddRegisteredComponent(ctTune));
    tune.BindToVarSet(0);
    tune.ResolveIndices();
    ASSERT_EQ(tune.HVN, 1);
    ASSERT_EQ(tune.VVN, 1);

    proc->EstimationMode = true;
    // The tune has one row and one column but no control cell. In estimation mode the input check
    // leaves the CV Active.
    CheckCVInputs(*proc);
    EXPECT_EQ(cv.ActMode, cmActive);

    proc->EstimationMode = false;
    CheckMVOutputs(*proc);
    // Outside estimation mode the uncoupled MV is marked 30 but stays Active until CheckMVs
    // switches it off. The uncoupled CV gets 33 and goes Inactive while keeping its request.
    EXPECT_EQ(mv.Status, 30);
    EXPECT_EQ(mv.ActMode, cmActive);
    CheckCVInputs(*proc);
    EXPECT_EQ(cv.Status, 33);
    EXPECT_EQ(cv.ActMode, cmInactive);
    EXPECT_EQ(cv.ReqMode, cmActive);
    mv.SetStatus(1);
    CheckMVs(*proc, *proc->VarSets.front());
    EXPECT_EQ(mv.Status, 30);
    EXPECT_EQ(mv.ActMode, cmInactive);
}

TEST_F(VerifyTest, AnMVIsCoupledThroughTheCellsOwnOutputNotItsColumn)
{
    // The only cell's output end names no variable of the processor: the MV
    // acts on no CV, whatever column the cell stands in.
    TVar& mv = addVar(vrMV);
    TVar& cv = addVar(vrCV);
    mv.outputerror = 1e9;
    cv.ForceActive();
    addSet({0, 1});
    auto& tune = static_cast<TTune&>(*proc->AddRegisteredComponent(ctTune));
    tune.BindToVarSet(0);
    tune.ResolveIndices();
    ASSERT_EQ(tune.HVN, 1);
    ASSERT_EQ(tune.VVN, 1);
    tune.Ctrl[1][1] = 1;
    tune.Cells[1][1] = std::make_unique<TETF>();
    tune.Cells[1][1]->ETFtyp = 1;
    tune.Cells[1][1]->outputID = 1;
    // With outputID 1 the MV counts as coupled and is not marked 30. Setting -1 makes it
    // uncoupled, although the cell still stands in row 1 and column 1.
    CheckMVOutputs(*proc);
    EXPECT_NE(mv.Status, 30);
    tune.Cells[1][1]->outputID = -1;
    mv.SetStatus(1);
    CheckMVOutputs(*proc);
    EXPECT_EQ(mv.Status, 30);
}

TEST_F(VerifyTest, AVariableRefusedActiveWhileItReadsNoNumberIsStillComingOn)
{
    for (const TVarRole role : {vrCV, vrDV}) {
        SCOPED_TRACE(VarRoleText(role));
        TearDown();
        SetUp();
        addControlledSet();
        TVar& v = addVar(role);
        addSet({0, 1});
        v.HasReadLink = true;
        v.ForceInactive();
        v.procvalue = std::nan("");
        v.SetReqMode(cmActive);
        // For a CV or DV with a read link, every pass with a NaN reading keeps it Inactive with
        // status 2, and the request stays. The first numeric reading brings it Active with status
        // 1.
        for (int pass = 0; pass < 3; ++pass) {
            verifyOnce();
            EXPECT_EQ(v.ActMode, cmInactive);
            EXPECT_EQ(v.Status, 2) << "Включение, pass " << pass;
        }
        v.procvalue = 5;
        verifyOnce();
        EXPECT_EQ(v.ActMode, cmActive);
        EXPECT_EQ(v.Status, 1);
    }
}

TEST_F(VerifyTest, AnMVAndACVThatOnlyALeftOutConfigurationTakesUpStayOff)
{
    // The processor's only configuration is bound to another processor's
    // set, so its preparation leaves it out of the cycle. Its MV is asked on
    // (and its watchdog lets it), or was running when that happened.
    struct Case {
        const char* name;
        bool leftOut;
        bool running;
    };
    const Case cases[] = {
        {"own set", false, false}, {"left out, asked on", true, false}, {"left out, running", true, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        TVar& mv = addVar(vrMV);
        TVar& cv = addVar(vrCV);
        mv.outputerror = 1e9;
        TVarSet& set = addSet({0, 1});
        if (!c.running) {
            mv.ForceInactive();
            mv.SetReqMode(cmActive);
        }
        addWatchdog(mv);
        server().WatchdogValues[0] = "10";
        auto& tune = static_cast<TTune&>(*proc->AddRegisteredComponent(ctTune));
        tune.BindToVarSet(proc->ChildIndex(set));
        tune.CreateCell(1, 1);
        tune.Ctrl[1][1] = 1;
        TETF& cell = *tune.Cells[1][1];
        cell.ETFtyp = etfTF;
        cell.k = 1;
        cell.denum = "5 1";
        cell.inputOrder = tune.HVOrder[1];
        cell.OutputOrder = tune.VVOrder[1];
        if (c.leftOut) {
            TProc& other = app->AddNewProcessor();
            auto& foreign = static_cast<TVarSet&>(*other.AddRegisteredComponent(ctVarSet));
            tune.AssociatedVSOrder = foreign.Order;
        }
        tune.Prepare();
        // Prepare gives the tune status 2 when it is bound to another processor's set and 0 when
        // bound to its own.
        ASSERT_EQ(tune.Status, c.leftOut ? 2 : 0);

        for (int pass = 0; pass < 3; ++pass) {
            proc->Cycle();
            ASSERT_EQ(proc->ActMode, cmActive);
            if (!c.leftOut) {
                EXPECT_EQ(mv.ActMode, cmActive);
                EXPECT_EQ(cv.ActMode, cmActive);
                continue;
            }
            // A configuration left out of the cycle leaves its MV uncoupled, with 30 and no effect
            // on the plant, and its CV with 33, whether the MV was waiting or already running.
            EXPECT_EQ(mv.ActMode, cmInactive) << "pass " << pass;
            EXPECT_EQ(mv.Status, 30) << "pass " << pass;
            EXPECT_FALSE(mv.MovesPlant());
            EXPECT_EQ(cv.ActMode, cmInactive) << "pass " << pass;
            EXPECT_EQ(cv.Status, 33) << "pass " << pass;
            // Both stay asked on: a configuration taken up again brings them back.
            EXPECT_EQ(mv.ReqMode, cmActive);
            EXPECT_EQ(cv.ReqMode, cmActive);
        }
    }
}

TEST_F(VerifyTest, FormulaStateFollowsItsActiveInputsAndLaboratoryWait)
{
    struct Case {
        int activeInputs;
        int status;
        TComponentMode mode;
    };
    const Case cases[] = {{3, 10, cmActive}, {2, 11, cmActive}, {0, 1, cmInactive}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.activeInputs);
        auto& ef = static_cast<TEF&>(*proc->AddRegisteredComponent(ctEF));
        ef.ForceActive();
        ef.pvnum = 3;
        for (int s = 1; s <= 3; ++s) {
            TVar& in = addVar(vrPOV);
            if (s > c.activeInputs)
                in.SetActMode(cmInactive);
            ef.pvorder[static_cast<std::size_t>(s)] = in.Order;
        }
        // With three inputs, all Active gives status 10 and a partial set gives 11. None Active
        // gives 1 and switches the formula off in both modes.
        CheckFormulas(*proc);
        EXPECT_EQ(ef.Status, c.status);
        EXPECT_EQ(ef.ActMode, c.mode);
        EXPECT_EQ(ef.ReqMode, c.mode);
    }
}

TEST_F(VerifyTest, LaboratoryWaitSwitchesTheFormulaOffAndItKeepsStatus12)
{
    auto& ef = static_cast<TEF&>(*proc->AddRegisteredComponent(ctEF));
    ef.ForceActive();
    TVar& in = addVar(vrPOV);
    TVar& out = addVar(vrCV);
    ef.pvnum = 1;
    ef.pvorder[1] = in.Order;
    ef.outputorder = out.Order;
    out.labperiod = 2.0;
    out.lableft = 0.0;
    std::vector<int> statuses;
    for (int pass = 0; pass < 4; ++pass) {
        verifyOnce();
        statuses.push_back(ef.Status);
    }
    // With labperiod 2 and lableft 0, the formula shows 10 for two passes, then 12 once it is
    // switched off, and it keeps 12. lableft is refilled to labperiod.
    EXPECT_THAT(statuses, ElementsAre(10, 10, 12, 12));
    EXPECT_EQ(ef.ActMode, cmInactive);
    EXPECT_EQ(ef.ReqMode, cmInactive);
    EXPECT_EQ(out.lableft, 2.0);
}

} // namespace
