// The optimiser's linear-program candidate: the solver interface, random
// problems with a planted feasible point, levels that cannot all be met, a
// solver failure, and a closed loop on a simulated first-order plant.
#include "core/var_fixture.h"

#include "calc/mcSolven.h"
#include "calc/mcTune.h"
#include "calc/uLinProg.h"
#include "storage/classTrends.h"
#include "storage/uFileC.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <string>
#include <vector>

namespace mivo::test {
namespace {

using linprog::kInfinity;
using linprog::TLinProg;
using linprog::TLpStatus;
using solven::SteadyState;
using solven::TSteadyState;

const char* const kLinearName = "Линейное программирование";

TEST(LinProg, AnswersAndFailuresOfSmallPrograms)
{
    struct Case {
        const char* what;
        double xLo, xHi;
        double rowLo, rowHi; // on x + y
        double costX, costY;
        TLpStatus status;
        double objective;
        int iterations = 100;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<Case> cases = {
        {"bounded minimum", 0, 10, 4, kInfinity, 1, 2, TLpStatus::Optimal, 4},
        {"maximum on the bound", 0, 10, -kInfinity, 12, -1, -1, TLpStatus::Optimal, -12},
        {"infeasible row", 0, 1, 5, kInfinity, 1, 1, TLpStatus::Infeasible, 0},
        {"unbounded below", -kInfinity, 10, -kInfinity, kInfinity, 1, 0, TLpStatus::Unbounded, 0},
        {"not a number", 0, nan, 4, kInfinity, 1, 1, TLpStatus::Failed, 0},
        {"no iterations", 0, 10, 4, kInfinity, 1, 1, TLpStatus::Stopped, 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TLinProg lp;
        const int x = lp.AddColumn(c.xLo, c.xHi);
        const int y = lp.AddColumn(0, 2);
        lp.AddRow({{x, 1}, {y, 1}}, c.rowLo, c.rowHi);
        lp.SetObjective({{x, c.costX}, {y, c.costY}});
        EXPECT_EQ(lp.Solve(c.iterations), c.status);
        if (c.status == TLpStatus::Optimal) {
            EXPECT_NEAR(lp.Objective(), c.objective, 1e-9);
        }
    }
}

TEST(LinProg, ChangesAfterASolveAreSolvedAgain)
{
    // min x + y on x + y >= 4, then x held at 3 and a new row y <= 0.5.
    TLinProg lp;
    const int x = lp.AddColumn(0, 10);
    const int y = lp.AddColumn(0, 10);
    lp.AddRow({{x, 1}, {y, 1}}, 4, kInfinity);
    lp.SetObjective({{x, 1}, {y, 1}});
    ASSERT_EQ(lp.Solve(100), TLpStatus::Optimal);
    EXPECT_NEAR(lp.Objective(), 4, 1e-9);
    lp.SetColumnBounds(x, 3, 3);
    lp.AddRow({{y, 1}}, -kInfinity, 0.5);
    lp.SetObjective({{y, -1}});
    EXPECT_EQ(lp.Solve(100), TLpStatus::Infeasible); // x + y <= 3.5 now
    lp.SetColumnBounds(x, 3.5, 10);
    ASSERT_EQ(lp.Solve(100), TLpStatus::Optimal);
    EXPECT_NEAR(lp.Values()[static_cast<std::size_t>(y)], 0.5, 1e-9);
    EXPECT_NEAR(lp.Objective(), -0.5, 1e-9);
}

// Engineering, control and working limits of a variable all lo..hi.
TVar& withLimits(TVar& v, double lo, double hi)
{
    v.validll = -1e6;
    v.validhl = 1e6;
    v.limitmin = v.controll = v.controlmin = lo;
    v.limitmax = v.controlh = v.controlmax = hi;
    return v;
}

// A configuration whose cell (i, j) is linear with gain k[i-1][j-1] (0 leaves
// the cell out); the cells of input row i are used as ctrl[i-1] says.
TTune& linearTune(TProc& proc, const TVarSet& set, const std::vector<std::vector<double>>& k,
                  const std::vector<std::uint8_t>& ctrl = {})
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
            t.Ctrl[i][j] = ctrl.empty() ? 1 : ctrl[static_cast<std::size_t>(i - 1)];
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

// A small generator of our own: the same cases on every library.
struct Draw {
    std::uint64_t s;
    double next()
    {
        s = s * 6364136223846793005ULL + 1442695040888963407ULL;
        return static_cast<double>(s >> 11) * 0x1.0p-53;
    }
    double in(double lo, double hi) { return lo + (hi - lo) * next(); }
    int below(int n) { return static_cast<int>(next() * n); }
};

class LinearSolverTest : public VarModel {
protected:
    void SetUp() override
    {
        VarModel::SetUp();
        log.clear();
        runtime().addLog = [this](const std::string& line) { log.push_back(line); };
    }
    void TearDown() override
    {
        SteadyState().LinearIterations = solven::kLinearIterations;
        VarModel::TearDown();
    }
    TVar& mv(double lo = 0, double hi = 100)
    {
        TVar& v = withLimits(addVar(vrMV), lo, hi);
        v.optimizationdirect = 0;
        v.priority = 1;
        return v;
    }
    TVar& cv(std::uint8_t kind, double lo, double hi, std::int32_t prioritycv = 1)
    {
        TVar& v = withLimits(addVar(vrCV), lo, hi);
        v.optimizationdirect = kind;
        v.prioritycv = prioritycv;
        v.penalty = 1;
        return v;
    }
    TVarSet& setOf(int count)
    {
        auto& set = static_cast<TVarSet&>(*proc->AddRegisteredComponent(ctVarSet));
        for (std::int32_t i = 0; i < count; ++i)
            set.AddMember(i);
        set.Prepare();
        set.ForceActive();
        return set;
    }
    std::vector<std::string> candidateNames() const
    {
        std::vector<std::string> names;
        const TSteadyState& st = SteadyState();
        for (int k = 0; k <= st.LastCandidate; ++k)
            names.push_back(st.Candidates[static_cast<std::size_t>(k)].Name);
        return names;
    }
    // Outside the limits the candidate evaluation tests, by how much.
    static double outside(const TVar& v)
    {
        const double x = v.ssvalue;
        if (v.optimizationdirect == 4) {
            const double lo = v.sv - v.softdeltamin - 1e-5;
            const double hi = v.sv + v.softdeltamax + 1e-5;
            return x < lo ? lo - x : (x > hi ? x - hi : 0.0);
        }
        return x < v.controlmin ? v.controlmin - x : (x > v.controlmax ? x - v.controlmax : 0.0);
    }
    // mvs MVs, cvs CVs of every kind around a point of the MVs that meets
    // every limit; the MVs start elsewhere.
    void planted(int mvs, int cvs, std::uint64_t seed)
    {
        runtime().seedRandom(static_cast<std::uint32_t>(seed));
        Draw draw{seed * 7919};
        std::vector<double> point;
        for (int r = 0; r < mvs; ++r) {
            mv();
            point.push_back(draw.in(10, 90));
        }
        // Gains in [-2, 2], a fifth of the cells missing, none of a CV's all.
        std::vector<std::vector<double>> k(static_cast<std::size_t>(mvs), std::vector<double>(cvs, 0.0));
        for (int j = 0; j < cvs; ++j)
            for (int r = 0; r < mvs; ++r)
                if (r == j % mvs || draw.next() > 0.2)
                    k[static_cast<std::size_t>(r)][static_cast<std::size_t>(j)] = draw.in(-2, 2);
        for (int j = 0; j < cvs; ++j) {
            double y = 0.0;
            for (int r = 0; r < mvs; ++r)
                y += k[static_cast<std::size_t>(r)][static_cast<std::size_t>(j)] * point[static_cast<std::size_t>(r)];
            const std::uint8_t kind = static_cast<std::uint8_t>(1 + draw.below(4));
            TVar& v = cv(kind, y - draw.in(0.5, 20), y + draw.in(0.5, 20), 1 + draw.below(3));
            if (kind == 4) {
                v.sv = y + draw.in(-0.5, 0.5);
                v.softdeltamin = v.softdeltamax = 1;
            }
        }
        linearTune(*proc, setOf(mvs + cvs), k);
        for (int r = 0; r < mvs; ++r) {
            TVar& u = proc->VarAt(r);
            u.ssvalue = u.calcvalue = u.corrvalue = draw.in(0, 100);
        }
        proc->controlmode = 1;
    }
    std::vector<std::string> log;
};

TEST_F(LinearSolverTest, PlantedFeasiblePointMeansEveryLimitIsMet)
{
    struct Case {
        int mvs, cvs;
        std::uint64_t seed;
    };
    std::vector<Case> cases;
    for (std::uint64_t seed : {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12})
        for (auto [m, c] : {std::pair{2, 2}, {3, 5}, {5, 8}, {10, 15}, {20, 30}})
            cases.push_back({m, c, seed});
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.mvs) + "x" + std::to_string(c.cvs) + " seed " + std::to_string(c.seed));
        resetRuntime();
        SetUp();
        planted(c.mvs, c.cvs, c.seed);
        SolveSteadyState(*proc);
        proc->CalcModel();
        for (int r = 0; r < c.mvs; ++r) {
            const TVar& u = proc->VarAt(r);
            EXPECT_GE(u.ssvalue, u.controlmin);
            EXPECT_LE(u.ssvalue, u.controlmax);
        }
        for (int j = 0; j < c.cvs; ++j) {
            SCOPED_TRACE(j);
            EXPECT_EQ(outside(proc->VarAt(c.mvs + j)), 0.0);
        }
        EXPECT_TRUE(log.empty()) << (log.empty() ? "" : log.front());
    }
}

TEST_F(LinearSolverTest, LevelsThatCannotAllBeMetKeepTheHigherAndTheLeastLowerViolation)
{
    struct Case {
        const char* what;
        std::vector<std::vector<double>> k; // MVs x (high, low)
        std::vector<double> start;
        double highLo, highHi, lowLo, lowHi;
        double lowValue; // where the low-level CV ends
    };
    // One MV: both CVs follow it and their bands exclude each other.
    // Two MVs in [0, 40]: high = u0 + u1 in [50, 60] allows u0 - u1 up to 30.
    const std::vector<Case> cases = {
        {"one MV", {{1, 1}}, {30}, 50, 60, 0, 10, 50},
        {"two MVs", {{1, 1}, {1, -1}}, {40, 40}, 50, 60, 80, 90, 30},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetRuntime();
        SetUp();
        runtime().seedRandom(3);
        const int mvs = static_cast<int>(c.k.size());
        for (int r = 0; r < mvs; ++r)
            mv(0, mvs == 1 ? 100 : 40).ssvalue = c.start[static_cast<std::size_t>(r)];
        TVar& high = cv(3, c.highLo, c.highHi, 2);
        TVar& low = cv(3, c.lowLo, c.lowHi, 1);
        linearTune(*proc, setOf(mvs + 2), c.k);
        SolveSteadyState(*proc);
        const TSteadyState& st = SteadyState();
        ASSERT_EQ(st.LinearMinima.size(), 2u);
        EXPECT_EQ(st.LinearMinima[0].first, 2);
        EXPECT_NEAR(st.LinearMinima[0].second, 0, 1e-9);
        EXPECT_EQ(st.LinearMinima[1].first, 1);
        proc->CalcModel();
        EXPECT_EQ(outside(high), 0.0);
        // The violation is scaled by the CV's span of 10.
        EXPECT_NEAR(outside(low) / 10, st.LinearMinima[1].second, 1e-5);
        EXPECT_NEAR(low.ssvalue, c.lowValue, 1e-4);
        EXPECT_EQ(candidateNames().back(), kLinearName);
    }
}

TEST_F(LinearSolverTest, SolverFailureRecordsNoCandidateAndLogsOnce)
{
    struct Case {
        const char* what;
        double gain;
        int iterations;
        const char* logged;
    };
    const std::vector<Case> cases = {
        {"gain not a number", std::numeric_limits<double>::quiet_NaN(), solven::kLinearIterations, "ошибка решателя"},
        {"no iterations", 1, 0, "предел итераций"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetRuntime();
        SetUp();
        mv(0, 10);
        cv(1, 50, 60);
        linearTune(*proc, setOf(2), {{c.gain}});
        runtime().seedRandom(5);
        SteadyState().LinearIterations = c.iterations;
        for (int run = 0; run < 2; ++run) {
            SolveSteadyState(*proc);
            const std::vector<std::string> names = candidateNames();
            ASSERT_FALSE(names.empty());
            EXPECT_NE(names.back(), kLinearName);
        }
        SteadyState().LinearIterations = solven::kLinearIterations;
        ASSERT_EQ(log.size(), 1u);
        EXPECT_EQ(log.front(), proc->Name + ": линейная программа не решена: " + c.logged);
    }
}

TEST_F(LinearSolverTest, TheProgramIsBoundedByACountOfIterationsAlone)
{
    // The same program given the iterations it took (and the one more the
    // solver counts before it stops) gives the same point to the last digit,
    // and given fewer gives none: no clock takes part, so a busy or slow
    // machine cannot change the targets.
    struct Run {
        bool solved = false;
        int used = 0;
        std::vector<double> point;
    };
    auto solve = [&](int iterations) {
        resetRuntime();
        SetUp();
        planted(20, 30, 3);
        TSteadyState& st = SteadyState();
        st.Proc = proc;
        st.BuildSteadyStateProblem();
        st.SplitSubsystems();
        st.SelectSubsystem(1);
        st.BuildCandidateLists();
        st.LastCandidate = -1;
        st.LinearIterations = iterations;
        Run r;
        r.solved = st.SolveLinearProgram();
        r.used = st.LinearIterationsUsed;
        r.point = st.LinearPoint;
        return r;
    };
    const Run full = solve(solven::kLinearIterations);
    ASSERT_TRUE(full.solved);
    ASSERT_GT(full.used, 1);
    ASSERT_LT(full.used, solven::kLinearIterations);
    EXPECT_TRUE(log.empty());
    const Run exact = solve(full.used + 1);
    EXPECT_TRUE(exact.solved);
    EXPECT_EQ(exact.used, full.used);
    EXPECT_EQ(exact.point, full.point);
    const Run short_ = solve(full.used - 1);
    EXPECT_FALSE(short_.solved);
    EXPECT_EQ(short_.used, full.used - 1);
    ASSERT_EQ(log.size(), 1u);
    EXPECT_EQ(log.front(), proc->Name + ": линейная программа не решена: предел итераций");
}

TEST_F(LinearSolverTest, WhatIsSaidOnceIsSaidOnceByTheProcessorOfEachLoad)
{
    // The processor of a file loaded again, or of a second application
    // loaded beside with a processor of the same name, is one of its own:
    // it says again what the first said once.
    mv(0, 10);
    cv(1, 50, 60);
    linearTune(*proc, setOf(2), {{1}});
    proc->SetName("Колонна");
    TTrendsList trends;
    TMivoAppFileC file(trends);
    const std::string saved = file.SaveToText(0);
    ASSERT_FALSE(saved.empty()) << file.LastError;
    trends.RemoveTrendsOf(*app);
    DeleteApp(0);
    SteadyState().LinearIterations = 0;
    const std::string said = "Колонна: линейная программа не решена: предел итераций";
    auto load = [&] {
        const std::int32_t i = file.LoadFromText(saved, "column.json");
        EXPECT_GE(i, 0) << file.LastError;
        return i < 0 ? nullptr : &AppAt(i);
    };
    // Loaded, everything is off: switched on as an operator does.
    auto solve = [&](TApp& a) {
        TProc& p = a.ProcAt(0);
        a.ForceActive();
        p.ForceActive();
        p.VarSetAt(0).ForceActive();
        for (std::int32_t i = 0; i < p.GetVarCount(); ++i)
            p.VarAt(i).ForceActive();
        for (auto& t : p.Tunes)
            t->ForceActive();
        for (int run = 0; run < 2; ++run)
            SolveSteadyState(p);
    };
    auto close = [&](TApp& a) {
        trends.RemoveTrendsOf(a);
        for (std::int32_t i = 0; i < AppCount(); ++i)
            if (&AppAt(i) == &a)
                DeleteApp(i);
    };

    TApp* first = load();
    ASSERT_TRUE(first);
    solve(*first);
    EXPECT_EQ(log, std::vector<std::string>(1, said));
    // Renamed, so that the file loads beside it.
    first->SetName("Первое");
    first->appid = 7;
    TApp* second = load();
    ASSERT_TRUE(second);
    solve(*second);
    solve(*first);
    EXPECT_EQ(log, std::vector<std::string>(2, said));
    close(*first);
    close(*second);
    TApp* again = load();
    ASSERT_TRUE(again);
    solve(*again);
    EXPECT_EQ(log, std::vector<std::string>(3, said));
    close(*again);
}

TEST_F(LinearSolverTest, EveryFreeFlowTakesTheChosenPointWhateverTheCandidatesBeforeItWrote)
{
    // y0 = y1 = y2 = u0 + u1: the least distance outside the limits (the
    // program's point, u0 + u1 = 10) breaks two limits, the present point
    // (u0 + u1 = 20) one, so the present point is chosen. The flows'
    // calculated values are that point's, as in the same search with no
    // program; neither the program nor an earlier plan is left in them.
    struct Result {
        std::vector<std::string> names;
        int chosen = -1;
        double calc0 = 0.0, calc1 = 0.0;
        double point0 = 0.0, point1 = 0.0;
        double linear1 = 0.0;
    };
    auto solve = [&](int iterations) {
        resetRuntime();
        SetUp();
        TVar& u0 = mv(0, 100);
        TVar& u1 = mv(-500, 500);
        TVar& y0 = cv(3, 0, 10);
        y0.limitmax = 20;
        for (int j = 1; j <= 2; ++j) {
            TVar& y = cv(3, 20, 100);
            y.limitmin = -1000;
            y.limitmax = 1000;
        }
        linearTune(*proc, setOf(5), {{1, 1, 1}, {1, 1, 1}});
        u0.ssvalue = u0.calcvalue = u0.corrvalue = 15;
        u1.ssvalue = u1.calcvalue = u1.corrvalue = 5;
        runtime().seedRandom(5);
        SteadyState().LinearIterations = iterations;
        SolveSteadyState(*proc);
        SteadyState().LinearIterations = solven::kLinearIterations;
        const TSteadyState& st = SteadyState();
        const std::vector<double>& point = st.Candidates[static_cast<std::size_t>(st.Chosen)].Values;
        return Result{candidateNames(), st.Chosen, u0.calcvalue, u1.calcvalue, point[1], point[2],
                      st.LinearPoint.size() > 2 ? st.LinearPoint[2] : 0.0};
    };
    const Result with = solve(solven::kLinearIterations);
    const Result without = solve(0);
    ASSERT_EQ(with.names.back(), kLinearName);
    ASSERT_NE(without.names.back(), kLinearName);
    ASSERT_EQ(with.chosen, 0);
    ASSERT_EQ(without.chosen, 0);
    ASSERT_NE(with.linear1, without.calc1) << "the program moves u1";
    EXPECT_EQ(with.calc0, without.calc0);
    EXPECT_EQ(with.calc1, without.calc1);
    for (const Result* r : {&with, &without}) {
        EXPECT_EQ(r->calc0, r->point0);
        EXPECT_EQ(r->calc1, r->point1);
    }
}

TEST_F(LinearSolverTest, EquallyGoodPointsGiveTargetsThatStayPutAsThePlantMovesALittle)
{
    // y = u0 + u1 minimised down to its low limit: every point of the line
    // u0 + u1 = 50 is equally good; held within its limits: every point
    // between the lines u0 + u1 = 50 and 60. Cycle by cycle the plant shifts the
    // line a little (the CV's offset) and the MVs stand where the last
    // targets sent them.
    struct Case {
        const char* what;
        std::uint8_t kind;
        double lo, hi;
        double distance; // of the first targets from where the MVs stood
    };
    const std::vector<Case> cases = {
        {"minimised to its low limit", 1, 50, 60, 5},
        {"held within its limits", 3, 50, 60, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        resetRuntime();
        SetUp();
        runtime().seedRandom(7);
        TVar& u0 = mv();
        TVar& u1 = mv();
        TVar& y = cv(c.kind, c.lo, c.hi);
        linearTune(*proc, setOf(3), {{1}, {1}});
        proc->controlmode = 1;
        std::array<double, 2> at{30, 25};
        std::vector<std::array<double, 2>> targets;
        for (int cycle = 0; cycle < 12; ++cycle) {
            y.SetInnovation(0.01 * ((cycle * 7) % 5 - 2));
            u0.ssvalue = u0.calcvalue = u0.corrvalue = at[0];
            u1.ssvalue = u1.calcvalue = u1.corrvalue = at[1];
            SolveSteadyState(*proc);
            proc->CalcModel();
            EXPECT_EQ(outside(y), 0.0) << "cycle " << cycle;
            at = {u0.ssvalue, u1.ssvalue};
            targets.push_back(at);
        }
        // The first targets are the equally good point nearest where the MVs
        // stood (y from 55 down to 50 costs 5 moved in all), and then they
        // follow the small shifts only.
        EXPECT_NEAR(std::fabs(targets[0][0] - 30) + std::fabs(targets[0][1] - 25), c.distance, 0.03);
        for (std::size_t k = 1; k < targets.size(); ++k)
            for (std::size_t r = 0; r < 2; ++r)
                EXPECT_NEAR(targets[k][r], targets[k - 1][r], 0.05) << "cycle " << k << ", MV " << r;
    }
}

// A first-order plant (time constant 5 ticks) under the automatic solve:
// 2 MVs, 1 DV stepping at tick 60, 3 CVs. y0 (LIM, higher level) starts
// above its band; y1 is pushed up (MAX); y2 is held in its band. The
// plant's gains are the model's times a scale and it carries an offset the
// model does not know; each tick the CVs' innovation is the measured value
// less the model's own first-order response, and the MVs move at most 5 a
// tick towards the solved steady values.
struct LoopRun {
    std::vector<std::array<double, 3>> y; // measured, per tick
    double solvedOutside = 0.0;            // of the solved steady CV values
};

class SolverLoopTest : public LinearSolverTest {
protected:
    static constexpr int kTicks = 150;
    static constexpr int kStepTick = 60;
    const std::array<std::array<double, 3>, 3> model{{{0.5, 0.3, 0.4}, {0.2, 0.6, -0.3}, {1.0, -0.5, 0.8}}};
    const std::array<double, 3> lo{10, 0, -10};
    const std::array<double, 3> hi{25, 60, 10};

    LoopRun run(double scale)
    {
        resetRuntime();
        SetUp();
        runtime().seedRandom(11);
        TVar& u0 = mv();
        TVar& u1 = mv();
        TVar& d = withLimits(addVar(vrDV), -100, 100);
        std::array<TVar*, 3> y{&cv(3, lo[0], hi[0], 2), &cv(2, lo[1], hi[1], 1), &cv(3, lo[2], hi[2], 1)};
        std::vector<std::vector<double>> k;
        for (const auto& row : model)
            k.push_back({row[0], row[1], row[2]});
        linearTune(*proc, setOf(6), k, {1, 1, 2});
        proc->controlmode = 1;

        const double alpha = 1 - std::exp(-1.0 / 5);
        const std::array<double, 3> offset{2, -1, 0.5};
        std::array<double, 3> in{50, 50, 0}; // u0, u1, d as applied
        auto response = [&](int j, double gainScale) {
            double s = 0.0;
            for (int i = 0; i < 3; ++i)
                s += gainScale * model[static_cast<std::size_t>(i)][static_cast<std::size_t>(j)] *
                     in[static_cast<std::size_t>(i)];
            return s;
        };
        std::array<double, 3> plant{}, predicted{};
        for (int j = 0; j < 3; ++j) {
            plant[static_cast<std::size_t>(j)] = response(j, scale) + offset[static_cast<std::size_t>(j)];
            predicted[static_cast<std::size_t>(j)] = response(j, 1.0);
        }
        LoopRun out;
        for (int tick = 0; tick < kTicks; ++tick) {
            if (tick == kStepTick)
                in[2] = 5;
            for (int j = 0; j < 3; ++j)
                y[static_cast<std::size_t>(j)]->SetInnovation(plant[static_cast<std::size_t>(j)] -
                                                              predicted[static_cast<std::size_t>(j)]);
            d.ssvalue = d.calcvalue = d.corrvalue = in[2];
            u0.ssvalue = u0.calcvalue = u0.corrvalue = in[0];
            u1.ssvalue = u1.calcvalue = u1.corrvalue = in[1];
            SolveSteadyState(*proc);
            for (const TVar* v : y)
                out.solvedOutside = std::max(out.solvedOutside, outside(*v));
            in[0] += std::clamp(u0.ssvalue - in[0], -5.0, 5.0);
            in[1] += std::clamp(u1.ssvalue - in[1], -5.0, 5.0);
            for (int j = 0; j < 3; ++j) {
                const std::size_t s = static_cast<std::size_t>(j);
                plant[s] += alpha * (response(j, scale) + offset[s] - plant[s]);
                predicted[s] += alpha * (response(j, 1.0) - predicted[s]);
            }
            out.y.push_back(plant);
        }
        return out;
    }
    // Largest distance of the CVs outside their bands over ticks [from, to).
    double worstFrom(const LoopRun& r, int from, int to, std::initializer_list<std::size_t> cvs) const
    {
        double worst = -1e9;
        for (std::size_t t = static_cast<std::size_t>(from); t < static_cast<std::size_t>(to); ++t)
            for (std::size_t j : cvs)
                worst = std::max({worst, lo[j] - r.y[t][j], r.y[t][j] - hi[j]});
        return worst;
    }
};

TEST_F(SolverLoopTest, CvOutsideIsBroughtInAndEveryCvKeptInsideAlsoWithGainsOffByAThird)
{
    for (double scale : {1.0, 1.3, 0.7}) {
        SCOPED_TRACE(scale);
        const LoopRun r = run(scale);
        EXPECT_GT(r.y[0][0], hi[0] + 1);
        // Every solved steady point meets every limit.
        EXPECT_EQ(r.solvedOutside, 0.0);
        // y0 rides its upper limit, which it approaches from above.
        int near = -1;
        for (std::size_t t = 0; t < r.y.size() && near < 0; ++t)
            if (r.y[t][0] <= hi[0] + 0.01)
                near = static_cast<int>(t);
        EXPECT_GE(near, 0);
        EXPECT_LT(near, kStepTick);
        EXPECT_LT(worstFrom(r, near, kStepTick, {0}), 0.01);
        // The step of the DV moves y0 out by less than 1 for a while only.
        EXPECT_LT(worstFrom(r, kStepTick, kTicks, {0}), 1);
        EXPECT_LT(worstFrom(r, kTicks - 1, kTicks, {0, 1, 2}), 1e-5);
        // The others never leave their bands.
        EXPECT_LT(worstFrom(r, 0, kTicks, {1, 2}), 1e-5);
    }
}

} // namespace
} // namespace mivo::test
