// Edit buffers of configurations: keys, apply and cancel, an applied edit
// that starts again only the cells it changes (or, with other cells, the
// whole configuration from its initial values), and buffers that follow
// deleted variables.
#include "core/var_fixture.h"

#include "calc/mcTune.h"
#include "calc/uTuneEdit.h"
#include "core/mcError.h"

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace mivo::test {
namespace {

class TuneEditTest : public VarModel {
protected:
    void SetUp() override
    {
        VarModel::SetUp();
        mv = &addVar(vrMV);
        mv->optimizationdirect = 0;
        cv = &addVar(vrCV);
        cv->optimizationdirect = 0;
        tune = &addTune(*proc, addSet({0, 1}));
        TETF& c = addCell(*tune, 1, 1);
        c.k = 2;
        c.denum = "10 1";
        for (TVar* v : {mv, cv})
            v->ReinitFromSource();
        prepare(*tune, 1);
        tune->ResetOutputs();
    }

    static TTune& addTune(TProc& p, const TVarSet& set)
    {
        auto& t = static_cast<TTune&>(*p.AddRegisteredComponent(ctTune));
        t.ForceActive();
        t.BindToVarSet(p.ChildIndex(set));
        return t;
    }
    static TETF& addCell(TTune& t, std::int32_t i, std::int32_t j)
    {
        t.CreateCell(i, j);
        t.Ctrl[i][j] = 1;
        TETF& c = *t.Cells[i][j];
        c.ETFtyp = etfTF;
        c.inputOrder = t.HVOrder[i];
        c.OutputOrder = t.VVOrder[j];
        return c;
    }
    static void prepare(TTune& t, int initMode)
    {
        runtime().etfInitMode = initMode;
        t.Prepare();
        runtime().etfInitMode = 0;
    }
    // What the processor cycle does for a configuration that asks for it.
    void serveRecalc(TTune& t)
    {
        if (!t.RecalcRequested)
            return;
        for (std::int32_t i = 1; i <= t.HVN; ++i)
            proc->VarAt(t.HVID[i]).ReinitFromSource();
        for (std::int32_t j = 1; j <= t.VVN; ++j)
            proc->VarAt(t.VVID[j]).ReinitFromSource();
        prepare(t, 1);
        t.RecalcRequested = false;
    }

    TVar* mv = nullptr;
    TVar* cv = nullptr;
    TTune* tune = nullptr;
};

TEST_F(TuneEditTest, BuffersAreKeyedByApplicationAndOrder)
{
    RemoveTuneEdit(*tune); // empty list
    EXPECT_EQ(TuneEditCount(), 0);
    EXPECT_EQ(IndexOfTuneEdit(*tune), -1);

    TApp& other = AppAt(AddApp());
    TProc& p2 = other.AddNewProcessor();
    p2.AddRegisteredComponent(ctVar);
    TTune& t2 = addTune(p2, static_cast<TVarSet&>(*p2.AddRegisteredComponent(ctVarSet)));
    t2.SetOrder(tune->Order); // same Order, another application

    AddTuneEdit(*mv); // not a configuration
    AddTuneEdit(*tune);
    AddTuneEdit(t2);
    ASSERT_EQ(TuneEditCount(), 2);
    EXPECT_EQ(IndexOfTuneEdit(*tune), 0);
    EXPECT_EQ(IndexOfTuneEdit(t2), 1);
    EXPECT_EQ(GetTuneEditCopy(t2).GetProc(), &p2);
    TTune& copy = GetTuneEditCopy(*tune);
    EXPECT_NE(&copy, tune);
    EXPECT_EQ(copy.Cells[1][1]->denum, "10 1");
    EXPECT_FALSE(runtime().TuneEdits[0]->Changed);
    EXPECT_EQ(runtime().TuneEdits[0]->AppIndex(), proc->GetAppIndex());
    EXPECT_EQ(runtime().TuneEdits[1]->TuneOrder(), tune->Order);

    RemoveTuneEdit(*tune);
    EXPECT_EQ(IndexOfTuneEdit(*tune), -1);
    EXPECT_EQ(IndexOfTuneEdit(t2), 0);
    FreeTuneEdits();
    EXPECT_EQ(TuneEditCount(), 0);
}

TEST_F(TuneEditTest, ConfigurationAddedAtRunTimeGetsItsBufferWhenEdited)
{
    TTune& added = addTune(*proc, proc->VarSetAt(0));
    EXPECT_EQ(IndexOfTuneEdit(added), -1);
    TTune& copy = GetTuneEditCopy(added);
    EXPECT_EQ(IndexOfTuneEdit(added), 0);
    EXPECT_EQ(&GetTuneEditCopy(added), &copy);
    EXPECT_EQ(copy.HVN, 1);
}

TEST_F(TuneEditTest, AppliedEditRestartsOnlyTheCellsItChanges)
{
    AddTuneEdit(*tune);
    // The model the edit below gives, 3 / (5 s + 1), run from the start on
    // the same inputs beside the configuration.
    block2 edited;
    ASSERT_TRUE(edited.Configure(3, 1, 5, 0, 1, 0, 0, 0, 0, 0, 0));
    const auto stepBoth = [&] {
        tune->Calculate();
        edited.Step(mv->ModelInput() - mv->initvalue);
    };
    mv->ssvalue = 1;
    for (int n = 0; n < 5; ++n)
        stepBoth();
    const TETF& cell = *tune->Cells[1][1];
    ASSERT_NE(cell.Block.Y1, 0.0);
    const double d = mv->ModelInput() - mv->initvalue;
    ASSERT_NE(d, 0.0);

    // Applied as it was made: the cell runs on with its response on its way.
    TTune& copy = GetTuneEditCopy(*tune);
    CancelTuneEdit(*tune);
    runtime().TuneEdits[0]->Changed = true;
    const double y1 = cell.Block.Y1;
    const double calc = cv->calcvalue;
    ApplyTuneEdit(*tune);
    EXPECT_FALSE(tune->RecalcRequested);
    EXPECT_FALSE(runtime().TuneEdits[0]->Changed);
    EXPECT_EQ(cell.Block.Y1, y1);
    EXPECT_EQ(cv->calcvalue, calc);

    // A changed cell goes on from its input's history with its new model:
    // it stands where the same cell with the new model from the start would
    // stand, and runs on as that cell runs. Its output's reference takes the
    // step of the cell's response, so that its model value does not jump.
    copy.Cells[1][1]->denum = "5 1";
    copy.Cells[1][1]->k = 3;
    runtime().TuneEdits[0]->Changed = true;
    const double before = tune->Cells[1][1]->PrevValue;
    const double reference = cv->initvalue;
    ApplyTuneEdit(*tune);
    EXPECT_FALSE(tune->RecalcRequested);
    EXPECT_FALSE(copy.RecalcRequested);
    const TETF& restarted = *tune->Cells[1][1];
    EXPECT_EQ(restarted.denum, "5 1");
    ASSERT_NE(edited.Y1, 3 * d) << "the new model's response is still on its way";
    EXPECT_NEAR(restarted.PrevValue, edited.Y1, 1e-12);
    EXPECT_EQ(cv->calcvalue, calc);
    EXPECT_NEAR(cv->initvalue, reference - (edited.Y1 - before), 1e-12);
    EXPECT_DOUBLE_EQ(tune->Kmodel[1][1], 3.0);
    for (int n = 0; n < 8; ++n) {
        if (n == 3)
            mv->ssvalue += 2;
        const double from = cv->calcvalue;
        const double was = edited.Y1;
        stepBoth();
        EXPECT_NEAR(cv->calcvalue - from, edited.Y1 - was, 1e-12) << "step " << n;
    }

    // Cancel puts the live model back into the buffer.
    copy.Cells[1][1]->denum = "7 1";
    copy.K0[1] = 3;
    CancelTuneEdit(*tune);
    EXPECT_EQ(copy.Cells[1][1]->denum, "5 1");
    EXPECT_EQ(copy.K0[1], 0.0);
    EXPECT_FALSE(tune->RecalcRequested);
}

// Every setting an edit carries reaches the live configuration and acts
// there: a cell's dead time, a linear cell's bias (what the grid shows and
// the file keeps), the speed of constraint control through the correctors,
// the I-regulator's switch. Initial outputs alone are kept and restart
// nothing: they count when the model next starts.
TEST_F(TuneEditTest, EveryEditedSettingIsTakenAndActs)
{
    struct Case {
        const char* name;
        std::function<void()> before; // the live configuration before its buffer is made
        std::function<void(TTune&)> edit;
        std::function<void(const block2& was)> check; // after the apply; the cell's block before it
    };
    // The CV's model after a unit step of the MV from rest, per cycle.
    const auto response = [this](int cycles) {
        std::vector<double> out;
        const double from = cv->calcvalue;
        mv->ssvalue += 1;
        for (int n = 0; n < cycles; ++n) {
            tune->Calculate();
            out.push_back(cv->calcvalue - from);
        }
        return out;
    };
    const Case cases[] = {
        {"dead time 0 -> 3", [] {}, [](TTune& t) { t.Cells[1][1]->timeDelay = 3; },
         [&](const block2&) {
             const std::vector<double> r = response(4);
             EXPECT_EQ(r[0], 0.0);
             EXPECT_EQ(r[2], 0.0) << "three cycles on the way";
             EXPECT_NEAR(r[3], 2.0 / 11.0, 1e-12);
         }},
        {"linear cell's bias 0 -> 2.5",
         [this] {
             tune->Cells[1][1]->ETFtyp = etfLinear;
             prepare(*tune, 1);
         },
         [](TTune& t) { t.Cells[1][1]->c = 2.5; },
         [&](const block2&) {
             EXPECT_EQ(tune->Cells[1][1]->c, 2.5);
             EXPECT_EQ(response(1)[0], 2.0) << "the gain alone acts at run";
         }},
        {"speed of constraint control 0 -> 1", [] {}, [](TTune& t) { t.KK[1] = 1; },
         [&](const block2&) {
             // 10 s + 1: a lead of 10 s over a lag of 14 s, settled in 42 s.
             EXPECT_EQ(tune->KK[1], 1.0);
             EXPECT_DOUBLE_EQ(tune->CorrectorSettling[1], 42.0);
             EXPECT_EQ(tune->Correctors[1]->denum, "14 1");
         }},
        {"I-regulator switched on",
         [this] {
             cv->optimizationdirect = 4;
             tune->K0[1] = 0.5;
             prepare(*tune, 1);
             ASSERT_EQ(tune->LoopCount, 0);
         },
         [](TTune& t) { t.IRegulatorOn = true; },
         [&](const block2&) {
             ASSERT_EQ(tune->LoopCount, 1);
             EXPECT_EQ(tune->ControlLoops[1].Kind, 1);
         }},
        {"initial outputs only, a response on its way", [this] { mv->ssvalue = 1; },
         [](TTune& t) { t.Cells[1][1]->initial = "3"; },
         [&](const block2& was) {
             const block2& now = tune->Cells[1][1]->Block;
             ASSERT_NE(was.Y1, 0.0);
             EXPECT_EQ(now.Y1, was.Y1);
             EXPECT_EQ(now.X1, was.X1);
             EXPECT_EQ(tune->Cells[1][1]->initial, "3");
             prepare(*tune, 1); // the model's next start
             EXPECT_EQ(tune->Cells[1][1]->Value, 3.0);
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.before();
        for (int n = 0; n < 3; ++n)
            tune->Calculate(); // at rest, unless the case moved the MV
        AddTuneEdit(*tune);
        c.edit(GetTuneEditCopy(*tune));
        runtime().TuneEdits[0]->Changed = true;
        const block2 was = tune->Cells[1][1]->Block;
        const double calc = cv->calcvalue;
        ApplyTuneEdit(*tune);
        EXPECT_FALSE(tune->RecalcRequested) << "nothing starts again from the plant";
        EXPECT_EQ(cv->calcvalue, calc);
        c.check(was);
    }
}

// An integrating cell, with or without a lag and a dead time, its gain 1 -> 2
// while its flow stands at 2 after it swung: its output's model value does
// not jump, and from the apply on it moves at the rate of the same cell with
// the new gain from the start (a second configuration on the same flow).
TEST_F(TuneEditTest, AnIntegratingCellGoesOnFromItsOutputAtTheRateOfItsNewModel)
{
    struct Case {
        const char* denum;
        double delay;
    };
    const Case cases[] = {{"1 0", 0}, {"1 0", 3}, {"5 1 0", 0}, {"5 1 0", 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.denum) + ", dead time " + std::to_string(c.delay));
        TearDown();
        SetUp();
        TVar& twin = addVar(vrCV);
        twin.optimizationdirect = 0;
        TTune& reference = addTune(*proc, addSet({0, 2}));
        for (TTune* t : {tune, &reference}) {
            TETF& cell = t == tune ? *t->Cells[1][1] : addCell(*t, 1, 1);
            cell.denum = c.denum;
            cell.timeDelay = c.delay;
            cell.k = t == tune ? 1 : 2;
            prepare(*t, 1);
            t->ResetOutputs();
        }
        ASSERT_TRUE(tune->Cells[1][1]->Accumulate);
        AddTuneEdit(*tune);
        const auto stepBoth = [&] {
            tune->Calculate();
            reference.Calculate();
        };
        for (int n = 0; n < 4; ++n)
            stepBoth();
        // The flow swings for long past the inputs the cell keeps, then stands.
        for (int n = 0; n < 330; ++n) {
            mv->ssvalue = 2 + 0.5 * std::sin(0.3 * n);
            stepBoth();
        }
        mv->ssvalue = 2;
        for (int n = 0; n < 70; ++n)
            stepBoth();
        ASSERT_EQ(mv->ModelInput(), 2.0);
        GetTuneEditCopy(*tune).Cells[1][1]->k = 2;
        runtime().TuneEdits[0]->Changed = true;
        const double calc = cv->calcvalue;
        ApplyTuneEdit(*tune);
        EXPECT_EQ(cv->calcvalue, calc);
        for (int n = 0; n < 12; ++n) {
            const double from = cv->calcvalue;
            const double twinFrom = twin.calcvalue;
            stepBoth();
            EXPECT_NEAR(cv->calcvalue - from, twin.calcvalue - twinFrom, 1e-12) << "cycle " << n;
            EXPECT_NEAR(cv->calcvalue - from, 4.0, 1e-3) << "gain 2 on a flow of 2, cycle " << n;
        }
    }
}

TEST_F(TuneEditTest, AnEditWithOtherCellsRestartsTheConfigurationFromItsInitialValues)
{
    AddTuneEdit(*tune);
    mv->ssvalue = 1;
    for (int n = 0; n < 5; ++n)
        tune->Calculate();
    TTune& copy = GetTuneEditCopy(*tune);
    copy.FreeCell(1, 1);
    runtime().TuneEdits[0]->Changed = true;
    ApplyTuneEdit(*tune);
    EXPECT_TRUE(tune->RecalcRequested);
    EXPECT_FALSE(tune->Cells[1][1]);
    EXPECT_EQ(tune->Ctrl[1][1], 0);
    serveRecalc(*tune);
    EXPECT_FALSE(tune->RecalcRequested);
    EXPECT_EQ(cv->initvalue, cv->calcvalue);
}

TEST_F(TuneEditTest, BufferFollowsADeletedVariable)
{
    TVar& second = addVar(vrMV);
    TVarSet& set = proc->VarSetAt(0);
    set.AddMember(2);
    tune->BindToVarSet(0);
    ASSERT_EQ(tune->HVN, 2);
    addCell(*tune, 2, 1).k = 7;
    AddTuneEdit(*tune);
    ASSERT_EQ(GetTuneEditCopy(*tune).HVN, 2);

    proc->DeleteVariable(0); // the first MV
    EXPECT_EQ(tune->HVN, 1);
    TTune& copy = GetTuneEditCopy(*tune);
    ASSERT_EQ(copy.HVN, 1);
    EXPECT_EQ(copy.HVOrder[1], second.Order);
    EXPECT_EQ(copy.HVID[1], 1); // the variable's index after the deletion
    ASSERT_TRUE(copy.Cells[1][1]);
    EXPECT_EQ(copy.Cells[1][1]->k, 7.0);
    EXPECT_FALSE(copy.Cells[2][1]);

    ApplyTuneEdit(*tune);
    EXPECT_FALSE(tune->RecalcRequested) << "the buffer holds what the configuration holds";
    EXPECT_EQ(tune->HVN, 1);
    EXPECT_EQ(tune->HVOrder[1], second.Order);
    EXPECT_FALSE(tune->Cells[2][1]);
    prepare(*tune, 1); // the cell added by hand gets built
    EXPECT_EQ(tune->Kmodel[1][1], 7.0);
}

// A cell whose row moves up when an input before it is deleted keeps its
// own input's past: a gain edited afterwards scales what is on its way
// through it, not what another input did.
TEST_F(TuneEditTest, ACellWhoseRowMovesUpKeepsItsInputsPast)
{
    TVar& second = addVar(vrMV);
    second.optimizationdirect = 0;
    proc->VarSetAt(0).AddMember(2);
    tune->BindToVarSet(0);
    ASSERT_EQ(tune->HVN, 2);
    TETF& cell = addCell(*tune, 2, 1);
    cell.denum = "10 1";
    prepare(*tune, 1);
    tune->ResetOutputs();
    for (int n = 0; n < 40; ++n) {
        mv->ssvalue = n < 20 ? 5 : 0; // the input that goes
        second.ssvalue = n % 10 < 5 ? 1 : 3;
        tune->Calculate();
    }
    proc->DeleteVariable(0);
    ASSERT_EQ(tune->HVN, 1);
    prepare(*tune, 0); // the structure's change
    AddTuneEdit(*tune);
    const double was = tune->Cells[1][1]->PrevValue;
    ASSERT_NE(was, 0.0);
    GetTuneEditCopy(*tune).Cells[1][1]->k = 2;
    runtime().TuneEdits[0]->Changed = true;
    ApplyTuneEdit(*tune);
    EXPECT_NEAR(tune->Cells[1][1]->PrevValue, 2 * was, 1e-12);
}

} // namespace
} // namespace mivo::test
