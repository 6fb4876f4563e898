// Configurations: binding to a variable set, deleting variables, copying,
// resetting outputs, preparation (gains, input classes, correctors, loops)
// and the calculation in both control modes.
#include "core/var_fixture.h"

#include "calc/mcTune.h"
#include "calc/uExpr.h"
#include "core/mcError.h"

#include <cmath>
#include <memory>
#include <string>
#include <vector>

namespace mivo::test {
namespace {

class TuneTest : public VarModel {
protected:
    // The time step is put back to 1 before the base teardown, so a test that sets runtime().dt
    // (as the I-regulator test does with 2) leaves no other step behind it.
    void TearDown() override
    {
        runtime().dt = 1;
        VarModel::TearDown();
    }

    // Registers a ctTune component on the processor and casts it to TTune, forces it active and
    // binds it by the set's child index, so each test starts from the inputs and outputs that
    // binding derives.
    TTune& addTune(const TVarSet& set)
    {
        auto& t = static_cast<TTune&>(*proc->AddRegisteredComponent(ctTune));
        t.ForceActive();
        t.BindToVarSet(proc->ChildIndex(set));
        return t;
    }
    // Cell (i, j) of the kind, bound to the variables of its row and column.
    TETF& addCell(TTune& t, std::int32_t i, std::int32_t j, std::int32_t kind, std::uint8_t ctrl = 1)
    {
        // Ctrl 1 marks the cell as used in control; the tests pass 2 for a cell that is present
        // but not used in control. The cell copies the row's input order and the column's output
        // order, and a test may then point inputOrder at another row.
        t.CreateCell(i, j);
        t.Ctrl[i][j] = ctrl;
        TETF& c = *t.Cells[i][j];
        c.ETFtyp = kind;
        c.inputOrder = t.HVOrder[i];
        c.OutputOrder = t.VVOrder[j];
        return c;
    }
    // Prepare runs with etfInitMode at 1 and the flag is set back to 0 at once, so later Calculate
    // calls do not run in that mode.
    void prepareInit(TTune& t)
    {
        runtime().etfInitMode = 1;
        t.Prepare();
        runtime().etfInitMode = 0;
    }
    // Direction 0 keeps the variable out of set-point handling; the I-regulator tests set
    // optimizationdirect to 4 on the CV they want held at its set point.
    TVar& quietVar(TVarRole role)
    {
        TVar& v = addVar(role);
        v.optimizationdirect = 0;
        return v;
    }
    // Rows and columns are 1-based; HVID and VVID hold processor indices, so these return the
    // variable behind row i or column j.
    TVar& var(const TTune& t, std::int32_t i) const { return proc->VarAt(t.HVID[i]); }
    TVar& outVar(const TTune& t, std::int32_t j) const { return proc->VarAt(t.VVID[j]); }
};

// Ten variables: the CV at index 5 is made vioCalc and index 9 is a POV, so only the CVs at 0, 4
// and 8 become outputs, and the inputs list the MVs in set order before the DVs.
TEST_F(TuneTest, BindsMVsThenDVsToBasicCVs)
{
    for (TVarRole r : {vrCV, vrMV, vrDV, vrMV, vrCV, vrCV, vrMV, vrDV, vrCV, vrPOV})
        addVar(r);
    proc->VarAt(5).io = vioCalc;
    TVarSet& set = addSet({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    TTune& t = addTune(set);
    EXPECT_EQ(t.AssociatedVSOrder, set.Order);
    EXPECT_EQ(t.VarSet, &set);
    ASSERT_EQ(t.HVN, 5);
    EXPECT_EQ(t.MVN, 3);
    EXPECT_EQ(t.DVN, 2);
    ASSERT_EQ(t.VVN, 3);
    EXPECT_EQ(t.CVN, 3);
    // Expected processor indices of rows 1 to 5: the MVs 1, 3 and 6, then the DVs 2 and 7.
    const std::int32_t inputs[] = {1, 3, 6, 2, 7};
    for (std::int32_t i = 1; i <= 5; ++i) {
        EXPECT_EQ(t.HVID[i], inputs[i - 1]) << i;
        EXPECT_EQ(t.HVOrder[i], proc->VarAt(inputs[i - 1]).Order) << i;
        // Each bound input gets a transfer-function filter and a corrector whose numerator is "1"
        // and gain is 1, and record 6, past HVN, stays empty.
        ASSERT_TRUE(t.MVTF[i] && t.Correctors[i]) << i;
        EXPECT_EQ(t.MVTF[i]->ETFtyp, etfTF);
        EXPECT_EQ(t.Correctors[i]->num, "1");
        EXPECT_EQ(t.Correctors[i]->k, 1.0);
    }
    EXPECT_FALSE(t.MVTF[6]);
    const std::int32_t outputs[] = {0, 4, 8};
    for (std::int32_t j = 1; j <= 3; ++j)
        EXPECT_EQ(t.VVID[j], outputs[j - 1]) << j;

    // A smaller set: the records beyond the inputs go, the cells stay.
    addCell(t, 4, 2, etfLinear);
    // The set {0, 1} holds one CV and one MV, so HVN and VVN drop to 1 and the records past input
    // 1 are freed, while cell (4, 2) and its Ctrl flag outlive the smaller size.
    TVarSet& small = addSet({0, 1});
    t.BindToVarSet(proc->ChildIndex(small));
    EXPECT_EQ(t.HVN, 1);
    EXPECT_EQ(t.VVN, 1);
    EXPECT_TRUE(t.MVTF[1]);
    EXPECT_FALSE(t.MVTF[2]);
    EXPECT_FALSE(t.Correctors[5]);
    EXPECT_TRUE(t.Cells[4][2]);
    EXPECT_EQ(t.Ctrl[4][2], 1);

    // An index outside the list changes nothing.
    t.BindToVarSet(7);
    t.BindToVarSet(-1);
    // Neither 7 nor -1 is a child index here, so the binding to the small set remains.
    EXPECT_EQ(t.AssociatedVSOrder, small.Order);
}

TEST_F(TuneTest, DeletedInputTakesItsRowAndLeavesTheOthersWhole)
{
    for (int n = 0; n < 4; ++n)
        addVar(vrMV);
    addVar(vrCV);
    TTune& t = addTune(addSet({0, 1, 2, 3, 4}));
    // Row i carries i in the cell gain, 10 i in Kmodel, 100 i in T and 1000 i in the filter gain,
    // so each row can be traced after the shift.
    for (std::int32_t i = 1; i <= 4; ++i) {
        addCell(t, i, 1, etfLinear).k = i;
        t.Kmodel[i][1] = 10 * i;
        t.T[i] = 100 * i;
        t.MVTF[i]->k = 1000 * i; // a saved filter
    }
    // Row 3 is marked 2 so the test can see the Ctrl flag move up with its row to row 2.
    t.Ctrl[3][1] = 2;
    // The class lists are filled by hand so the deletion meets them in use; only the row data is
    // checked afterwards.
    t.MVI[1] = 1, t.MVI[2] = 2, t.MVI[3] = 4, t.MVN = 3;
    t.DVI[1] = 3, t.DVN = 1;
    proc->DeleteVariable(1); // input 2

    // Processor index 1 is row 2, so rows 3 and 4 move up to 2 and 3 and row 4 is cleared: no
    // cell, Ctrl 0, zero gain and T, and no filter or corrector.
    ASSERT_EQ(t.HVN, 3);
    // Gains of the remaining rows: 1 from row 1, then 3 and 4 from the rows that moved up.
    const double k[] = {1, 3, 4};
    for (std::int32_t i = 1; i <= 3; ++i) {
        ASSERT_TRUE(t.Cells[i][1]) << i;
        EXPECT_EQ(t.Cells[i][1]->k, k[i - 1]);
        EXPECT_EQ(t.Kmodel[i][1], 10 * k[i - 1]);
        EXPECT_EQ(t.T[i], 100 * k[i - 1]);
        EXPECT_EQ(t.MVTF[i]->k, 1000 * k[i - 1]) << i;
    }
    EXPECT_EQ(t.Ctrl[2][1], 2);
    EXPECT_FALSE(t.Cells[4][1]);
    EXPECT_EQ(t.Ctrl[4][1], 0);
    EXPECT_EQ(t.Kmodel[4][1], 0.0);
    EXPECT_EQ(t.T[4], 0.0);
    EXPECT_FALSE(t.MVTF[4]);
    EXPECT_FALSE(t.Correctors[4]);
    EXPECT_EQ(t.HVID[2], 1); // the former third variable, now at index 1
    EXPECT_EQ(t.HVID[3], 2);
}

TEST_F(TuneTest, DeletedOutputTakesItsColumn)
{
    addVar(vrMV);
    for (int n = 0; n < 3; ++n)
        addVar(vrCV);
    TTune& t = addTune(addSet({0, 1, 2, 3}));
    for (std::int32_t j = 1; j <= 3; ++j) {
        addCell(t, 1, j, etfLinear).k = j;
        t.K0[j] = j;
        t.KK[j] = -j;
    }
    // DeleteOutput takes the 1-based column: removing column 1 moves the K0, KK, cell and order
    // data of columns 2 and 3 to 1 and 2 and clears column 3, so K0[1] becomes 2 and KK[2] becomes
    // -3.
    t.CVI[1] = 1, t.CVI[2] = 2, t.CVI[3] = 3, t.CVN = 3;
    t.DeleteOutput(1);
    ASSERT_EQ(t.VVN, 2);
    EXPECT_EQ(t.CVN, 2);
    EXPECT_EQ(t.K0[1], 2.0);
    EXPECT_EQ(t.KK[2], -3.0);
    EXPECT_EQ(t.K0[3], 0.0);
    EXPECT_EQ(t.KK[3], 0.0);
    EXPECT_EQ(t.Cells[1][1]->k, 2.0);
    EXPECT_EQ(t.Cells[1][2]->k, 3.0);
    EXPECT_FALSE(t.Cells[1][3]);
    EXPECT_EQ(t.Ctrl[1][3], 0);
    EXPECT_EQ(t.VVOrder[1], proc->VarAt(2).Order);
}

TEST_F(TuneTest, DeletedVariableEndsItsLoops)
{
    // A TTune built straight on the processor and owned by the test, never bound, so only its loop
    // table matters.
    auto owned = std::make_unique<TTune>(proc);
    TTune& t = *owned;
    const std::int32_t orders[][2] = {{10, 20}, {11, 21}, {12, 22}};
    for (std::int32_t n = 1; n <= 3; ++n) {
        t.ControlLoops[n].CVOrder = orders[n - 1][0];
        t.ControlLoops[n].MVOrder = orders[n - 1][1];
    }
    t.LoopCount = 3;
    // Loops whose CV or MV order matches are removed and the rest close up: order 21 is loop 2's
    // MV, order 10 is loop 1's CV, leaving only the loop with orders 12 and 22.
    t.DeleteVariable(21);
    ASSERT_EQ(t.LoopCount, 2);
    EXPECT_EQ(t.ControlLoops[1].CVOrder, 10);
    EXPECT_EQ(t.ControlLoops[2].CVOrder, 12);
    t.DeleteVariable(10);
    ASSERT_EQ(t.LoopCount, 1);
    EXPECT_EQ(t.ControlLoops[1].MVOrder, 22);
}

TEST_F(TuneTest, AssignMakesADeepCopy)
{
    addVar(vrMV);
    addVar(vrCV);
    TTune& source = addTune(addSet({0, 1}));
    source.SetName("Модель");
    TETF& c = addCell(source, 1, 1, etfTF);
    c.denum = "10 1";
    c.Expr->Source = "X";
    source.K0[1] = 0.3;
    source.IRegulatorOn = true;
    source.ControlLoops[1].Kind = 3;
    source.ControlLoops[1].E1 = 5;
    source.LoopCount = 1;
    // The source drops its filter and corrector for input 1, so the copy must lack them too, even
    // though the target made its own at construction below.
    source.FreeInputRecords(1);

    auto owned = std::make_unique<TTune>(proc);
    TTune& target = *owned;
    target.CreateInputRecords(1);
    // Set on the target before Assign so the test can see the flag still true afterwards.
    target.RecalcRequested = true;
    // The target's loop error differs from the source's 5, to show that Assign brings over the
    // loop kind but leaves E1 as the target had it.
    target.ControlLoops[1].E1 = -1;
    target.Assign(source);
    EXPECT_EQ(target.Name, "Модель");
    EXPECT_EQ(target.Order, source.Order);
    EXPECT_TRUE(target.RecalcRequested);
    EXPECT_FALSE(target.MVTF[1]);
    EXPECT_FALSE(target.Correctors[1]);
    ASSERT_TRUE(target.Cells[1][1]);
    // The copied cell is a separate object with equal contents, and the edit to the source cell
    // below does not reach it.
    EXPECT_NE(target.Cells[1][1].get(), source.Cells[1][1].get());
    EXPECT_EQ(target.Cells[1][1]->denum, "10 1");
    EXPECT_EQ(target.Cells[1][1]->Expr->Source, "X");
    EXPECT_EQ(target.Ctrl[1][1], 1);
    EXPECT_EQ(target.K0[1], 0.3);
    EXPECT_TRUE(target.IRegulatorOn);
    EXPECT_EQ(target.HVN, 1);
    EXPECT_EQ(target.VarSet, source.VarSet);
    EXPECT_EQ(target.ControlLoops[1].Kind, 3);
    EXPECT_EQ(target.ControlLoops[1].E1, -1.0);
    source.Cells[1][1]->denum = "1";
    EXPECT_EQ(target.Cells[1][1]->denum, "10 1");
}

TEST_F(TuneTest, ResetOutputsPutsPredictionsBack)
{
    quietVar(vrMV);
    quietVar(vrCV);
    quietVar(vrCV);
    TTune& t = addTune(addSet({0, 1, 2}));
    // Output 1 is fed by an integrating cell and output 2 by a cell whose initial value "4" is
    // seen as Value 4 after preparation.
    addCell(t, 1, 1, etfTF).denum = "1 0"; // integrating
    addCell(t, 1, 2, etfTF).initial = "4";
    prepareInit(t);
    ASSERT_EQ(t.Cells[1][1]->IntegratorCount(), 1);
    EXPECT_EQ(t.Cells[1][2]->Value, 4.0);
    proc->initinnotozero = false;
    for (std::int32_t j = 1; j <= 2; ++j) {
        TVar& v = outVar(t, j);
        v.SetInnovation(5);
        v.calcvalue = 10;
        v.corrvalue = 99;
        v.ssvalue = 99;
    }
    // With initinnotozero false, the integrating output 1 has its innovation zeroed and its
    // corrected value left at 99; output 2 keeps innovation 5 and gets corrected and steady values
    // of 15, the calculated 10 plus 5, and its cell's Value and Y1 go back to 0.
    t.ResetOutputs();
    EXPECT_EQ(outVar(t, 1).innovation, 0.0);
    EXPECT_EQ(outVar(t, 1).corrvalue, 99.0);
    EXPECT_EQ(outVar(t, 2).innovation, 5.0);
    EXPECT_EQ(outVar(t, 2).corrvalue, 15.0);
    EXPECT_EQ(outVar(t, 2).ssvalue, 15.0);
    EXPECT_EQ(t.Cells[1][2]->Value, 0.0);
    EXPECT_EQ(t.Cells[1][2]->Block.Y1, 0.0);
    proc->initinnotozero = true;
    // With initinnotozero true the innovation of output 2 is zeroed too, and the corrected value
    // equals the calculated 10.
    t.ResetOutputs();
    EXPECT_EQ(outVar(t, 2).innovation, 0.0);
    EXPECT_EQ(outVar(t, 2).corrvalue, 10.0);
}

TEST_F(TuneTest, GainsAndInputClasses)
{
    for (int n = 0; n < 3; ++n)
        quietVar(vrMV);
    quietVar(vrCV);
    TVar& second = quietVar(vrCV);
    TTune& t = addTune(addSet({0, 1, 2, 3, 4}));
    // The role changes after binding, so column 2 stays bound but is not counted among the CVs:
    // CVN 1 with CVI[1] = 1.
    second.role = vrPOV; // an output that is no longer a CV
    addCell(t, 1, 1, etfLinear).k = 2;
    addCell(t, 2, 1, etfLinear, 2).k = 3; // present, not used in control
    addCell(t, 3, 1, etfLinear).k = 4;
    addCell(t, 3, 2, etfEqual);
    var(t, 3).ForceInactive();
    // Expected after preparation: row 2, whose only cell is marked 2, is classed as a DV but keeps
    // its gain 3; the inactive row 3 stays an MV with gain 0; linear and equal cells leave
    // NonlinearCells false.
    prepareInit(t);
    EXPECT_EQ(t.Kmodel[1][1], 2.0);
    EXPECT_EQ(t.Kmodel[2][1], 3.0);
    EXPECT_EQ(t.Kmodel[3][1], 0.0);
    ASSERT_EQ(t.MVN, 2);
    EXPECT_EQ(t.MVI[1], 1);
    EXPECT_EQ(t.MVI[2], 3);
    ASSERT_EQ(t.DVN, 1);
    EXPECT_EQ(t.DVI[1], 2);
    ASSERT_EQ(t.CVN, 1);
    EXPECT_EQ(t.CVI[1], 1);
    EXPECT_FALSE(t.NonlinearCells);

    // CalcGains reads the cell gain again, so the new 5 reaches Kmodel without a full Prepare.
    t.Cells[1][1]->k = 5;
    t.CalcGains();
    EXPECT_EQ(t.Kmodel[1][1], 5.0);

    // Switched off, an MV loses its gain so that nothing moves it; any other
    // input keeps it: it stands at its held reading, which the optimiser's
    // model counts as the cells do.
    var(t, 1).ForceInactive();
    // Row 2 now has the DV role, so switching it off keeps its gain 3 while the switched-off MV of
    // row 1 drops to 0.
    var(t, 2).role = vrDV;
    var(t, 2).ForceInactive();
    t.RefreshGains();
    EXPECT_EQ(t.Kmodel[1][1], 0.0);
    EXPECT_EQ(t.Kmodel[2][1], 3.0);
}

TEST_F(TuneTest, IRegulatorForSetPointCVs)
{
    TVar& mv = quietVar(vrMV);
    TVar& cv = quietVar(vrCV);
    // MV span 100 and CV span 50: with K0 0.2 the loop gain is 0.2 × 100 / 50 = 0.4, and dt 2
    // halves it to 0.2.
    mv.limitmin = 0, mv.limitmax = 100;
    cv.limitmin = 10, cv.limitmax = 60;
    cv.optimizationdirect = 4;
    TTune& t = addTune(addSet({0, 1}));
    addCell(t, 1, 1, etfLinear);
    t.K0[1] = 0.2;
    runtime().dt = 2;
    prepareInit(t);
    EXPECT_EQ(t.LoopCount, 0); // regulators are off
    t.IRegulatorOn = true;
    prepareInit(t);
    ASSERT_EQ(t.LoopCount, 1);
    const TControlLoop& l = t.ControlLoops[1];
    EXPECT_EQ(l.Kind, 1);
    EXPECT_DOUBLE_EQ(l.K1, 0.4 / 2); // divided by the time step
    // MVIndex holds the processor index of the MV, which is 0 here.
    EXPECT_EQ(l.MVIndex, 0);
    EXPECT_EQ(l.CVOrder, cv.Order);
    // With a zero CV span the same gain becomes 0.2 × 100 / 1 / 2 = 10.
    cv.limitmax = cv.limitmin; // zero span counts as 1
    prepareInit(t);
    EXPECT_DOUBLE_EQ(t.ControlLoops[1].K1, 0.2 * 100 / 2);
    // A K0 this small yields no loop at all.
    t.K0[1] = 1e-7;
    prepareInit(t);
    EXPECT_EQ(t.LoopCount, 0);
}

TEST_F(TuneTest, IRegulatorPullsAgainstTheCellsGainAndSaysOnceWhenItSharesACV)
{
    // Two MVs in control of one set-point CV, through gains of either sign.
    std::vector<std::string> lines;
    // The log callback collects each line so the test can count the messages about the shared CV.
    runtime().addLog = [&lines](const std::string& line) { lines.push_back(line); };
    quietVar(vrMV);
    quietVar(vrMV);
    TVar& cv = quietVar(vrCV);
    cv.SetName("LI101");
    cv.optimizationdirect = 4;
    TTune& t = addTune(addSet({0, 1, 2}));
    addCell(t, 1, 1, etfLinear).k = -2;
    addCell(t, 2, 1, etfLinear).k = 3;
    t.IRegulatorOn = true;
    // K1 takes the size of K0 and the sign of the cell gain, whichever sign K0 has: -0.2 for gain
    // -2 and 0.2 for gain 3.
    for (double k0 : {0.2, -0.2}) {
        SCOPED_TRACE(k0);
        t.K0[1] = k0;
        prepareInit(t);
        ASSERT_EQ(t.LoopCount, 2);
        EXPECT_DOUBLE_EQ(t.ControlLoops[1].K1, -0.2);
        EXPECT_DOUBLE_EQ(t.ControlLoops[2].K1, 0.2);
    }
    // One message over both preparations, and it names the CV.
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("LI101"), std::string::npos) << lines[0];
    // Preparing once with the I-regulator off lets the next switch-on report the shared CV again.
    t.IRegulatorOn = false;
    prepareInit(t);
    t.IRegulatorOn = true;
    prepareInit(t);
    EXPECT_EQ(lines.size(), 2u) << "said again once switched on again";
}

TEST_F(TuneTest, IntegratingInputsArePairedSinglesFirst)
{
    quietVar(vrMV);
    quietVar(vrMV);
    quietVar(vrCV);
    quietVar(vrCV);
    TTune& t = addTune(addSet({0, 1, 2, 3}));
    for (auto [i, j] : {std::pair{1, 1}, std::pair{1, 2}, std::pair{2, 2}})
        addCell(t, i, j, etfTF).denum = "1 0";
    t.Cells[1][1]->k = 4;
    t.K0[1] = 0.5;
    prepareInit(t);
    ASSERT_EQ(t.LoopCount, 2);
    // The input with a single integrating output is paired first (input 2 with output 2), and
    // input 1 then gets the output that remains, output 1; both loops have kind 3.
    EXPECT_EQ(t.ControlLoops[1].MVIndex, t.HVID[2]);
    EXPECT_EQ(t.ControlLoops[1].CVIndex, t.VVID[2]);
    EXPECT_EQ(t.ControlLoops[2].MVIndex, t.HVID[1]);
    EXPECT_EQ(t.ControlLoops[2].CVIndex, t.VVID[1]);
    for (std::int32_t n = 1; n <= 2; ++n)
        EXPECT_EQ(t.ControlLoops[n].Kind, 3);
    // c = K0 = 0.5, g = 4: K1 = 0.5 c / g, K2 = c / g; Q0 = K1 + K2 at dt 1.
    EXPECT_DOUBLE_EQ(t.ControlLoops[2].K1, 0.0625);
    // With c 0.5 and g 4, K1 = 0.25 / 4 = 0.0625 and K2 = 0.5 / 4 = 0.125.
    EXPECT_DOUBLE_EQ(t.ControlLoops[2].Q0, 0.0625 + 0.125);
    // Loop 1: c = 1 (K0 of output 2 is 0), g = 1.
    EXPECT_DOUBLE_EQ(t.ControlLoops[1].Q0, 1.5);
}

TEST_F(TuneTest, AnIntegratingSetPointCVKeepsItsPILoopAloneAndSaysSoOnce)
{
    // A level held at its set point with the I-regulator on: its flow gets
    // the level's PI loop and no I-regulator beside it.
    std::vector<std::string> lines;
    runtime().addLog = [&lines](const std::string& line) { lines.push_back(line); };
    TVar& mv = quietVar(vrMV);
    mv.SetName("FC101");
    TVar& cv = quietVar(vrCV);
    cv.SetName("LI101");
    cv.optimizationdirect = 4;
    TTune& t = addTune(addSet({0, 1}));
    addCell(t, 1, 1, etfTF).denum = "1 0";
    t.IRegulatorOn = true;
    t.K0[1] = 0.5;
    // Two preparations give the same single PI loop and one message naming both the CV and the MV.
    for (int pass = 0; pass < 2; ++pass) {
        prepareInit(t);
        ASSERT_EQ(t.LoopCount, 1);
        EXPECT_EQ(t.ControlLoops[1].Kind, 3);
    }
    ASSERT_EQ(lines.size(), 1u) << "said once";
    EXPECT_NE(lines[0].find("LI101"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("FC101"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("оставлен ПИ-регулятор"), std::string::npos) << lines[0];
    // With the I-regulator off the level's PI loop remains, so LoopCount stays 1.
    t.IRegulatorOn = false;
    prepareInit(t);
    EXPECT_EQ(t.LoopCount, 1);
    t.IRegulatorOn = true;
    prepareInit(t);
    EXPECT_EQ(lines.size(), 2u) << "said again once switched on again";
}

TEST_F(TuneTest, CorrectorsFollowTheLastSecondOrderCellOfTheRow)
{
    quietVar(vrMV);
    quietVar(vrCV);
    quietVar(vrCV);
    TTune& t = addTune(addSet({0, 1, 2}));
    addCell(t, 1, 1, etfLinear);
    // Row 1 has a linear cell in column 1 and a second-order cell "2 3 1" in column 2; the
    // corrector follows the second-order cell and its settling is stored under column 2.
    addCell(t, 1, 2, etfTF).denum = "2 3 1";
    struct Case {
        double kk;
        const char* num;
        const char* denum;
        double settling;
    };
    // Each settling time is three times the corrector denominator's time constant: 3 × 3.5 = 10.5,
    // 3 × 2.1 = 6.3, and 0 when KK is 0.
    const Case cases[] = {
        {1, "2.5 1", "3.5 1", 10.5},
        {0, "0 1", "0 1", 0},
        {-2, "2.5 1", "2.1 1", 6.3}, // T1 + KK (0.1 T1 - 0.05)
    };
    for (const Case& c : cases) {
        t.KK[2] = c.kk;
        prepareInit(t);
        EXPECT_EQ(t.Correctors[1]->num, c.num) << c.kk;
        EXPECT_EQ(t.Correctors[1]->denum, c.denum) << c.kk;
        EXPECT_NEAR(t.CorrectorSettling[2], c.settling, 1e-12) << c.kk;
    }
}

TEST_F(TuneTest, MoveLimitsOfTheMVs)
{
    TVar& mv = quietVar(vrMV);
    quietVar(vrCV);
    TTune& t = addTune(addSet({0, 1}));
    addCell(t, 1, 1, etfLinear);
    prepareInit(t);
    struct Case {
        bool movecontrol;
        double target, expected;
    };
    // From 10 with up 2, down 3 and minimum move 0.5: 13 is cut to 12, 10.3 is a move under 0.5
    // and stays at 10, and 6 is cut to 7; without move control 13 passes and 40 is clamped to
    // controlmax 30.
    const Case cases[] = {{true, 13, 12}, {true, 10.3, 10}, {true, 6, 7}, {false, 13, 13}, {false, 40, 30}};
    for (const Case& c : cases) {
        mv.movecontrol = c.movecontrol;
        mv.OldCalcValue = 10;
        mv.maxmoveup = 2;
        mv.maxmovedown = 3;
        mv.minmove = 0.5;
        mv.controlmin = -30;
        mv.controlmax = 30;
        mv.ssvalue = c.target;
        // StepInputs writes the limited value to both calcvalue and corrvalue.
        t.StepInputs();
        EXPECT_DOUBLE_EQ(mv.calcvalue, c.expected) << c.target;
        EXPECT_DOUBLE_EQ(mv.corrvalue, c.expected) << c.target;
    }
}

TEST_F(TuneTest, PreparedSteadyPassMatchesTheMatrix)
{
    // Names U0 to U4 are the processor names of rows 1 to 5, which the expressions below read.
    for (int n = 0; n < 5; ++n)
        quietVar(vrMV).SetName("U" + std::to_string(n));
    for (int n = 0; n < 3; ++n)
        quietVar(vrCV);
    TTune& t = addTune(addSet({0, 1, 2, 3, 4, 5, 6, 7}));
    addCell(t, 1, 1, etfLinear).k = 1.5;
    addCell(t, 2, 1, etfTF).denum = "4 2";
    addCell(t, 3, 1, etfEqual, 2);
    addCell(t, 4, 1, etfFunction).Expr->Source = "U3*U3 - U0";
    TETF& kf = addCell(t, 5, 2, etfTF);
    kf.KFunction = true;
    kf.Expr->Source = "U4 + 2";
    addCell(t, 1, 2, etfTF).denum = "1 0"; // integrating
    addCell(t, 2, 3, etfLinear).inputOrder = t.HVOrder[3]; // reads another input
    addCell(t, 3, 3, etfTF).denum = "-1 1";                // left out
    addCell(t, 5, 3, etfEqual);
    prepareInit(t);
    // Row 3 is switched off by request and row 5 by force, so the pass must treat inputs that are
    // off.
    var(t, 3).SetReqMode(cmInactive);
    var(t, 5).ForceInactive();
    // Input i has initvalue i and steady value 2.5 i - 1, for example 1.5, 4 and 9 for rows 1, 2
    // and 4; its held reading is one more.
    for (std::int32_t i = 1; i <= 5; ++i) {
        var(t, i).initvalue = i;
        var(t, i).ssvalue = 2.5 * i - 1;
        var(t, i).corrvalue = var(t, i).ssvalue;
        var(t, i).HeldValue = var(t, i).ssvalue + 1;
    }
    // Each mode computes once with the prepared terms, then again after ResolveIndices drops them;
    // the two results must agree exactly, and preparing again gives the next mode prepared terms.
    for (std::uint8_t mode : {0, 1}) {
        proc->controlmode = mode;
        t.CalcSteadyState();
        std::vector<double> planned;
        for (std::int32_t j = 1; j <= 3; ++j)
            planned.push_back(outVar(t, j).ssvalue);
        if (mode == 0) { // 1.5 * 0.5 + 0.5 * 2 + 4.5 (off, at its held reading) + (9 * 9 - 1.5)
            EXPECT_DOUBLE_EQ(planned[0], 85.75);
        }
        t.ResolveIndices(); // drops the prepared terms
        t.CalcSteadyState();
        for (std::int32_t j = 1; j <= 3; ++j)
            EXPECT_EQ(outVar(t, j).ssvalue, planned[j - 1]) << "output " << j;
        prepareInit(t);
    }
}

TEST_F(TuneTest, SteadyPassOfPlainCellsCountsEverySweepOnce)
{
    for (int n = 0; n < 3; ++n)
        quietVar(vrMV);
    for (int n = 0; n < 2; ++n)
        quietVar(vrCV);
    TTune& t = addTune(addSet({0, 1, 2, 3, 4}));
    addCell(t, 1, 1, etfLinear).k = 1.5;
    addCell(t, 2, 1, etfTF).denum = "4 2";
    addCell(t, 3, 2, etfEqual);
    addCell(t, 1, 2, etfTF).denum = "1 0"; // integrating
    prepareInit(t);
    // Input i has initvalue i and steady value 4 i.
    for (std::int32_t i = 1; i <= 3; ++i) {
        var(t, i).initvalue = i;
        var(t, i).ssvalue = 4.0 * i;
    }
    // A control range of -1 to 1 puts both outputs out of range, so each sweep counts two.
    for (std::int32_t j = 1; j <= 2; ++j) { // both outputs beyond their control range
        TVar& cv = outVar(t, j);
        cv.limited = true;
        cv.controlmin = -1.0;
        cv.controlmax = 1.0;
    }
    proc->controlmode = 0;
    proc->ControlLimOut = 0;
    t.CalcSteadyState();
    const double first = outVar(t, 1).ssvalue;
    const double second = outVar(t, 2).ssvalue;
    const std::int32_t counted = proc->ControlLimOut;
    // Two outputs out in each of HVN + VVN = 5 sweeps gives 10.
    EXPECT_EQ(counted, 2 * (t.HVN + t.VVN));

    t.ResolveIndices(); // every sweep read from the matrix again
    proc->ControlLimOut = 0;
    t.CalcSteadyState();
    EXPECT_EQ(outVar(t, 1).ssvalue, first);
    EXPECT_EQ(outVar(t, 2).ssvalue, second);
    EXPECT_EQ(proc->ControlLimOut, counted);
}

TEST_F(TuneTest, SteadyPassWithExpressionsStopsAtAFixedPointWithTheSameCounts)
{
    // C1 = C2 + 1 and C2 = C3 + 1 read outputs of the sweep before, so the
    // values settle after three of the seven sweeps; C4 = 1 - C4 never does.
    for (int n = 0; n < 4; ++n)
        quietVar(vrMV).SetName("U" + std::to_string(n));
    for (int n = 1; n <= 4; ++n)
        quietVar(vrCV).SetName("C" + std::to_string(n));
    TTune& t = addTune(addSet({0, 1, 2, 3, 4, 5, 6, 7}));
    addCell(t, 1, 1, etfFunction).Expr->Source = "C2 + 1";
    addCell(t, 1, 2, etfFunction).Expr->Source = "C3 + 1";
    addCell(t, 1, 3, etfLinear).k = 3;
    addCell(t, 1, 4, etfFunction).Expr->Source = "1 - C4";
    // Built where every expression stands at 0: each steady response is the
    // expression's value.
    outVar(t, 2).corrvalue = outVar(t, 3).corrvalue = -1;
    // C4 at 1 makes 1 - C4 equal 0, just as C2 and C3 at -1 make their expressions 0.
    outVar(t, 4).corrvalue = 1;
    prepareInit(t);
    for (std::int32_t i = 1; i <= 4; ++i) {
        var(t, i).initvalue = 0;
        // Only input 1 moves, by 2, so C3 = 3 × 2 = 6, C2 = 6 + 1 = 7 and C1 = 7 + 1 = 8 once the
        // sweeps settle.
        var(t, i).ssvalue = i == 1 ? 2 : 0;
    }
    for (std::int32_t j = 1; j <= 4; ++j) {
        TVar& cv = outVar(t, j);
        cv.initvalue = cv.ssvalue = cv.innovation = 0;
        cv.validll = -1e6;
        cv.validhl = 1e6;
        cv.limited = true;
        cv.controlmin = -1;
        cv.controlmax = 6.5;
    }
    // C1 at 8 and C2 at 7 exceed 6.5 while C3 at 6 does not; the narrower top of 0.5 puts C4 out
    // whenever it is 1.
    outVar(t, 4).controlmax = 0.5;
    proc->controlmode = 0;
    proc->ControlLimOut = 0;
    t.CalcSteadyState();
    ASSERT_EQ(t.HVN + t.VVN, 8);
    EXPECT_EQ(outVar(t, 1).ssvalue, 8);
    EXPECT_EQ(outVar(t, 2).ssvalue, 7);
    EXPECT_EQ(outVar(t, 3).ssvalue, 6);
    EXPECT_EQ(outVar(t, 4).ssvalue, 0) << "eight sweeps of 1 - C4 from 0";
    // Sweep by sweep C1, C2 out: 0+0, 0+1, 1+1 and then 2 for five more;
    // C4 is out (at 1) after every other sweep.
    EXPECT_EQ(proc->ControlLimOut, (0 + 1 + 2 + 2 * 5) + 4);

    // Without C4 the sweeps stop early and count the same.
    t.Ctrl[1][4] = 0;
    // The ResolveIndices call drops the prepared terms, so the sweep reads the matrix again with
    // the C4 cell's Ctrl flag at 0.
    t.ResolveIndices();
    for (std::int32_t j = 1; j <= 4; ++j)
        outVar(t, j).ssvalue = 0;
    proc->ControlLimOut = 0;
    t.CalcSteadyState();
    EXPECT_EQ(outVar(t, 1).ssvalue, 8);
    EXPECT_EQ(outVar(t, 2).ssvalue, 7);
    // The count is the earlier one less C4's 4: stopping early still counts the sweeps that would
    // have followed.
    EXPECT_EQ(proc->ControlLimOut, 0 + 1 + 2 + 2 * 5);
}

TEST_F(TuneTest, SteadyPassWithExpressionsOfTheInputsCountsEverySweep)
{
    // Expressions that read only inputs settle in one sweep; one that writes
    // an output's calculated value is swept until nothing changes. Either way
    // every sweep is counted.
    for (int n = 0; n < 2; ++n)
        quietVar(vrMV).SetName("U" + std::to_string(n));
    for (int n = 1; n <= 2; ++n)
        quietVar(vrCV).SetName("C" + std::to_string(n));
    TTune& t = addTune(addSet({0, 1, 2, 3}));
    addCell(t, 1, 1, etfFunction).Expr->Source = "U0*U0";
    TETF& second = addCell(t, 2, 2, etfFunction);
    second.Expr->Source = "U1 + 1";
    // Input 1's corrected value 0 puts U0*U0 at 0, and input 2's -1 puts U1 + 1 at 0, so the
    // steady outputs equal the expressions' values.
    var(t, 1).corrvalue = 0;
    var(t, 2).corrvalue = -1; // built where both expressions stand at 0
    prepareInit(t);
    for (const char* source : {"U1 + 1", "C1 = U1 + 1"}) {
        second.Expr->Source = source;
        // Prepare ran before the source changed, so the new text is compiled here.
        second.Expr->Recompile();
        for (std::int32_t i = 1; i <= 2; ++i) {
            var(t, i).initvalue = 0;
            // U0 = 2 and U1 = 4, giving C1 = 4 and C2 = 5, both above controlmax 1 in every sweep.
            var(t, i).ssvalue = 2 * i;
        }
        for (std::int32_t j = 1; j <= 2; ++j) {
            TVar& cv = outVar(t, j);
            cv.initvalue = cv.ssvalue = cv.innovation = cv.calcvalue = 0;
            cv.validll = -1e6;
            cv.validhl = 1e6;
            cv.limited = true;
            cv.controlmin = -1;
            cv.controlmax = 1;
        }
        proc->controlmode = 0;
        proc->ControlLimOut = 0;
        t.CalcSteadyState();
        EXPECT_EQ(outVar(t, 1).ssvalue, 4) << source;
        EXPECT_EQ(outVar(t, 2).ssvalue, 5) << source;
        EXPECT_EQ(proc->ControlLimOut, 2 * (t.HVN + t.VVN)) << source;
    }
    // The assigning form wrote 5 into C1's calculated value, while C1's steady value stays at 4.
    EXPECT_EQ(outVar(t, 1).calcvalue, 5);
    EXPECT_EQ(outVar(t, 1).corrvalue, 5) << "the written value reaches the output from the second sweep on";
}

class TuneRunTest : public TuneTest {
protected:
    // One MV and one CV joined by a transfer-function cell with gain 2, denominator "10 1" and a
    // delay of 3 cycles; the CV starts at 50, both variables are reinitialised from their sources,
    // then the configuration is prepared and its outputs reset.
    void SetUp() override
    {
        TuneTest::SetUp();
        mv = &quietVar(vrMV);
        cv = &quietVar(vrCV);
        cv->calcvalue = 50; // taken as the initial value below
        tune = &addTune(addSet({0, 1}));
        TETF& c = addCell(*tune, 1, 1, etfTF);
        c.k = 2;
        c.denum = "10 1";
        c.timeDelay = 3;
        for (TVar* v : {mv, cv})
            v->ReinitFromSource();
        prepareInit(*tune);
        tune->ResetOutputs();
    }

    // CV after n cycles of a unit MV step: 2 (1 - (10/11)^(n - 3)) after the delay.
    static double predicted(int n) { return n <= 3 ? 50 : 50 + 2 * (1 - std::pow(10.0 / 11.0, n - 3)); }

    // Set in SetUp; the variables belong to the processor, and tune points at the registered
    // component.
    TVar* mv = nullptr;
    TVar* cv = nullptr;
    TTune* tune = nullptr;
};

TEST_F(TuneRunTest, ManualStepReachesTheCVAfterItsDelay)
{
    mv->ssvalue = 1; // target
    for (int n = 1; n <= 12; ++n) {
        tune->Calculate();
        EXPECT_EQ(mv->calcvalue, 1.0);
        EXPECT_NEAR(cv->calcvalue, predicted(n), 1e-12) << "cycle " << n;
        EXPECT_NEAR(cv->corrvalue, predicted(n), 1e-12) << "cycle " << n;
        // The steady value 52 is the start 50 plus gain 2 times the step of 1.
        EXPECT_DOUBLE_EQ(cv->ssvalue, 52.0) << "cycle " << n;
    }
}

// Under a Standby processor an MV that waits only for the Active processor
// ("Включение") counts in the gains and the steady state, as it would under
// control; one that is switched off does not. The dynamic model acts out no
// move in either case.
TEST_F(TuneRunTest, AnMVWaitingForTheActiveProcessorCountsInTheSteadyStateOnly)
{
    proc->SetActMode(cmStandby);
    ASSERT_EQ(proc->ActMode, cmStandby);
    mv->ActMode = cmInactive;
    mv->ssvalue = 1; // target
    struct Case {
        TComponentMode request;
        std::uint8_t status;
        double gain, steady;
    };
    // Requested active with status 2, the MV waits for the Active processor and counts with gain 2
    // and steady 52; requested inactive with status 0 it counts with gain 0, steady 50. In both
    // cases the dynamic CV stays at 50.
    for (const Case& c : {Case{cmActive, 2, 2.0, 52.0}, Case{cmInactive, 0, 0.0, 50.0}}) {
        SCOPED_TRACE(int(c.request));
        mv->ReqMode = c.request;
        mv->SetStatus(c.status);
        EXPECT_EQ(mv->WaitsForActiveProc(), c.request == cmActive);
        tune->RefreshGains();
        EXPECT_EQ(tune->Kmodel[1][1], c.gain);
        for (int n = 1; n <= 6; ++n) {
            tune->Calculate();
            EXPECT_EQ(cv->calcvalue, 50.0) << "cycle " << n;
            EXPECT_DOUBLE_EQ(cv->ssvalue, c.steady) << "cycle " << n;
        }
    }
    // The Active processor's MV that its request keeps off counts nowhere.
    proc->ActMode = cmActive;
    mv->ReqMode = cmActive;
    mv->SetStatus(2);
    EXPECT_FALSE(mv->WaitsForActiveProc());
}

TEST_F(TuneRunTest, AutomaticModePreparesAgainWhenASteadyOutputLeavesItsRange)
{
    proc->controlmode = 1;
    mv->ssvalue = 1;
    // Kmodel is overwritten with 99 so the test can tell whether the calculation prepared the
    // gains again.
    tune->Kmodel[1][1] = 99;
    tune->Calculate();
    EXPECT_FALSE(tune->OutOfRange);
    EXPECT_EQ(tune->Kmodel[1][1], 99.0);
    // Out of range each cycle: prepared every time, the prediction runs on.
    cv->controlmax = 51;
    for (int n = 2; n <= 10; ++n) {
        tune->Kmodel[1][1] = 99;
        tune->Calculate();
        EXPECT_TRUE(tune->OutOfRange);
        EXPECT_EQ(tune->Kmodel[1][1], 2.0);
        EXPECT_NEAR(cv->calcvalue, predicted(n), 1e-12) << "cycle " << n;
    }
}

TEST_F(TuneRunTest, OtherControlModesCalculateNothing)
{
    // Control mode 2 is neither manual nor automatic, so the values set just before stay
    // untouched.
    proc->controlmode = 2;
    mv->ssvalue = 1;
    cv->ssvalue = 7;
    tune->Calculate();
    EXPECT_EQ(mv->calcvalue, 0.0);
    EXPECT_EQ(cv->calcvalue, 50.0);
    EXPECT_EQ(cv->ssvalue, 7.0);
}

TEST_F(TuneRunTest, UnresolvedInputContributesNothing)
{
    // Both the row's and the cell's input index are -1, so nothing is read for the input.
    tune->HVID[1] = -1;
    tune->Cells[1][1]->inputID = -1;
    cv->SetInnovation(0.5);
    mv->ssvalue = 1;
    EXPECT_NO_THROW(tune->Calculate());
    EXPECT_EQ(cv->calcvalue, 50.0);
    // The steady value 50.5 is the start 50 plus the innovation 0.5, with no input contribution.
    EXPECT_EQ(cv->ssvalue, 50.5);
}

TEST_F(TuneRunTest, ControlLoopHoldsTheSteadyOutputAtItsSetPoint)
{
    proc->controlmode = 1;
    // A freshly initialised loop on the only input and output; in automatic mode it holds the
    // steady CV at its set point 51.
    tune->ControlLoops[1].Init(proc);
    tune->ControlLoops[1].CVIndex = tune->VVID[1];
    tune->ControlLoops[1].MVIndex = tune->HVID[1];
    tune->LoopCount = 1;
    cv->sv = 51;
    tune->CalcSteadyState();
    EXPECT_EQ(cv->ssvalue, 51.0);
    // In manual mode the loop is not applied: 50 plus gain 2 times 2 gives 54.
    proc->controlmode = 0;
    mv->ssvalue = 2;
    tune->CalcSteadyState();
    EXPECT_EQ(cv->ssvalue, 54.0);
}

TEST_F(TuneRunTest, AFlowThatCannotMoveUnderALoopStaysWhereThePlantHoldsIt)
{
    // An I-regulator from the MV to the CV's set point 53, the CV at 50. A
    // flow free to move is moved by the loop; one switched off, or waiting
    // for a number, keeps its calculated and steady values where the plant
    // holds it, while the loop follows its error on.
    enum class Flow { Free, Off, NoNumber };
    for (const Flow f : {Flow::Free, Flow::Off, Flow::NoNumber}) {
        SCOPED_TRACE(int(f));
        // Each case rebuilds the fixture so the loop and the variables start from the same state.
        TearDown();
        SetUp();
        proc->controlmode = 1;
        cv->optimizationdirect = 4;
        cv->sv = 53;
        TControlLoop& loop = tune->ControlLoops[1];
        loop.Init(proc);
        loop.CVIndex = tune->VVID[1];
        loop.MVIndex = tune->HVID[1];
        loop.Kind = 1;
        loop.K1 = 0.3;
        loop.Prepare();
        tune->LoopCount = 1;
        mv->HasReadLink = true;
        mv->validll = -1e6;
        mv->validhl = 1e6;
        // The read link and its wide validity range let the table value 50 become the MV's plant
        // reading.
        mv->SetReadingByTable("ProcValue", "50");
        if (f == Flow::Off)
            mv->SetReqMode(cmInactive);
        for (int n = 1; n <= 5; ++n) {
            if (f == Flow::NoNumber)
                mv->SetNoNumberByTable("ProcValue");
            else
                mv->SetReadingByTable("ProcValue", "50");
            // Resetting the corrected CV each cycle keeps the loop error at 53 - 50 = 3.
            cv->corrvalue = 50;
            tune->Calculate();
            EXPECT_EQ(loop.E1, 3.0) << "cycle " << n;
            if (f == Flow::Free) {
                EXPECT_GT(mv->calcvalue, 50.5) << "cycle " << n;
                continue;
            }
            EXPECT_EQ(mv->calcvalue, 50.0) << "cycle " << n;
            EXPECT_EQ(mv->ssvalue, 50.0) << "cycle " << n;
        }
    }
}

TEST_F(TuneRunTest, CellThatCannotBeDiscretisedIsLoggedOnceAndLeftOut)
{
    std::vector<std::string> log;
    runtime().addLog = [&](const std::string& s) { log.push_back(s); };
    // The denominator "-1 1" cannot be discretised, so preparation logs the cell once by its
    // position "(1, 1)", even across the two preparations, and leaves it out.
    tune->Cells[1][1]->denum = "-1 1";
    prepareInit(*tune);
    tune->Prepare();
    ASSERT_EQ(log.size(), 1u);
    EXPECT_NE(log[0].find("(1, 1)"), std::string::npos);
    mv->ssvalue = 1;
    for (int n = 0; n < 5; ++n)
        tune->Calculate();
    EXPECT_EQ(cv->calcvalue, 50.0);
    EXPECT_EQ(cv->ssvalue, 50.0);
    // Left out, the cell gives no gain and moves neither the calculated nor the steady CV.
    EXPECT_EQ(tune->Kmodel[1][1], 0.0);
    // Mended, it is reported again when it breaks again.
    tune->Cells[1][1]->denum = "10 1";
    prepareInit(*tune);
    tune->Cells[1][1]->denum = "-1 1";
    prepareInit(*tune);
    EXPECT_EQ(log.size(), 2u);
}

// Without a set of its own processor the configuration binds nothing and
// is left out of the calculation, with a status that says why.
TEST_F(TuneRunTest, WithoutItsVariableSetItIsLeftOut)
{
    // An order that no variable set of the processor has, so Prepare sets tsNoOwnVarSet and clears
    // the bindings to -1.
    tune->AssociatedVSOrder = 12345;
    const double before = cv->calcvalue;
    EXPECT_NO_THROW(tune->Prepare());
    EXPECT_EQ(tune->Status, tsNoOwnVarSet);
    EXPECT_EQ(tune->HVID[1], -1);
    EXPECT_EQ(tune->VVID[1], -1);
    mv->ssvalue = 1;
    EXPECT_NO_THROW(tune->Calculate());
    EXPECT_EQ(cv->calcvalue, before);
}

} // namespace
} // namespace mivo::test
