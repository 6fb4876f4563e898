// Steady-state optimiser: problem build (directions, bounds, levels,
// subsystems), scoring, plan enumerations, the choice among candidates, the
// iterative method and whole automatic cycles.
#include "core/cycle_fixture.h"
#include "core/var_fixture.h"

#include "calc/mcSolven.h"
#include "calc/mcTune.h"
#include "core/mcEF.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

namespace mivo::test {
namespace {

using solven::SteadyState;
using solven::TSteadyState;

// Engineering, control and working limits of a variable all lo..hi.
TVar& withLimits(TVar& v, double lo, double hi)
{
    v.validll = -1e6;
    v.validhl = 1e6;
    v.limitmin = v.controll = v.controlmin = lo;
    v.limitmax = v.controlh = v.controlmax = hi;
    return v;
}

// A configuration over the set whose cell (i, j) is linear with gain k[i-1][j-1];
// a gain of 0 leaves the cell out; ctrl marks how the cells are used.
TTune& linearTune(TProc& proc, const TVarSet& set, const std::vector<std::vector<double>>& k, std::uint8_t ctrl = 1)
{
    auto& t = static_cast<TTune&>(*proc.AddRegisteredComponent(ctTune));
    t.ForceActive();
    t.BindToVarSet(proc.ChildIndex(set));
    for (std::int32_t i = 1; i <= t.HVN; ++i)
        for (std::int32_t j = 1; j <= t.VVN; ++j) {
            const double g = k[static_cast<std::size_t>(i - 1)][static_cast<std::size_t>(j - 1)];
            if (g == 0.0)
                continue;
            t.CreateCell(i, j);
            t.Ctrl[i][j] = ctrl;
            TETF& c = *t.Cells[i][j];
            c.ETFtyp = etfLinear;
            c.k = g;
            c.inputOrder = t.HVOrder[i];
            c.OutputOrder = t.VVOrder[j];
        }
    runtime().etfInitMode = 1;
    t.Prepare();
    runtime().etfInitMode = 0;
    return t;
}

class SolverTest : public VarModel {
protected:
    void TearDown() override
    {
        solven::SteadyState().PlanWork = solven::kPlanWork;
        VarModel::TearDown();
    }

    TVar& mv(double lo = 0, double hi = 100, std::int32_t priority = 1)
    {
        TVar& v = withLimits(addVar(vrMV), lo, hi);
        v.optimizationdirect = 0;
        v.priority = priority;
        return v;
    }
    TVar& cv(std::uint8_t kind, double lo = -100, double hi = 100, std::int32_t prioritycv = 1)
    {
        TVar& v = withLimits(addVar(vrCV), lo, hi);
        v.optimizationdirect = kind;
        v.prioritycv = prioritycv;
        return v;
    }
    TSteadyState& build()
    {
        TSteadyState& st = SteadyState();
        st.Proc = proc;
        st.BuildSteadyStateProblem();
        return st;
    }
    std::vector<std::string> candidateNames() const
    {
        std::vector<std::string> names;
        const TSteadyState& st = SteadyState();
        for (int k = 0; k <= st.LastCandidate; ++k)
            names.push_back(st.Candidates[static_cast<std::size_t>(k)].Name);
        return names;
    }
};

TEST(SolverWeights, PriorityWeightIsSixToTheLevelBelowWithoutOverflow)
{
    struct Case {
        std::int64_t p;
        std::int64_t weight;
    };
    const std::int64_t six24 = 4738381338321616896LL; // 6^24
    for (const Case& c : {Case{INT_MIN, 1}, Case{-5, 1}, Case{0, 1}, Case{1, 1}, Case{2, 6}, Case{10, 10077696},
                          Case{13, 2176782336LL}, Case{25, six24}, Case{INT_MAX, six24}}) {
        SCOPED_TRACE(c.p);
        EXPECT_EQ(solven::PriorityWeight(c.p), c.weight);
    }
}

TEST(SolverWeights, ViolationCodeOrdersLevelsStrictly)
{
    using Levels = std::array<int, solven::kLevels + 1>;
    auto code = [](std::initializer_list<std::pair<int, int>> perLevel, int cvs) {
        Levels l{};
        for (auto [level, count] : perLevel)
            l[static_cast<std::size_t>(level)] = count;
        return solven::ViolationCode(l, cvs);
    };
    // Three CVs, one violated at level 1 and one at level 2: base 3.
    EXPECT_EQ(code({{1, 1}, {2, 1}}, 3), 4);
    // Every CV of a lower level violated is still better than one above it:
    // CVs at levels 1, 1, 2 and at 1, 2, 2, 3.
    EXPECT_LT(code({{1, 2}}, 3), code({{2, 1}}, 3));
    EXPECT_LT(code({{1, 1}, {2, 2}}, 4), code({{3, 1}}, 4));
    EXPECT_EQ(code({}, 3), 0);
    // Too many CVs for nine digits saturates instead of wrapping.
    EXPECT_EQ(code({{10, 1}}, 1000), INT64_MAX);
    EXPECT_EQ(code({{10, 5}, {1, 1}}, 1000), INT64_MAX);
}

TEST_F(SolverTest, DirectionsFollowTheGainsIntoTheMVs)
{
    // MV0 -> CV2 (MIN, +1): MIN. MV1 -> CV2 (MIN, -1): MAX. MV1 also drives
    // CV3 (MAX, +3), which outweighs: MAX. MV0 -> CV3 (+3) outweighs CV2: MAX.
    struct Case {
        double g02, g03, g12, g13;
        int kind0, kind1;
    };
    for (const Case& c : {Case{1, 0, -1, 0, 1, 2}, Case{1, 0, 1, 0, 1, 1}, Case{1, 3, -1, 3, 2, 2},
                          Case{1, 0, 1, 3, 1, 2}}) {
        SCOPED_TRACE(c.g02 + 10 * c.g03 + 100 * c.g12 + 1000 * c.g13);
        resetRuntime();
        SetUp();
        mv();
        mv();
        cv(1);
        cv(2);
        linearTune(*proc, addSet({0, 1, 2, 3}), {{c.g02, c.g03}, {c.g12, c.g13}});
        TSteadyState& st = build();
        EXPECT_EQ(st.Kind[1], c.kind0);
        EXPECT_EQ(st.Kind[2], c.kind1);
        EXPECT_EQ(st.Kind[3], 1);
        EXPECT_EQ(st.Kind[4], 2);
        EXPECT_EQ(st.Free[1], 1);
        EXPECT_EQ(st.Free[3], 0);
        EXPECT_TRUE(st.Ready);
    }
}

TEST_F(SolverTest, SetpointKeepsItsKindAndATightBandAroundTheTarget)
{
    mv();
    TVar& y = cv(4, 0, 100);
    y.sv = 50;
    y.softdeltamin = 1;
    y.softdeltamax = 2.5;
    linearTune(*proc, addSet({0, 1}), {{2}});
    TSteadyState& st = build();
    EXPECT_EQ(st.Kind[2], 4);
    EXPECT_EQ(st.Kind[1], 0); // nothing pushes the MV either way
    EXPECT_DOUBLE_EQ(st.Target[2], 50);
    EXPECT_DOUBLE_EQ(st.Lo[2], 50 - 2e-5);
    EXPECT_DOUBLE_EQ(st.Hi[2], 50 + 2e-5);
    EXPECT_DOUBLE_EQ(st.CtlLo[2], 49);
    EXPECT_DOUBLE_EQ(st.CtlHi[2], 52.5);
    // The MV's working band lies 1e-5 inside its control range.
    EXPECT_DOUBLE_EQ(st.Lo[1], 1e-5);
    EXPECT_DOUBLE_EQ(st.Hi[1], 100 - 1e-5);
}

TEST_F(SolverTest, UnlimitedVariableIsUnboundedWithATinyScale)
{
    mv().limited = false;
    cv(1);
    linearTune(*proc, addSet({0, 1}), {{1}});
    TSteadyState& st = build();
    EXPECT_EQ(st.Lo[1], -1e20);
    EXPECT_EQ(st.Hi[1], 1e20);
    EXPECT_DOUBLE_EQ(st.Scale[1], 1e-20);
}

TEST_F(SolverTest, PrioritiesBecomeConsecutiveLevels)
{
    mv(0, 100, 3);
    mv(0, 100, 7);
    mv(0, 100, 7);
    cv(1, -100, 100, 11);
    linearTune(*proc, addSet({0, 1, 2, 3}), {{1}, {1}, {1}});
    TSteadyState& st = build();
    EXPECT_EQ(st.Priority[1], 1);
    EXPECT_EQ(st.Priority[2], 2);
    EXPECT_EQ(st.Priority[3], 2);
    EXPECT_EQ(st.Priority[4], 11); // outside 1..10: kept
    EXPECT_EQ(st.LevelCount, 2);
}

TEST_F(SolverTest, FixedRelationsOnlyLeaveNothingToSolve)
{
    TVar& u = mv();
    TVar& y = cv(1);
    u.ssvalue = 40;
    linearTune(*proc, addSet({0, 1}), {{1}}, 2);
    y.ssvalue = 7;
    TSteadyState& st = build();
    EXPECT_FALSE(st.Ready);
    SolveSteadyState(*proc);
    EXPECT_EQ(u.ssvalue, 40);
    EXPECT_EQ(y.ssvalue, 7);
}

TEST_F(SolverTest, SubsystemsAreTheConnectedManipulableRelations)
{
    // Variables: 0 MV, 1 CV, 2 alone, 3 MV, 4 CV; cells 0->1 and 3->4.
    mv();
    cv(1);
    addVar(vrPOV);
    mv();
    cv(1);
    linearTune(*proc, addSet({0, 1, 3, 4}), {{1, 0}, {0, 1}});
    TSteadyState& st = build();
    st.SplitSubsystems();
    EXPECT_EQ(st.GroupCount, 2);
    EXPECT_EQ(st.Group, (std::vector<int>{0, 1, 1, 0, 2, 2}));
    EXPECT_EQ(st.SubsystemSize(1), 2);
}

TEST_F(SolverTest, ModelCostSquaresTheSumAndFeasibilitySkipsPlansOff)
{
    mv();
    cv(1);
    cv(3, -1, 1);
    linearTune(*proc, addSet({0, 1, 2}), {{1, 1}});
    TSteadyState& st = build();
    st.SplitSubsystems();
    st.SelectSubsystem(1);
    st.BuildCandidateLists();
    ASSERT_EQ(st.CvCount, 2);
    st.Kind[3] = 3; // the MIN MV would make it MIN as well
    st.Work[1] = -3;
    st.Scale[2] = 1;
    st.CvMask[2] = 0;
    st.Lo[2] = -10;
    EXPECT_DOUBLE_EQ(st.ModelCost(), 9);
    EXPECT_TRUE(st.ModelFeasible(1)); // the LIM CV at -3 is off the plan
    st.CvMask[2] = 1;
    EXPECT_FALSE(st.ModelFeasible(1));
    EXPECT_EQ(st.Violated[3], 1);
}

TEST_F(SolverTest, PropagationKeepsAVariableThatIsNoOutputAtItsOwnValue)
{
    // The disturbance is in the model as an input only, with an innovation:
    // the sweeps leave it where it stands and carry it into the CV once.
    mv();
    TVar& d = withLimits(addVar(vrDV), -100, 100);
    TVar& y = cv(0);
    for (TVar* v : {&d, &y})
        v->initvalue = v->ssvalue = 0;
    TTune& t = linearTune(*proc, addSet({0, 1, 2}), {{1}, {2}});
    t.Ctrl[2][1] = 2; // a disturbance, not a move
    t.Prepare();
    proc->VarAt(0).initvalue = proc->VarAt(0).ssvalue = 50;
    d.initvalue = d.ssvalue = 10;
    d.innovation = 0.5;
    y.initvalue = y.ssvalue = 40;
    TSteadyState& st = build();
    ASSERT_EQ(st.Output[2], 0);
    ASSERT_EQ(st.Free[2], 0);
    ASSERT_EQ(st.InModel[2], 1);
    for (int pass = 1; pass <= 3; ++pass) {
        SCOPED_TRACE(pass);
        st.PropagateModel();
        EXPECT_DOUBLE_EQ(st.Work[2], 10);
        // 40 from the model's reference, 2 x the disturbance's innovation.
        EXPECT_DOUBLE_EQ(st.Work[3] + st.Offset[3], 41);
    }
}

TEST_F(SolverTest, ALinearFormulaSumsTheGainsOfARepeatedInput)
{
    // Y = 2*X + 3*X: X's gain into Y is 5.
    TVar& x = mv();
    TVar& yv = cv(0);
    x.SetName("X");
    yv.SetName("Y");
    auto& ef = static_cast<TEF&>(*proc->AddRegisteredComponent(ctEF));
    ef.ForceActive();
    ef.EFtyp = 1;
    ef.pvorder[1] = ef.pvorder[2] = x.Order;
    ef.k[1] = 2;
    ef.k[2] = 3;
    ef.pvnum = 2;
    ef.outputorder = yv.Order;
    ef.Prepare();
    TSteadyState& st = build();
    ASSERT_EQ(st.Output[2], 1);
    EXPECT_DOUBLE_EQ(st.gain(1, 2), 5);
    st.Work[1] = 4;
    st.PropagateModel();
    EXPECT_DOUBLE_EQ(st.Work[2] + st.Offset[2], 20);
}

TEST_F(SolverTest, EvaluationCountsMovesAndSetpointBand)
{
    TVar& u = mv(-1000, 1000);
    u.limitmin = 0;
    u.limitmax = 200;
    TVar& y = cv(4, 0, 100);
    y.sv = 50;
    y.softdeltamin = 1;
    y.softdeltamax = 2.5;
    linearTune(*proc, addSet({0, 1}), {{1}});
    TSteadyState& st = build();
    st.SplitSubsystems();
    st.SelectSubsystem(1);
    u.ssvalue = 10;
    st.LastCandidate = -1;
    st.RecordCandidate("a");
    EXPECT_EQ(st.Candidates[0].MovedCount, 0);
    struct Case {
        double u;
        bool feasible;
    };
    // The model is y = u.
    for (const Case& c : {Case{52.500005, true}, Case{48.999995, true}, Case{52.5001, false}, Case{48.9999, false}}) {
        SCOPED_TRACE(c.u);
        u.ssvalue = c.u;
        st.LastCandidate = 0;
        st.RecordCandidate("b");
        EXPECT_EQ(st.Feasible, c.feasible);
        EXPECT_EQ(st.Candidates[1].ViolationCount, c.feasible ? 0 : 1);
    }
    u.ssvalue = 12;
    st.LastCandidate = 0;
    st.RecordCandidate("c");
    EXPECT_DOUBLE_EQ(st.Candidates[1].MoveSquares, 1); // 2 of 200 is 1 percent
    EXPECT_EQ(st.Candidates[1].Moved[1], 1);
    // Only a span of exactly zero counts unscaled: 1e-7 of 5e-7 is 20 percent.
    u.limitmin = 10;
    u.limitmax = 10 + 5e-7;
    u.ssvalue = 10 + 1e-7;
    st.LastCandidate = 0;
    st.RecordCandidate("d");
    EXPECT_NEAR(st.Candidates[1].MoveSquares, 400, 1e-3);
}

TEST_F(SolverTest, MvPlansCountUpOverThePriorityOrder)
{
    mv(0, 100, 2);
    mv(0, 100, 1);
    mv(0, 100, 3);
    cv(3);
    linearTune(*proc, addSet({0, 1, 2, 3}), {{1}, {1}, {1}});
    TSteadyState& st = build();
    st.SplitSubsystems();
    st.SelectSubsystem(1);
    st.BuildCandidateLists();
    ASSERT_EQ(st.MvCount, 3);
    EXPECT_EQ(st.MvPlanCount, 7);
    // First plan: the candidate of the smallest priority alone.
    st.MvMask = {0, 0, 1, 0};
    const std::vector<std::vector<std::uint8_t>> plans = {
        {0, 1, 0, 0}, {0, 1, 1, 0}, {0, 0, 0, 1}, {0, 0, 1, 1}, {0, 1, 0, 1}, {0, 1, 1, 1}};
    for (const auto& plan : plans) {
        st.NextMvPlan();
        EXPECT_EQ(st.MvMask, plan);
    }
}

TEST_F(SolverTest, CvPlansGiveUpTheLowestLevelAndStopBeforeTheNext)
{
    mv();
    cv(3, -100, 100, 1);
    cv(3, -100, 100, 1);
    cv(3, -100, 100, 2);
    linearTune(*proc, addSet({0, 1, 2, 3}), {{1, 1, 1}});
    TSteadyState& st = build();
    st.SplitSubsystems();
    st.SelectSubsystem(1);
    st.BuildCandidateLists();
    ASSERT_EQ(st.CvCount, 3);
    const std::vector<std::vector<std::uint8_t>> plans = {{0, 0, 1, 1}, {0, 1, 0, 1}, {0, 0, 0, 1}};
    for (const auto& plan : plans) {
        st.NextCvPlan();
        EXPECT_EQ(st.CvMask, plan);
        EXPECT_FALSE(st.StopCvPlans);
    }
    st.NextCvPlan();
    EXPECT_EQ(st.CvMask, (std::vector<std::uint8_t>{0, 1, 1, 0}));
    EXPECT_TRUE(st.StopCvPlans);
}

TEST_F(SolverTest, ManyCandidatesBoundTheEnumerationAndLogOnce)
{
    std::vector<std::string> log;
    runtime().addLog = [&](const std::string& line) { log.push_back(line); };
    std::vector<std::int32_t> members;
    for (int k = 0; k < 35; ++k) {
        mv(0, 100, 1 + k % 3);
        members.push_back(k);
    }
    cv(3);
    members.push_back(35);
    auto& set = static_cast<TVarSet&>(*proc->AddRegisteredComponent(ctVarSet));
    for (std::int32_t i : members)
        set.AddMember(i);
    set.Prepare();
    set.ForceActive();
    linearTune(*proc, set, std::vector<std::vector<double>>(35, std::vector<double>{1}));
    TSteadyState& st = build();
    st.SplitSubsystems();
    st.SelectSubsystem(1);
    st.BuildCandidateLists();
    ASSERT_EQ(st.MvCount, 35);
    EXPECT_EQ(st.MvPlanCount, (1 << solven::kPlanBits) - 1);
    std::fill(st.MvMask.begin(), st.MvMask.end(), 0);
    for (int k = 0; k < 3; ++k)
        st.NextMvPlan();
    EXPECT_EQ(log.size(), 1u);
    // The enumerated candidates count up (3 = two on); those past the
    // enumeration's bits, the highest priorities, are on in every plan.
    int on = 0;
    for (int r = 1; r <= st.MvCount; ++r) {
        on += st.MvMask[static_cast<std::size_t>(r)];
        if (st.Priority[static_cast<std::size_t>(st.MvItems[static_cast<std::size_t>(r)])] == 3) {
            EXPECT_EQ(st.MvMask[static_cast<std::size_t>(r)], 1) << r;
        }
    }
    EXPECT_EQ(on, 2 + st.MvCount - solven::kPlanBits);
}

TEST_F(SolverTest, APlanSearchOverManyCandidatesStopsAtItsBoundAndSaysSoOnce)
{
    // MV plans: y_j = u_j + 0.1 u_(j+1) in bands of +-1 around where every u
    // is 60 (all start at 50), so no plan but the last (every MV) serves
    // every CV, and that one puts each CV at its band's middle. Past 30 MVs
    // only the first 20 of the order are enumerated; the last plan is still
    // every MV, and every CV is in [65, 67] (the last MV 66). CV plans: one
    // MV, y_j = u; the bands are [50, 60] but the last CV's in the plan order
    // [0, 10], so the plans serve no CVs they keep before that CV alone; the
    // enumeration's last plan serves the first CV alone.
    struct Case {
        const char* what;
        bool mvPlans;
        int count; // MVs or CVs
        bool cut;
        std::int64_t plans; // tried, uncut
        const char* candidate;
        double target; // the first MV in that candidate
        double last = 60; // of the MV plans: the middle of the last CV's band
    };
    const Case cases[] = {
        {"three MVs", true, 3, false, 7, "При разных планах MV", 60},
        {"twenty-four MVs", true, 24, true, 0, "При разных планах MV", 60},
        {"thirty-five MVs", true, 35, true, 0, "При разных планах MV", 60, 66},
        {"four CVs", false, 4, false, 8, "Попытки отключать CV с малыми приоритетами", 5},
        {"twenty CVs", false, 20, true, 0, "Попытки отключать CV с малыми приоритетами", 55},
    };
    TSteadyState& st = SteadyState();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        std::vector<std::string> log;
        // Past 30 candidates the bound of the enumeration is said once in
        // the process as well; only what is said of the cut counts here.
        runtime().addLog = [&](const std::string& line) {
            if (line.find("перебор ограничен") == std::string::npos)
                log.push_back(line);
        };
        TDateTime clock = 46000;
        runtime().now = [&] { return clock; };
        const int mvs = c.mvPlans ? c.count : 1;
        const int cvs = c.count;
        std::vector<std::vector<double>> gains(static_cast<std::size_t>(mvs), std::vector<double>(cvs, 0.0));
        for (int i = 0; i < mvs; ++i)
            for (int j = 0; j < cvs; ++j)
                gains[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] =
                    !c.mvPlans || i == j ? 1.0 : (i == j + 1 ? 0.1 : 0.0);
        auto& set = static_cast<TVarSet&>(*proc->AddRegisteredComponent(ctVarSet));
        for (int i = 0; i < mvs; ++i) {
            mv(-100, 200);
            set.AddMember(proc->GetVarCount() - 1);
        }
        TVar* last = nullptr;
        for (int j = 0; j < cvs; ++j) {
            const bool end = j + 1 == cvs;
            if (c.mvPlans)
                last = &cv(3, end ? c.last - 1 : 65, end ? c.last + 1 : 67);
            else
                last = &cv(3, end ? 0 : 50, end ? 10 : 60);
            set.AddMember(proc->GetVarCount() - 1);
        }
        set.Prepare();
        set.ForceActive();
        linearTune(*proc, set, gains);
        auto solve = [&](std::int64_t work, double start = 50, double lastStart = 50) {
            st.PlanWork = work;
            for (int i = 0; i < mvs; ++i) {
                TVar& u = proc->VarAt(i);
                u.ssvalue = u.calcvalue = u.corrvalue = i + 1 == mvs ? lastStart : start;
            }
            runtime().seedRandom(7);
            SolveSteadyState(*proc);
            std::vector<double> targets;
            for (const auto& v : proc->Vars)
                targets.push_back(v->ssvalue);
            return targets;
        };
        // A search that ends by itself: the MVs start where they serve every
        // CV, or the last CV's band takes in the others' middles.
        auto uncut = [&] {
            if (c.mvPlans) {
                solve(solven::kPlanWork, 60, c.last);
            } else {
                last->controlh = last->controlmax = last->limitmax = 60;
                solve(solven::kPlanWork);
                last->controlh = last->controlmax = last->limitmax = 10;
            }
            EXPECT_FALSE(st.PlansCut);
        };
        const std::vector<double> unbounded = c.cut ? std::vector<double>{} : solve(INT64_MAX);
        for (int run = 0; run < 3; ++run) {
            const std::vector<double> targets = solve(solven::kPlanWork);
            EXPECT_EQ(st.PlansCut, c.cut);
            if (c.cut) {
                EXPECT_LT(st.PlansTried, c.mvPlans ? st.MvPlanCount : st.CvPlanCount);
            } else {
                EXPECT_EQ(st.PlansTried, c.plans);
                EXPECT_EQ(targets, unbounded);
            }
            const std::vector<std::string> names = candidateNames();
            const auto at = std::find(names.begin(), names.end(), c.candidate);
            ASSERT_NE(at, names.end());
            const solven::TOneSolve& rec = st.Candidates[static_cast<std::size_t>(at - names.begin())];
            EXPECT_NEAR(rec.Values[1], c.target, 1e-6);
            // The best point of the MV plans tried: the last, every CV at its
            // middle; and so are the targets written.
            if (c.mvPlans) {
                EXPECT_EQ(rec.ViolationCount, 0);
                for (int j = 0; j < cvs; ++j) {
                    const TVar& y = proc->VarAt(mvs + j);
                    EXPECT_TRUE(y.ssvalue >= y.controlmin && y.ssvalue <= y.controlmax)
                        << "CV " << j + 1 << " at " << y.ssvalue;
                }
            }
        }
        if (!c.cut) {
            EXPECT_TRUE(log.empty()) << log.front();
            continue;
        }
        ASSERT_EQ(log.size(), 1u);
        const std::string said = proc->Name + ": перебор планов " + (c.mvPlans ? "MV" : "CV") +
                                 " прерван на пределе счёта: проверены первые " + std::to_string(st.PlansTried - 1) +
                                 " из " + std::to_string(c.mvPlans ? st.MvPlanCount : st.CvPlanCount) +
                                 " и последний";
        EXPECT_EQ(log[0], said);
        // Said again once a solve has ended uncut, but not within the hour:
        // solves that alternate would say it every few cycles.
        uncut();
        solve(solven::kPlanWork);
        EXPECT_EQ(log.size(), 1u);
        clock += 2.0 / 24;
        solve(solven::kPlanWork);
        EXPECT_EQ(log.size(), 1u) << "still cut";
        uncut();
        solve(solven::kPlanWork);
        ASSERT_EQ(log.size(), 2u);
        EXPECT_EQ(log[1], said);
    }
}

TEST_F(SolverTest, APreliminaryOfManyFlowsIsTheSolveOfThePlainNormalMatrixToTheLastDigit)
{
    // 12 flows and 13 CVs, every gain there: the normal matrix is summed
    // eight columns and then two at a time. Its solve must give what the
    // plain product (one sum at a time, in increasing CV order) gives.
    constexpr int kFlows = 12;
    constexpr int kCvs = 13;
    std::vector<std::vector<double>> k(kFlows, std::vector<double>(kCvs));
    for (int r = 0; r < kFlows; ++r) {
        mv(-1e6, 1e6);
        for (int j = 0; j < kCvs; ++j)
            k[static_cast<std::size_t>(r)][static_cast<std::size_t>(j)] =
                0.1 + std::fabs(std::sin(1.7 * r + 0.37 * j * j + 0.1));
    }
    for (int j = 0; j < kCvs; ++j) {
        TVar& y = cv(3, -40.0 - j, 60.0 + 3.0 * j);
        y.limited = true;
        y.limitmin = -1000;
        y.limitmax = 1000 + 100.0 * j; // slopes apart
    }
    auto& set = static_cast<TVarSet&>(*proc->AddRegisteredComponent(ctVarSet));
    for (std::int32_t i = 0; i < kFlows + kCvs; ++i)
        set.AddMember(i);
    set.Prepare();
    set.ForceActive();
    linearTune(*proc, set, k);
    SolveSteadyState(*proc);

    const TSteadyState& st = SteadyState();
    ASSERT_GE(st.LastCandidate, 1);
    const solven::TOneSolve& preliminary = st.Candidates[1];
    ASSERT_EQ(preliminary.Name, "Предварительное");
    ASSERT_EQ(st.MvCount, kFlows);
    ASSERT_EQ(st.CvCount, kCvs);
    TSteadyState& problem = SteadyState();
    using namespace uMatrix;
    matrica w, n;
    vector d, wd, y;
    w.setSize(kFlows, kCvs);
    n.setSize(kFlows, kFlows);
    d.setLength(kCvs);
    for (int s = 1; s <= kCvs; ++s) {
        const int c = st.CvItems[static_cast<std::size_t>(s)];
        d[s] = st.Target[static_cast<std::size_t>(c)];
        for (int r = 1; r <= kFlows; ++r)
            w(r, s) = problem.gain(st.MvItems[static_cast<std::size_t>(r)], c) * st.Slope[static_cast<std::size_t>(c)];
    }
    for (int r = 1; r <= kFlows; ++r)
        for (int q = 1; q <= kFlows; ++q) {
            const int flow = st.MvItems[static_cast<std::size_t>(q)];
            double sum = 0.0;
            for (int s = 1; s <= kCvs; ++s)
                sum += w(r, s) * problem.gain(flow, st.CvItems[static_cast<std::size_t>(s)]);
            n(r, q) = sum;
        }
    MatrixTimesVector(w, d, wd);
    SolveWith(n, wd, y);
    for (int r = 1; r <= kFlows; ++r) {
        SCOPED_TRACE(r);
        EXPECT_EQ(preliminary.Values[static_cast<std::size_t>(st.MvItems[static_cast<std::size_t>(r)])], y[r]);
    }
}

TEST_F(SolverTest, TheChoiceRanksViolationsNearnessMovesObjectiveAndTiesGoToTheLeastMove)
{
    mv();
    cv(1);
    linearTune(*proc, addSet({0, 1}), {{1}});
    TSteadyState& st = build();
    st.SplitSubsystems();
    st.SelectSubsystem(1);
    st.BuildCandidateLists();
    struct Rec {
        std::int64_t code;
        int moved;
        double objective, squares;
        double distance = 0.0; // of the violated CVs
    };
    struct Case {
        const char* what;
        std::vector<Rec> recs;
        int chosen;
    };
    const std::vector<Case> cases = {
        {"equal: the earlier", {{0, 0, 5, 0}, {0, 1, 3, 2}, {0, 1, 3, 2}}, 1},
        {"equal and negative: the earlier", {{0, 0, 5, 0}, {0, 1, -3, 2}, {0, 1, -3, 2}}, 1},
        {"fewer violations win", {{5, 0, 0, 0}, {1, 1, 9, 9}, {2, 1, 0, 0}}, 1},
        {"fewer moves win", {{0, 0, 9, 0}, {0, 2, 0, 0}, {0, 1, 8, 8}, {0, 3, 0, 0}}, 2},
        {"smaller objective wins, also the first", {{0, 0, 1, 0}, {0, 1, 4, 1}, {0, 1, 2, 1}}, 0},
        {"smaller product", {{0, 0, 9, 0}, {0, 1, 3, 4}, {0, 1, 3, 1}, {0, 1, 3, 2}}, 2},
        {"a gap of 1e-8 is not near zero", {{0, 0, 0, 0}, {0, 0, 1e-8, 0}}, 0},
        {"violated CVs brought nearer win before fewer moves",
         {{1, 0, 0.1, 0, 0.1}, {1, 3, 0.046, 5, 0.046}, {1, 1, 0.1, 1, 0.1}},
         1},
        {"no nearer by a gap below 1e-8", {{1, 0, 0.1, 0, 0.1}, {1, 3, 0.1, 5, 0.1 - 5e-9}, {1, 1, 0.1, 1, 0.1}}, 0},
        {"a tie goes to standing still", {{0, 0, 0, 0}, {0, 1, 0, 4}, {0, 1, 0, 1}}, 0},
        {"a tie among moves goes to the least", {{0, 0, 5, 0}, {0, 1, 0, 4}, {0, 1, 0, 1}, {0, 1, 0, 2}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        st.LastCandidate = static_cast<int>(c.recs.size()) - 1;
        for (std::size_t k = 0; k < c.recs.size(); ++k) {
            solven::TOneSolve& r = st.Candidates[k];
            st.ClearCandidate(r);
            r.ViolationCode = c.recs[k].code;
            r.ViolationCount = c.recs[k].code > 0 ? 1 : 0;
            r.MovedCount = c.recs[k].moved;
            r.Objective = c.recs[k].objective;
            r.MoveSquares = c.recs[k].squares;
            r.Distance = c.recs[k].distance;
            r.Values[1] = 10.0 + static_cast<double>(k);
        }
        st.ChooseBestCandidate();
        EXPECT_EQ(st.Chosen, c.chosen);
        EXPECT_EQ(proc->VarAt(0).ssvalue, 10.0 + c.chosen);
    }
}

TEST_F(SolverTest, OneMinCvAndTwoMvsRecordFourCandidatesWhenFeasible)
{
    mv(0, 100);
    mv(0, 100);
    TVar& y = cv(1, 10, 500);
    linearTune(*proc, addSet({0, 1, 2}), {{1}, {2}});
    proc->VarAt(0).ssvalue = 50;
    proc->VarAt(1).ssvalue = 50;
    proc->controlmode = 1;
    SolveSteadyState(*proc);
    EXPECT_EQ(candidateNames(), (std::vector<std::string>{"Начальное состояние", "Предварительное", "Итеративно",
                                                           "Линейное программирование"}));
    proc->CalcModel();
    EXPECT_GE(y.ssvalue, 10);
    EXPECT_LT(y.ssvalue, 150); // pushed down from 150
}

TEST_F(SolverTest, InfeasibleSubsystemTriesEveryStart)
{
    // The CV cannot reach its band: every start is tried.
    mv(0, 10);
    TVar& y = cv(1, 50, 60);
    linearTune(*proc, addSet({0, 1}), {{1}});
    runtime().seedRandom(7);
    SolveSteadyState(*proc);
    EXPECT_EQ(candidateNames(), (std::vector<std::string>{"Начальное состояние", "Предварительное", "Итеративно",
                                                           "Итерации от н.у.", "Итерации от случайной точки",
                                                           "Линейное программирование"}));
    EXPECT_LE(proc->VarAt(0).ssvalue, 10); // as near as it gets
    proc->CalcModel();
    EXPECT_DOUBLE_EQ(y.ssvalue, proc->VarAt(0).ssvalue);
}

TEST_F(SolverTest, ConflictingLimitsGiveUpTheLowerLevel)
{
    // Both CVs follow the one MV; their bands exclude each other.
    TVar& u = mv(0, 100);
    TVar& low = cv(3, 0, 10, 1);
    TVar& high = cv(3, 50, 60, 2);
    linearTune(*proc, addSet({0, 1, 2}), {{1, 1}});
    u.ssvalue = 30;
    runtime().seedRandom(3);
    SolveSteadyState(*proc);
    const std::vector<std::string> names = candidateNames();
    ASSERT_GE(names.size(), 3u);
    EXPECT_EQ(names[2], "Попытки отключать CV с малыми приоритетами");
    proc->CalcModel();
    EXPECT_GE(high.ssvalue, 50);
    EXPECT_LE(high.ssvalue, 60);
    EXPECT_GT(low.ssvalue, 10);
}

TEST_F(SolverTest, GivingUpCvsRecordsTheLastPlanTriedWhenNoneIsFeasible)
{
    // Every CV follows the one MV; the two level-2 CVs exclude each other, so
    // no plan is feasible. The plans serve all four, then give up the first
    // level-1 CV, the second, both; the next would give up a level-2 CV. The
    // candidate is the last plan: the level-2 CVs alone, the MV halfway
    // between their middles 2 and 85. Serving all four (the MV at the mean
    // of the four middles) cost less in the model; it is not what is written.
    TVar& u = mv(0, 100);
    cv(3, 4, 11, 1);
    cv(3, 8, 13, 1);
    cv(3, 1, 3, 2);
    cv(3, 84, 86, 2);
    linearTune(*proc, addSet({0, 1, 2, 3, 4}), {{1, 1, 1, 1}});
    u.ssvalue = 50;
    runtime().seedRandom(3);
    SolveSteadyState(*proc);
    const std::vector<std::string> names = candidateNames();
    ASSERT_GE(names.size(), 3u);
    ASSERT_EQ(names[1], "Предварительное");
    ASSERT_EQ(names[2], "Попытки отключать CV с малыми приоритетами");
    const TSteadyState& st = SteadyState();
    EXPECT_NEAR(st.Candidates[1].Values[1], (7.5 + 10.5 + 2 + 85) / 4, 1e-3); // all four served
    EXPECT_NEAR(st.Candidates[2].Values[1], (2 + 85) / 2.0, 1e-3);
    EXPECT_NE(st.Candidates[2].ViolationCount, 0);
}

TEST_F(SolverTest, APresentPointInsideEveryLimitKeepsItsTargetsWhenNothingIsToBeOptimised)
{
    // y0 = u0 + u1 and y1 = u0 - u1: both MVs put both CVs at the middles of
    // their bands, so the search takes the MV plans, whose first plan moves
    // u0 alone towards those middles. y2 = u0 + u1 is a third CV, switched
    // off or waiting for a number where the case says so.
    enum class Third { None, Off, NoNumber };
    struct Case {
        const char* what;
        double u0;
        std::uint8_t kind0; // of y0: 3 inside [0, 100], 4 the set point 60 +- 5
        double soft1;       // y1's soft delta below its high limit 72
        Third third;
        bool stays;
    };
    const Case cases[] = {
        {"every CV inside its limits", 40, 3, 0, Third::None, true},
        {"a CV inside its limits but not by its soft delta", 70, 3, 25, Third::None, false},
        {"the same while a third CV is switched off", 70, 3, 25, Third::Off, true},
        {"the same while a third CV waits for a number", 70, 3, 25, Third::NoNumber, true},
        {"a CV outside its limits while a third is switched off", 95, 3, 0, Third::Off, false},
        {"a set point inside its soft band that the plan serves better", 42, 4, 0, Third::None, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        TVar& u0 = mv();
        TVar& u1 = mv();
        TVar& y0 = cv(c.kind0, 0, 100);
        TVar& y1 = cv(3, -28, 72);
        y0.limited = y1.limited = true;
        y0.sv = 60;
        if (c.kind0 == 4)
            y0.softdeltamin = y0.softdeltamax = 5;
        y1.softdeltamax = c.soft1;
        if (c.third == Third::None) {
            linearTune(*proc, addSet({0, 1, 2, 3}), {{1, 1}, {1, -1}});
        } else {
            TVar& y2 = cv(3, 0, 100);
            y2.limited = true;
            linearTune(*proc, addSet({0, 1, 2, 3, 4}), {{1, 1, 1}, {1, -1, 1}});
            y2.HasReadLink = true;
            y2.SetReadingByTable("ProcValue", "50");
            if (c.third == Third::Off)
                y2.SetReqMode(cmInactive);
            else
                y2.SetNoNumberByTable("ProcValue");
            ASSERT_EQ(y2.ActMode, c.third == Third::Off ? cmInactive : cmActive);
        }
        u0.ssvalue = c.u0;
        u1.ssvalue = 20;
        SolveSteadyState(*proc);
        EXPECT_EQ(candidateNames(),
                  (std::vector<std::string>{"Начальное состояние", "Предварительное", "При разных планах MV"}));
        if (c.stays) {
            EXPECT_EQ(SteadyState().Chosen, 0);
            EXPECT_EQ(u0.ssvalue, c.u0);
            EXPECT_EQ(u1.ssvalue, 20);
        } else {
            EXPECT_GT(std::fabs(u0.ssvalue - c.u0) + std::fabs(u1.ssvalue - 20), 1.0);
        }
        proc->CalcModel();
        EXPECT_GE(y0.ssvalue, c.kind0 == 4 ? 55 : 0);
        EXPECT_LE(y0.ssvalue, c.kind0 == 4 ? 65 : 100);
        EXPECT_LE(y1.ssvalue, c.stays ? 72 : 72 - c.soft1);
    }
}

TEST_F(SolverTest, AFlowThatCannotMoveCountsWhereItStandsInEveryCandidate)
{
    // y0 = u0 + 0.5 u1 and y1 = 0.5 u0 + u1 from references of 50, held
    // towards the middles of [10, 20] and [0, 40]. u0 stands at 60 and cannot
    // move: its reading is no number, or it is off (the matrix then holds no
    // gain of it). The candidates count it there.
    enum class Why { NoNumber, Off };
    struct Case {
        const char* what;
        Why why;
    };
    const Case cases[] = {{"waiting for a number", Why::NoNumber}, {"switched off", Why::Off}};
    std::vector<std::vector<std::string>> names;
    std::vector<std::vector<std::vector<double>>> values;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TearDown();
        SetUp();
        TVar& u0 = mv();
        TVar& u1 = mv();
        TVar& y0 = cv(3, 10, 20);
        TVar& y1 = cv(3, 0, 40);
        for (TVar* v : {&u0, &u1})
            v->initvalue = v->ssvalue = v->calcvalue = v->corrvalue = 50;
        y0.limited = y1.limited = true;
        TTune& t = linearTune(*proc, addSet({0, 1, 2, 3}), {{1, 0.5}, {0.5, 1}});
        u0.HasReadLink = true;
        u0.SetReadingByTable("ProcValue", "60");
        if (c.why == Why::NoNumber) {
            u0.SetNoNumberByTable("ProcValue");
            ASSERT_TRUE(u0.Pinned());
        } else {
            u0.SetReqMode(cmInactive);
            ASSERT_EQ(u0.ActMode, cmInactive);
            t.RefreshGains();
            ASSERT_EQ(t.Kmodel[1][1], 0.0);
        }
        proc->CalcModel();
        SolveSteadyState(*proc);
        const TSteadyState& st = SteadyState();
        ASSERT_GE(st.LastCandidate, 1);
        const solven::TOneSolve& preliminary = st.Candidates[1];
        ASSERT_EQ(preliminary.Name, "Предварительное");
        EXPECT_EQ(preliminary.ViolationCount, 0);
        EXPECT_EQ(preliminary.Values[1], 60);
        const double d1 = preliminary.Values[2] - 50;
        EXPECT_GT(d1, 0);
        EXPECT_LT(d1, 20);
        EXPECT_NEAR(preliminary.Values[3], 10 + 0.5 * d1, 1e-9);
        EXPECT_NEAR(preliminary.Values[4], 5 + d1, 1e-9);
        EXPECT_EQ(u0.ssvalue, 60);
        names.push_back(candidateNames());
        values.emplace_back();
        for (int k = 0; k <= st.LastCandidate; ++k)
            values.back().push_back(st.Candidates[static_cast<std::size_t>(k)].Values);
    }
    // Off, it is counted exactly as while it waits, in every candidate.
    EXPECT_EQ(names[1], names[0]);
    EXPECT_EQ(values[1], values[0]);
}

TEST_F(SolverTest, SeededSolveIsReproducible)
{
    mv(0, 10);
    mv(0, 10);
    cv(1, 50, 60);
    cv(4, -100, 100).sv = 3;
    linearTune(*proc, addSet({0, 1, 2, 3}), {{1, 1}, {1, -1}});
    std::vector<double> first;
    for (int run = 0; run < 2; ++run) {
        for (int i = 0; i < 2; ++i)
            proc->VarAt(i).ssvalue = proc->VarAt(i).calcvalue = proc->VarAt(i).corrvalue = 5;
        runtime().seedRandom(42);
        SolveSteadyState(*proc);
        const std::vector<double> now = {proc->VarAt(0).ssvalue, proc->VarAt(1).ssvalue};
        if (run == 0)
            first = now;
        else
            EXPECT_EQ(now, first);
    }
}

TEST_F(SolverTest, AFormulaInTheModelPassReadsTheAttributeEachSlotNamesNow)
{
    // A linear formula looks its inputs' attribute names up when it is
    // prepared, not at every model pass; a slot whose name changed since
    // (its input removed and the later slots moved up, a new name) must not
    // read by the old one.
    std::vector<TVar*> in;
    for (int k = 0; k < 3; ++k) {
        TVar& v = addVar(vrDV);
        v.SetName(std::string(1, static_cast<char>('A' + k)));
        v.procvalue = 1 + 10 * k;
        v.sv = 2 + 10 * k;
        v.calcvalue = v.corrvalue = 3 + 10 * k;
        in.push_back(&v);
    }
    TVar& out = addVar(vrUV);
    auto& ef = static_cast<TEF&>(*proc->AddRegisteredComponent(ctEF));
    const double k[] = {1, 10, 100};
    const char* attrs[] = {"ProcValue", "SV", ""};
    for (int slot = 1; slot <= 3; ++slot) {
        ef.pvorder[static_cast<std::size_t>(slot)] = in[static_cast<std::size_t>(slot - 1)]->Order;
        ef.k[static_cast<std::size_t>(slot)] = k[slot - 1];
        ef.attr[static_cast<std::size_t>(slot)] = attrs[slot - 1];
    }
    ef.pvnum = 3;
    ef.outputorder = out.Order;
    proc->Prepare();
    ef.ForceActive();
    auto remove = [&](const char* name) { proc->DeleteVariable(proc->IndexOfVarByName(name)); };
    struct Step {
        const char* what;
        std::function<void()> change;
        double output;
    };
    const Step steps[] = {
        {"prepared", [] {}, 1 * 1 + 10 * 12 + 100 * 23},
        {"A removed: B and C move up", [&] { remove("A"); }, 10 * 12 + 100 * 23},
        {"prepared again", [&] { proc->Prepare(); }, 10 * 12 + 100 * 23},
        {"a name no variable has", [&] { ef.attr[1] = "nosuchkey"; }, 100 * 23},
        {"B removed: C moves up", [&] { remove("B"); }, 100 * 23},
        {"C's slot named anew", [&] { ef.attr[1] = "procVALUE"; }, 100 * 21},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.what);
        step.change();
        proc->CalcModel();
        EXPECT_EQ(ef.output, step.output);
    }
}

class IterativeTest : public SolverTest {
protected:
    solven::TIterative& it = solven::Iterative();
    std::vector<int> everything() const { return std::vector<int>(static_cast<std::size_t>(proc->GetVarCount()) + 1, 1); }
    std::vector<int> kinds() const
    {
        std::vector<int> k(1, 0);
        for (const auto& v : proc->Vars)
            k.push_back(v->optimizationdirect);
        return k;
    }
};

TEST_F(IterativeTest, TrialStepIsATwentyFifthOfTheBandLessTheMargin)
{
    mv(0, 100);
    it.Proc = proc;
    it.Mvs = {0};
    it.Len = 1;
    it.Div = 5;
    EXPECT_DOUBLE_EQ(it.TrialStep(0), (100 - 2e-5) / 25);
}

TEST_F(IterativeTest, MaxCvIsPushedUpAndMinCvDown)
{
    struct Case {
        std::uint8_t kind;
        double expected;
    };
    for (const Case& c : {Case{2, 80}, Case{1, 20}}) {
        SCOPED_TRACE(int(c.kind));
        resetRuntime();
        SetUp();
        TVar& u = mv(0, 100);
        TVar& y = cv(c.kind, 20, 80);
        y.penalty = 1;
        linearTune(*proc, addSet({0, 1}), {{1}});
        u.ssvalue = 50;
        it.IterativeSolve(*proc, everything(), kinds());
        EXPECT_NEAR(u.ssvalue, c.expected, 0.01);
        EXPECT_EQ(u.corrvalue, u.ssvalue);
    }
}

TEST_F(IterativeTest, NoMvInTheSetChangesNothing)
{
    TVar& u = mv(0, 100);
    TVar& y = cv(1, 20, 80);
    linearTune(*proc, addSet({0, 1}), {{1}});
    u.ssvalue = 50;
    std::vector<int> set = everything();
    set[1] = 0;
    const std::uint64_t passes = solven::ModelPassCount();
    it.IterativeSolve(*proc, set, kinds());
    EXPECT_EQ(u.ssvalue, 50);
    EXPECT_EQ(solven::ModelPassCount(), passes);
    (void)y;
}

TEST_F(IterativeTest, NanCostsNeverMoveTheMvs)
{
    TVar& u = mv(0, 100);
    TVar& y = cv(1, 20, 80);
    y.penalty = std::numeric_limits<double>::quiet_NaN();
    linearTune(*proc, addSet({0, 1}), {{1}});
    u.ssvalue = 50;
    u.calcvalue = 49;
    it.IterativeSolve(*proc, everything(), kinds());
    EXPECT_EQ(u.ssvalue, 50);
    EXPECT_EQ(u.calcvalue, 49);
    EXPECT_FALSE(it.Improved);
}

// Whole automatic cycles of a 2 MV x 2 CV processor: CV0 to its minimum,
// CV1 to its setpoint.
class SolverCycleTest : public CycleModel {};

TEST_F(SolverCycleTest, AutomaticCyclesKeepEveryCvInsideItsLimits)
{
    runtime().seedRandom(2026);
    TVar& u0 = addControlledSet();
    TVar& u1 = addVar(vrMV);
    u1.outputerror = 1e9;
    auto& y0 = addVar(vrCV);
    auto& y1 = addVar(vrCV);
    for (TVar* u : {&u0, &u1}) {
        withLimits(*u, 0, 100);
        u->optimizationdirect = 0;
        u->ssvalue = u->calcvalue = u->corrvalue = 50;
    }
    withLimits(y0, 10, 300);
    y0.optimizationdirect = 1;
    withLimits(y1, -100, 100);
    y1.optimizationdirect = 4;
    y1.sv = 5;
    y1.softdeltamin = y1.softdeltamax = 0.5;
    auto& set = proc->VarSetAt(0);
    for (std::int32_t i : {1, 2, 3})
        set.AddMember(i);
    set.Prepare();
    linearTune(*proc, set, {{1, 1}, {1, -1}});
    proc->controlmode = 1;
    for (int tick = 1; tick <= 5; ++tick) {
        SCOPED_TRACE(tick);
        proc->Cycle();
        EXPECT_TRUE(log.empty()) << (log.empty() ? "" : log.front());
        EXPECT_GE(y0.ssvalue, y0.controlmin);
        EXPECT_LE(y0.ssvalue, y0.controlmax);
        EXPECT_NEAR(y1.ssvalue, 5, 0.5 + 1e-5);
    }
    // y0 = u0 + u1 at its minimum 10, y1 = u0 - u1 at 5.
    EXPECT_NEAR(y0.ssvalue, 10, 0.01);
    EXPECT_NEAR(u0.ssvalue, 7.5, 0.3);
    EXPECT_NEAR(u1.ssvalue, 2.5, 0.3);
}

} // namespace
} // namespace mivo::test
