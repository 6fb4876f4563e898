// Edit buffers of configurations: keys, apply and cancel, an applied edit
// that starts again only the cells it changes (or, with other cells, the
// whole configuration from its initial values), and buffers that follow
// deleted variables.
#include "core/var_fixture.h"

#include "calc/mcTune.h"
#include "calc/uTuneEdit.h"
#include "core/mcError.h"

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
    mv->ssvalue = 1;
    for (int n = 0; n < 5; ++n)
        tune->Calculate();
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

    // A changed cell starts again settled where its input stands; its
    // output's reference takes the step of the cell's response, so that its
    // model value stays, and stays while the input stays.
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
    EXPECT_DOUBLE_EQ(restarted.PrevValue, 3 * d);
    EXPECT_EQ(cv->calcvalue, calc);
    EXPECT_DOUBLE_EQ(cv->initvalue, reference - (3 * d - before));
    EXPECT_DOUBLE_EQ(tune->Kmodel[1][1], 3.0);
    tune->Calculate();
    EXPECT_NEAR(cv->calcvalue, calc, 1e-12);
    mv->ssvalue += 2; // on the new dynamics from here
    const double from = cv->calcvalue;
    tune->Calculate();
    EXPECT_NEAR(cv->calcvalue - from, 3 * (mv->ModelInput() - mv->initvalue - d) / 6.0, 1e-12);

    // Cancel puts the live model back into the buffer.
    copy.Cells[1][1]->denum = "7 1";
    copy.K0[1] = 3;
    CancelTuneEdit(*tune);
    EXPECT_EQ(copy.Cells[1][1]->denum, "5 1");
    EXPECT_EQ(copy.K0[1], 0.0);
    EXPECT_FALSE(tune->RecalcRequested);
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

} // namespace
} // namespace mivo::test
