#pragma once
// Steady-state optimiser of a processor: the linear problem built from its
// formulas and configurations, its split into subsystems, the scoring of
// working points, the search over named candidates (one of them from an exact
// linear program) and the iterative method on the processor's own model.
//
// One problem state serves the whole process (one solve at a time); it is
// rebuilt by every SolveSteadyState and lives on the heap. Variables are
// numbered 1..n (list position + 1); every array below has n + 1 entries.
#include "calc/uMatrix.h"

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace mivo {

class TProc;
struct TLeanPasses;

// New steady values of the processor's variables (AUT only).
void SolveSteadyState(TProc& proc);

namespace solven {

inline constexpr double kUnbounded = 1e20;
inline constexpr int kLevels = 10;
inline constexpr int kRecords = 13;
// Plan enumerations over more candidates than this are bounded to kPlanBits.
inline constexpr int kPlanLimit = 30;
inline constexpr int kPlanBits = 20;
// Arithmetic one plan loop may spend, in multiplications as counted from the
// sizes of each plan's solve and model pass (a few tens of milliseconds): a
// loop that reaches it goes on with its last plan and ends there, after the
// same plans on every machine.
inline constexpr std::int64_t kPlanWork = 20'000'000;
// Simplex iterations the linear program of one subsystem may take in all; a
// program that reaches it gives no candidate, after the same iterations on
// every machine.
inline constexpr int kLinearIterations = 5000;

// 6^(p-1) for p >= 2, else 1; saturates at 6^24 so that no priority overflows.
std::int64_t PriorityWeight(std::int64_t p);
// Violations per level 1..10 as digits of base cvCount + 1, the highest level
// most significant; saturates at the largest 64-bit value.
std::int64_t ViolationCode(const std::array<int, kLevels + 1>& levelViolations, int cvCount);

// Model passes run by the optimiser since the start of the process.
std::uint64_t ModelPassCount();
// Line searches of the iterative method and preliminary least-squares
// solves since the start of the process.
std::uint64_t LineSearchCount();
std::uint64_t PreliminarySolveCount();

struct TOneSolve {
    std::string Name;
    std::vector<double> Values;
    std::array<int, kLevels + 1> LevelViolations{};
    std::vector<int> CvViolated;
    std::vector<int> Moved;
    int TopLevel = 0;
    int ViolationCount = 0;
    int MovedCount = 0;
    double Objective = 0.0;
    double MoveSquares = 0.0;
    std::int64_t ViolationCode = 0;
    // How far the violated CVs lie outside their limits (a set point's band),
    // each over its span and weighted by its level.
    double Distance = 0.0;
};

class TSteadyState {
public:
    // ---- Problem ----
    TProc* Proc = nullptr;
    int VarCount = 0;
    // (n + 1) x (n + 1), use gain(i, j) and link(i, j); stored by output
    // column, so that a model pass reads an output's inputs in a row.
    std::vector<double> Gain;
    std::vector<std::uint8_t> Link;
    std::vector<double> Offset, Work, Lo, Hi, CtlLo, CtlHi, Target, Scale, Slope;
    std::vector<int> Kind, Priority, Free, InModel, IsCV, Violated, Group, InGroup;
    // Outputs of some relation: only these are recomputed by the model.
    std::vector<int> Output;
    int LevelCount = 0;
    int GroupCount = 0;
    bool Ready = false;

    double& gain(int i, int j) { return Gain[static_cast<std::size_t>(j * (VarCount + 1) + i)]; }
    std::uint8_t& link(int i, int j) { return Link[static_cast<std::size_t>(j * (VarCount + 1) + i)]; }

    void Solve(TProc& proc);
    void BuildSteadyStateProblem();
    void ComputeTargets();
    void SplitSubsystems();
    int SubsystemSize(int g) const;
    void SelectSubsystem(int g);

    // ---- Scoring ----
    double CurrentCost = 0.0;
    bool Feasible = true;
    void PropagateModel();
    double ModelCost();
    bool ModelFeasible(double m);
    void ClearCandidate(TOneSolve& rec);
    void EvaluateCandidate(TOneSolve& rec, const std::string& name);

    // ---- Search ----
    std::vector<int> MvItems, CvItems; // 1-based
    int MvCount = 0, CvCount = 0;
    std::vector<std::uint8_t> MvMask, CvMask; // 1-based
    std::int64_t MvPlanCount = 0, CvPlanCount = 0;
    bool StopCvPlans = false;
    // Arithmetic one plan loop may spend (kPlanWork).
    std::int64_t PlanWork = kPlanWork;
    // Plans the last plan loop tried, and whether PlanWork cut it short (it
    // then tries the enumeration's last plan and ends).
    std::int64_t PlansTried = 0;
    bool PlansCut = false;
    bool HasMinMax = false;
    std::vector<double> Start, Best;
    double StartCost = 0.0, BestCost = 0.0;
    std::array<TOneSolve, kRecords> Candidates;
    int LastCandidate = -1;
    int Chosen = -1; // the record applied by the last choice

    void SearchSubsystem(int g);
    void BuildCandidateLists();
    void SolvePreliminary();
    void ClampFreeVariables();
    void WriteBackWorkingPoint();
    void RecordCandidate(const std::string& name);
    void NextMvPlan();
    void NextCvPlan();
    void EliminateCvRelations();
    void ChooseBestCandidate();
    void ApplyCandidate(int k);
    // A CV that the subsystem's flows act on is switched off or waits for a
    // number.
    bool CvOut() const;
    // The first record (the present point) meets every limit of the
    // subsystem: no CV violated, and each LIM CV inside its limits by its
    // soft deltas as the problem's bounds keep it, unless a CV is out
    // (CvOut), when the limits alone count: the flows then stand while the
    // others are inside them.
    bool PresentHolds() const;

    // ---- Exact linear program ----
    // Simplex iterations one subsystem's program may take over its series
    // of objectives (kLinearIterations), and those the last one took.
    int LinearIterations = kLinearIterations;
    int LinearIterationsUsed = 0;
    // The MV candidates' values (1-based, as MvItems) of the last program solved.
    std::vector<double> LinearPoint;
    // Least scaled distance outside the limits per priority level, highest
    // level first; level 0 stands for the priorities outside 1..10.
    std::vector<std::pair<int, double>> LinearMinima;
    // Solves the subsystem's program lexicographically from the present point:
    // each level's CV distances outside their limits, then the economic
    // directions. False when there is nothing to solve, or the solver failed
    // or ran out of its iterations (logged once).
    bool SolveLinearProgram();

private:
    void resize(int n);
    void saveStart();
    void restoreStart();
    void saveBest();
    void restoreBest();
    // Positions in MvItems/CvItems in the order of the enumeration, lowest priority first.
    std::vector<int> planOrder(const std::vector<int>& items, int count, bool lowByte) const;
    // Outputs the model pass recomputes: those of a relation that are in
    // the model and not free.
    bool recomputed(int i) const;
    // The non-zero gains into every recomputed output, inputs in increasing
    // order; held through a plan loop, in which the gains do not change, and
    // otherwise collected by every model pass.
    void collectInputs();
    struct HoldInputs {
        explicit HoldInputs(TSteadyState& s) : st(s)
        {
            st.collectInputs();
            st.inputsHeld_ = true;
        }
        ~HoldInputs() { st.inputsHeld_ = false; }
        HoldInputs(const HoldInputs&) = delete;
        HoldInputs& operator=(const HoldInputs&) = delete;
        TSteadyState& st;
    };
    void stepMvPlan(const std::vector<int>& order);
    void stepCvPlan(const std::vector<int>& order);
    // One plan of a plan loop from the start point, the best model point
    // kept; true when it is feasible.
    bool tryPlan();
    // The number of CV plans the loop can try before it gives up a CV above
    // the lowest level.
    std::int64_t cvPlansAtMost(const std::vector<int>& order) const;
    // The log's words for a plan loop cut after the first tried plans of total.
    void noteCut(const char* what, std::int64_t tried, std::int64_t total);
    void logBound(const char* what, int count);
    void iterate();
    // Said once for the processor (its OptimiserSaid).
    void logOnce(const std::string& text);
    std::vector<double> dirSum_, a_, b_;
    std::vector<double> sens_, sensNext_;
    std::vector<int> dir_, defined_;
    // The build's sweeps: manipulable inputs of each variable (inFrom_ from
    // inStart_[j] to inStart_[j + 1]), the variables off and those that may turn.
    std::vector<int> inStart_, inFrom_;
    std::vector<std::uint8_t> off_, turns_;
    // The model pass's inputs (collectInputs): inputFrom_ and inputGain_ from
    // inputStart_[i] to inputStart_[i + 1].
    std::vector<int> inputStart_, inputFrom_;
    std::vector<double> inputGain_;
    bool inputsHeld_ = false;
    // Work matrices and lists of the least-squares solve (a matrix is 80 KB):
    // W, N and the gains' transpose Aᵀ, which N is summed along.
    uMatrix::matrica W_, N_, At_;
    uMatrix::vector d_, w_, y_;
    std::vector<int> planIn_, planOut_, planCvs_;
    // Multiplications of the solves and model passes so far, as the bound of
    // a plan loop counts them.
    std::int64_t work_ = 0;
    // What this solve's plan loops left untried, for the log.
    std::vector<std::string> cuts_;
};

// The process's one problem state.
TSteadyState& SteadyState();

// Descent of the MVs of a set directly on the processor's model.
class TIterative {
public:
    TProc* Proc = nullptr;
    std::vector<int> InSet, Kinds; // by list position
    std::vector<int> Mvs;
    int Len = 0;
    int Div = 5;
    std::vector<double> Step, Step0, Grad, Saved, V1, V2;
    double Cost = 0.0, BestCost = 0.0, Cost1 = 0.0, Cost2 = 0.0;
    // Some cost was accepted as best by the last descent.
    bool Improved = false;

    // inGroup and kinds by variable number 1..n.
    void IterativeSolve(TProc& proc, const std::vector<int>& inGroup, const std::vector<int>& kinds);
    double OptimiserCost();
    void IterativeSolveAll(TProc& proc);
    bool CvLimitsHold(TProc& proc);

    // First trial step of an MV: its control band less 2e-5, over Div squared.
    double TrialStep(int k) const;
    void Steps();
    void LineSearch();
    void TenLineSearches();
    void Descent();

private:
    void takeValues(const std::vector<double>& v);
    void readValues(std::vector<double>& v) const;
    void restoreBest();
    // The model pass of a cost. Inside a descent only the MVs move between
    // passes: after its first pass, a pass updates only the MVs that moved
    // and what the model writes.
    void modelPass();
    bool descending_ = false;
    bool passed_ = false;
    std::unique_ptr<TLeanPasses> lean_;
    std::vector<std::uint64_t> seen_; // the MVs' steady values after the last pass, bit for bit
};

TIterative& Iterative();

} // namespace solven
} // namespace mivo
