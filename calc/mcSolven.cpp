/*
 * Finds a steady-state operating point for a processor's variables. TSteadyState builds a linear
 * problem from the processor's formulas and configurations (gains, links, bounds, targets,
 * directions, priority levels), splits the linked variables into subsystems, and for each
 * subsystem of more than one variable records a series of candidate points: the present state, a
 * least-squares preliminary solve, plan enumerations over MV or CV subsets, an exact linear
 * program and runs of TIterative's descent. Each candidate is scored by running the processor's
 * model, and ChooseBestCandidate filters them stage by stage before writing the winner into the
 * variables. Per-variable arrays run 1..n with entry 0 unused, while the processor's lists take i
 * - 1. Both solvers are process-wide singletons.
 */
#include "calc/mcSolven.h"

#include "calc/mcTune.h"
#include "calc/uExpr.h"
#include "calc/uLinProg.h"
#include "core/mcCreate.h"
#include "core/mcEF.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/uUtils.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>

namespace mivo {

namespace solven {

namespace {

// Incremented by the solvers below and read back through ModelPassCount, LineSearchCount and
// PreliminarySolveCount.
std::uint64_t g_modelPasses = 0;
std::uint64_t g_lineSearches = 0;
std::uint64_t g_preliminarySolves = 0;

// Every full model pass goes through here so the counter covers it; the lean pass in modelPass
// counts itself.
void runModel(TProc& proc)
{
    ++g_modelPasses;
    proc.CalcModel();
}

bool inactive(const TVar& v) { return v.ActMode == cmInactive; }

// An MV the optimiser cannot move: one that is off (unless it only waits for
// the Active processor), or one waiting for a reading that is a number. It
// counts where it stands: its band is its present value, no search starts it
// anywhere else, and no limit clamps it.
bool pinned(const TVar& v) { return v.Pinned(); }

// The margins are added in extended precision and rounded once.
double addMargin(double x, long double margin) { return static_cast<double>(static_cast<long double>(x) + margin); }

// Candidates a plan enumeration runs over: the first of the order, more
// than kPlanLimit bounded to kPlanBits (so no shift here reaches 31 bits).
int planBits(int count) { return count > kPlanLimit ? kPlanBits : count; }

// The candidates past the enumeration's bits are on in every plan: no flow
// is left out of them all, and the last plan has every candidate on.
void holdPastBits(std::vector<std::uint8_t>& mask, const std::vector<int>& order, int count)
{
    // Positions 1..planBits(count) of the order keep whatever the enumeration set; every later
    // position is forced on.
    for (int k = planBits(count) + 1; k <= count; ++k)
        mask[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = 1;
}

// Adds delta to a plan read as a base-2 number over the order, its first
// candidate the least significant bit, modulo 2^bits.
void shiftPlan(std::vector<std::uint8_t>& mask, const std::vector<int>& order, int count, std::int64_t delta)
{
    const int bits = planBits(count);
    std::uint64_t number = 0;
    for (int k = 1; k <= bits; ++k)
        if (mask[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])])
            number |= std::uint64_t{1} << (k - 1);
    // Example with three bits: order[1] on, order[2] off and order[3] on read as 0b101 = 5; delta
    // +1 gives 0b110, turning order[1] off and order[2] on. Delta -1 from 0 wraps to all ones, so
    // every candidate turns on, and 7 + 1 wraps to 0.
    number += static_cast<std::uint64_t>(delta);
    for (int k = 1; k <= bits; ++k)
        mask[static_cast<std::size_t>(order[static_cast<std::size_t>(k)])] = (number >> (k - 1)) & 1u;
    holdPastBits(mask, order, count);
}

// The descent's k-th MV; its positions were taken from the variable list.
TVar& mvAt(const TProc& proc, const std::vector<int>& mvs, int k)
{
    return *proc.Vars[static_cast<std::size_t>(mvs[static_cast<std::size_t>(k)])];
}

// A span of zero counts a move or a distance unscaled.
double spanOf(const TVar& v)
{
    const double s = v.limitmax - v.limitmin;
    return s == 0.0 ? 1.0 : s;
}

} // namespace

// 6^(p - 1) for p of 2 or more, with the exponent capped at 24: p = 3 weighs 36, and p = 25 or
// more weighs 6^24, about 4.7e18, which still fits in int64. Zero and negative priorities weigh 1.
std::int64_t PriorityWeight(std::int64_t p)
{
    if (p < 2)
        return 1;
    const std::int64_t e = std::min<std::int64_t>(p - 1, 24);
    std::int64_t w = 1;
    for (std::int64_t k = 0; k < e; ++k)
        w *= 6;
    return w;
}

std::int64_t ViolationCode(const std::array<int, kLevels + 1>& levelViolations, int cvCount)
{
    // Each CV sits at one level, so the violations below a level never add
    // up to one at that level: the number of CVs is base enough.
    const std::int64_t base = static_cast<std::int64_t>(std::max(cvCount, 1));
    std::int64_t code = 0;
    // The per-level counts are read as digits, the highest level the most significant. Example
    // with base 3: one violation at level 2 and two at level 1 give 1·3 + 2 = 5, and a single
    // violation at level 3 gives 9, more than any mix below it. On overflow the code saturates at
    // INT64_MAX.
    for (int l = kLevels; l >= 1; --l) {
        std::int64_t next = 0;
        if (__builtin_mul_overflow(code, base, &next) || __builtin_add_overflow(next, levelViolations[l], &next))
            return INT64_MAX;
        code = next;
    }
    return code;
}

// Read-outs of the counters, cumulative since the process started.
std::uint64_t ModelPassCount() { return g_modelPasses; }
std::uint64_t LineSearchCount() { return g_lineSearches; }
std::uint64_t PreliminarySolveCount() { return g_preliminarySolves; }

// ---- Problem ----

TSteadyState& SteadyState()
{
    // Built on first use and shared by every processor's solve; each solve sizes its arrays again.
    static const std::unique_ptr<TSteadyState> state = std::make_unique<TSteadyState>();
    return *state;
}

// Every per-variable array gets n + 1 entries with entry 0 unused, and Gain and Link get (n + 1) x
// (n + 1). Lo and CtlLo start at -kUnbounded, Hi and CtlHi at +kUnbounded, and everything else at
// zero.
void TSteadyState::resize(int n)
{
    VarCount = n;
    const std::size_t m = static_cast<std::size_t>(n) + 1;
    Gain.assign(m * m, 0.0);
    Link.assign(m * m, 0);
    for (auto* v : {&Offset, &Work, &Target, &Scale, &Slope, &Start, &Best, &dirSum_, &a_, &b_})
        v->assign(m, 0.0);
    for (auto* v : {&Lo, &CtlLo})
        v->assign(m, -kUnbounded);
    for (auto* v : {&Hi, &CtlHi})
        v->assign(m, kUnbounded);
    for (auto* v : {&Kind, &Priority, &Free, &InModel, &IsCV, &Violated, &Output, &dir_, &defined_})
        v->assign(m, 0);
}

// Each call rebuilds the whole problem from the processor; subsystems of a single variable are not
// searched.
void TSteadyState::Solve(TProc& proc)
{
    Proc = &proc;
    // Collects one note for each plan loop that the work budget cut short during this solve.
    cuts_.clear();
    const int n = proc.GetVarCount();
    if (n > 0) {
        VarCount = n;
        BuildSteadyStateProblem();
        if (Ready) {
            SplitSubsystems();
            for (int g = 1; g <= GroupCount; ++g)
                if (SubsystemSize(g) > 1)
                    SearchSubsystem(g);
        }
    }
    // Said once while the plan loops of the processor's solves are cut, and
    // again once they have ended uncut, but not within the hour.
    if (cuts_.empty()) {
        // A solve without cuts clears the flag, so the next cut is announced again.
        proc.PlanSearchCut = false;
        return;
    }
    if (proc.PlanSearchCut)
        return;
    proc.PlanSearchCut = true;
    constexpr TDateTime hour = 1.0 / 24;
    // Without a clock hook, now is 0.
    const TDateTime now = runtime().now ? runtime().now() : 0.0;
    // Example: a message said at now = 46000.5 keeps a new cut at 46000.52 (about 29 minutes
    // later) silent, and one at 46000.55 is logged. A clock that went backwards also logs.
    if (proc.PlanSearchCutSaid && now >= *proc.PlanSearchCutSaid && now - *proc.PlanSearchCutSaid < hour)
        return;
    proc.PlanSearchCutSaid = now;
    std::string text = proc.Name + ": ";
    for (std::size_t k = 0; k < cuts_.size(); ++k)
        text += (k > 0 ? "; " : "") + cuts_[k];
    if (runtime().addLog)
        runtime().addLog(text);
}

// Fills the problem arrays in numbered steps, each reading what the earlier ones wrote: directions
// need the gains and links, targets need the final directions and bounds, and the level step
// reuses dir_ as scratch once the directions have been copied into Kind.
void TSteadyState::BuildSteadyStateProblem()
{
    TProc& proc = *Proc;
    const int n = proc.GetVarCount();
    // 1. Cleared state; the diagonal keeps a variable's own value.
    Ready = true;
    resize(n);
    Group.assign(static_cast<std::size_t>(n) + 1, 0);
    InGroup.assign(static_cast<std::size_t>(n) + 1, 0);
    // An output's own entry is zeroed below once a formula or configuration defines it.
    for (int i = 1; i <= n; ++i)
        gain(i, i) = 1.0;
    // Problem index i is the processor's variable i - 1; resolved checks a raw processor index.
    auto var = [&](int i) -> TVar& { return proc.VarAt(i - 1); };
    auto resolved = [&](std::int32_t index) { return index >= 0 && index < n; };

    // 2. Working values, offsets, control kinds.
    for (int i = 1; i <= n; ++i) {
        const TVar& v = var(i);
        // Work holds values relative to Offset: the model value is Work + Offset, as
        // PropagateModel and WriteBackWorkingPoint use it.
        Work[i] = v.ssvalue;
        Offset[i] = v.innovation;
        Kind[i] = v.optimizationdirect;
    }

    // 3. Formulas.
    std::vector<std::int32_t> indices;
    std::vector<double> gains;
    for (auto& efp : proc.EFs) {
        TEF& ef = *efp;
        if (ef.EFtyp != 1 && ef.EFtyp != 2)
            continue; // no linear form: the formula adds nothing to the problem
        if (!resolved(ef.outputid))
            continue;
        const int o = ef.outputid + 1;
        // The first definition of an output wins: defined_ is set by a formula with terms or by a
        // configuration column, and an Inactive output is never defined.
        if (defined_[o] || inactive(var(o)))
            continue;
        double c = 0.0;
        int count = 0;
        indices.clear();
        gains.clear();
        if (ef.EFtyp == 1) {
            c = ef.c;
            count = ef.SlotCount();
            for (std::int32_t k = 1; k <= count; ++k) {
                indices.push_back(ef.pvid[k]);
                gains.push_back(ef.k[k]);
            }
        } else if (ef.expression) {
            ef.expression->Linearise(count, indices, gains, c);
        }
        InModel[o] = 1;
        Output[o] = 1;
        // gain(a, o) is the gain from input a into output o; clearing the output's own entry means
        // it is computed from its inputs alone.
        gain(o, o) = 0.0;
        for (std::size_t k = 0; k < indices.size(); ++k) {
            if (!resolved(indices[k]))
                continue;
            const int a = indices[k] + 1;
            InModel[a] = 1;
            // A linear formula sums a repeated input; an expression's gain
            // by a name is already its whole derivative.
            if (ef.EFtyp == 1)
                gain(a, o) += gains[k];
            else
                gain(a, o) = gains[k];
            const TVarRole r = var(a).role;
            if (r == vrCV || r == vrMV)
                link(a, o) = 1;
            // Every formula input gets priority 1, which step 12 renumbers into a level.
            Priority[a] = 1;
        }
        Kind[o] = ef.optimizationactive ? ef.optimizationdirect : 0;
        dir_[o] = Kind[o];
        // The formula's constant goes into the output's offset, not into the gains.
        ef.Calculate();
        Offset[o] += c;
        // A formula with no terms still puts its output in the model but leaves it open for a
        // later formula or configuration to define.
        if (count > 0)
            defined_[o] = 1;
    }

    // 4. Configurations.
    for (auto& tp : proc.Tunes) {
        TTune& t = *tp;
        // A configuration with no inputs or no outputs adds nothing.
        if (t.HVN < 1 || t.VVN < 1)
            continue;
        // Never the zero gains of a variable that was Inactive when they were computed.
        t.RefreshGains();
        for (std::int32_t j = 1; j <= t.VVN; ++j) {
            if (!resolved(t.VVID[j]))
                continue;
            const int o = t.VVID[j] + 1;
            if (defined_[o] || inactive(var(o)))
                continue;
            InModel[o] = 1;
            Output[o] = 1;
            gain(o, o) = 0.0;
            Priority[o] = var(o).prioritycv;
            for (std::int32_t i = 1; i <= t.HVN; ++i) {
                // Only cells that exist, have a nonzero Ctrl and a nonzero ETFtyp contribute. Ctrl
                // becomes the link code: 1 marks a manipulable input, and 2 an input whose
                // corrected value ComputeTargets takes out of the target.
                if (!resolved(t.HVID[i]) || t.Ctrl[i][j] == 0 || !t.Cells[i][j] || t.Cells[i][j]->ETFtyp == 0)
                    continue;
                const int a = t.HVID[i] + 1;
                InModel[a] = 1;
                // An MV that is off has no gain in the matrix, so that nothing
                // moves it; the problem counts it where it stands, as the
                // cells do, by its cell's own gain.
                const TVar& in = var(a);
                const bool off = in.role == vrMV && inactive(in) && !in.WaitsForActiveProc();
                gain(a, o) = off ? t.Cells[i][j]->Gain() : t.Kmodel[i][j];
                link(a, o) = t.Ctrl[i][j];
                Priority[a] = var(a).priority;
            }
            dir_[o] = Kind[o];
            defined_[o] = 1;
        }
        // Second pass over the same columns: each output's offset is its initial value less the
        // gains times the inputs' initial values, so at the initial point the model gives back
        // initvalue. Example: initvalue 10 and one input at 3 with gain 2 give Offset 4, and 4 +
        // 2·3 = 10.
        for (std::int32_t j = 1; j <= t.VVN; ++j) {
            if (!resolved(t.VVID[j]))
                continue;
            const int o = t.VVID[j] + 1;
            double off = var(o).initvalue;
            for (std::int32_t i = 1; i <= t.HVN; ++i)
                if (resolved(t.HVID[i]))
                    off -= gain(t.HVID[i] + 1, o) * var(t.HVID[i] + 1).initvalue;
            Offset[o] = off;
        }
    }

    // 5. Bounds, scales and slopes.
    for (int i = 1; i <= n; ++i) {
        const TVar& v = var(i);
        // Bounds are moved into Work's frame by subtracting the offset.
        CtlLo[i] = v.controlmin - Offset[i];
        CtlHi[i] = v.controlmax - Offset[i];
        if (!v.limited) {
            Lo[i] = -kUnbounded;
            Hi[i] = kUnbounded;
        } else {
            const bool cv = v.role == vrCV;
            // A limited CV works between its control limits, any other variable between controll
            // and controlh; the soft deltas pull both bounds inward and a further 1e-5 keeps them
            // strictly inside. Example: limits 0..10, offset 2, soft deltas 1 and 1 give Lo = -2 +
            // 1 + 1e-5 = -0.99999 and Hi = 8 - 1 - 1e-5 = 6.99999.
            const double low = cv ? v.controlmin : v.controll;
            const double high = cv ? v.controlmax : v.controlh;
            Lo[i] = addMargin(low - Offset[i] + v.softdeltamin, 1e-5L);
            Hi[i] = addMargin(high - Offset[i] - v.softdeltamax, -1e-5L);
        }
        // Kind 4, the set point, replaces both pairs of bounds with the soft band around sv.
        if (Kind[i] == 4) {
            Lo[i] = v.sv - Offset[i] - v.softdeltamin;
            Hi[i] = v.sv - Offset[i] + v.softdeltamax;
            CtlLo[i] = Lo[i];
            CtlHi[i] = Hi[i];
        }
        // Scale is 1 / Hi, or 1 / Lo when Hi is near zero, or 1 when both are; Slope maps the band
        // onto the limit range. Example: Hi 5 gives Scale 0.2, and a band of 5 with limits 0..100
        // gives Slope 20.
        Scale[i] = 1.0;
        if (!IsNearZero(Hi[i]))
            Scale[i] = 1.0 / Hi[i];
        else if (!IsNearZero(Lo[i]))
            Scale[i] = 1.0 / Lo[i];
        const double band = Hi[i] - Lo[i];
        Slope[i] = IsNearZero(band) ? 1.0 : (v.limitmax - v.limitmin) / band;
    }

    // A flow the optimiser cannot move keeps its place in the search, as the
    // others see it, with no room to move.
    for (int i = 1; i <= n; ++i)
        if (pinned(var(i)))
            Lo[i] = Hi[i] = Work[i];

    // 6. Direction seeds.
    for (int i = 1; i <= n; ++i)
        if (!inactive(var(i)) && Kind[i] != 0 && Kind[i] != 3)
            dir_[i] = Kind[i];

    // The sweeps visit each variable's manipulable inputs alone, in
    // increasing order, and stop once one changes nothing: each is a
    // function of the directions and sums alone.
    const std::size_t stride = static_cast<std::size_t>(n) + 1;
    // Row j of Link is read as the links into variable j; those equal to 1 are copied into a
    // compressed list, inFrom_ from inStart_[j] up to inStart_[j + 1], so the sweeps skip every
    // zero entry.
    inStart_.assign(stride + 1, 0);
    inFrom_.clear();
    off_.assign(stride, 0);
    turns_.assign(stride, 0);
    for (int j = 1; j <= n; ++j) {
        inStart_[static_cast<std::size_t>(j)] = static_cast<int>(inFrom_.size());
        const std::uint8_t* links = &Link[static_cast<std::size_t>(j) * stride];
        for (int i = 1; i <= n; ++i)
            if (links[i] == 1)
                inFrom_.push_back(i);
        const TVar& v = var(j);
        // off_ marks Inactive variables, which push no direction to their inputs; turns_ marks
        // those whose direction may still change: not set points, and not of DV or UV role.
        off_[static_cast<std::size_t>(j)] = inactive(v);
        turns_[static_cast<std::size_t>(j)] = Kind[j] != 4 && v.role != vrDV && v.role != vrUV;
    }
    inStart_[stride] = static_cast<int>(inFrom_.size());
    // A sum beyond ±1e-5 sets the direction to 1 or 2; a sum inside that band leaves the direction
    // as it was. Returns whether the direction changed.
    auto turn = [&](int i, double s) {
        const int was = dir_[i];
        if (s > 1e-5)
            dir_[i] = 1;
        else if (s < -1e-5)
            dir_[i] = 2;
        return dir_[i] != was;
    };
    // 7. Backward sweeps: the sums accumulate over all sweeps.
    for (int sweep = 0; sweep < n; ++sweep) {
        bool changed = false;
        for (int j = 1; j <= n; ++j) {
            if (off_[static_cast<std::size_t>(j)] || (dir_[j] != 1 && dir_[j] != 2))
                continue;
            const double sign = dir_[j] == 1 ? 1.0 : -1.0;
            for (int e = inStart_[static_cast<std::size_t>(j)]; e < inStart_[static_cast<std::size_t>(j) + 1]; ++e) {
                const int i = inFrom_[static_cast<std::size_t>(e)];
                dirSum_[i] += sign * gain(i, j);
                changed = true;
            }
        }
        for (int i = 1; i <= n; ++i)
            if (turns_[static_cast<std::size_t>(i)] && turn(i, dirSum_[i]))
                changed = true;
        if (!changed)
            break;
    }
    // 8. Forward sweeps.
    for (int sweep = 0; sweep < n; ++sweep) {
        bool changed = false;
        for (int j = 1; j <= n; ++j) {
            if (off_[static_cast<std::size_t>(j)] || (dir_[j] != 0 && dir_[j] != 3))
                continue;
            double s = 0.0;
            for (int e = inStart_[static_cast<std::size_t>(j)]; e < inStart_[static_cast<std::size_t>(j) + 1]; ++e) {
                const int i = inFrom_[static_cast<std::size_t>(e)];
                if (dir_[i] == 1)
                    s += gain(i, j);
                else if (dir_[i] == 2)
                    s -= gain(i, j);
            }
            // Compared as bits, not with ==: a NaN sum equal to the last one ends the sweeps
            // instead of counting as a change on every sweep.
            if (std::bit_cast<std::uint64_t>(dirSum_[j]) != std::bit_cast<std::uint64_t>(s))
                changed = true;
            dirSum_[j] = s;
            if (turns_[static_cast<std::size_t>(j)] && turn(j, s))
                changed = true;
        }
        if (!changed)
            break;
    }
    // 9. From here on Kind is the direction.
    for (int i = 1; i <= n; ++i)
        Kind[i] = dir_[i];

    // 10. Free decision variables.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            if (link(i, j) == 1)
                Free[i] = 1;
    // A decision variable is the source of some link coded 1 and the target of none: the first
    // loop marks every source, and this loop clears every target. Ready is false when nothing is
    // free, and Solve then skips the search.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            if (link(i, j) == 1)
                Free[j] = 0;
    Ready = std::any_of(Free.begin() + 1, Free.end(), [](int f) { return f == 1; });

    // 11. Targets.
    ComputeTargets();

    // 12. Priority levels: renumbered all at once, so a new level is not met again.
    LevelCount = 0;
    // dir_ becomes scratch for the new level numbers. Example: priorities 2, 5 and 9 present
    // become levels 1, 2 and 3; a priority of 0 or outside 1..kLevels keeps its value.
    std::fill(dir_.begin(), dir_.end(), 0);
    for (int level = 1; level <= kLevels; ++level) {
        bool found = false;
        for (int i = 1; i <= n; ++i)
            if (Priority[i] == level) {
                if (!found)
                    ++LevelCount;
                found = true;
                dir_[i] = LevelCount;
            }
    }
    for (int i = 1; i <= n; ++i)
        if (dir_[i] != 0)
            Priority[i] = dir_[i];

    // 13. Variables of control loops leave the model.
    for (auto& tp : proc.Tunes) {
        const TTune& t = *tp;
        for (std::int32_t k = 1; k <= t.LoopCount; ++k) {
            const TControlLoop& l = t.ControlLoops[static_cast<std::size_t>(k)];
            if (l.Kind == 2 || l.Kind == 3 || (l.Kind == 1 && t.IRegulatorOn))
                for (std::int32_t index : {l.CVIndex, l.MVIndex})
                    if (resolved(index))
                        InModel[index + 1] = 0;
        }
    }
}

// Kind is now the direction. Targets: 1 at Lo, 2 at Hi, 3 at the middle of the band, 4 at the set
// point, with the band narrowed to ±2e-5 around it. Example: Kind 3 with Lo -1 and Hi 7 aims at 3.
void TSteadyState::ComputeTargets()
{
    const int n = VarCount;
    for (int i = 1; i <= n; ++i) {
        switch (Kind[i]) {
        case 1:
            Target[i] = Lo[i];
            break;
        case 2:
            Target[i] = Hi[i];
            break;
        case 3:
            Target[i] = (Lo[i] + Hi[i]) * 0.5;
            break;
        case 4:
            Target[i] = Proc->VarAt(i - 1).sv - Offset[i];
            Lo[i] = addMargin(Target[i], -2e-5L);
            Hi[i] = addMargin(Target[i], 2e-5L);
            break;
        default:
            break;
        }
    }
    // Inputs linked with code 2 are held at their corrected values, so their effect comes out of
    // the target: gain 2 and corrvalue 1.5 lower it by 3.
    for (int i = 1; i <= n; ++i)
        for (int j = 1; j <= n; ++j)
            if (link(i, j) == 2)
                Target[j] -= gain(i, j) * Proc->VarAt(i - 1).corrvalue;
}

// Groups variables connected by links coded 1 in either direction, merging two groups when a link
// joins them; groups of one variable then drop to 0 and the rest are renumbered 1..GroupCount.
void TSteadyState::SplitSubsystems()
{
    const int n = VarCount;
    GroupCount = 0;
    std::fill(Group.begin(), Group.end(), 0);
    // With fewer than two variables there is no subsystem, and GroupCount stays 0.
    if (n < 2)
        return;
    for (int i = 1; i <= n; ++i) {
        if (Group[i] == 0)
            Group[i] = ++GroupCount;
        int a = Group[i];
        // Example: links 1-3 and 2-3. Variable 1 opens group 1 and pulls 3 in; variable 2 opens
        // group 2, meets 3, which already belongs to group 1, and group 2 is merged into group 1.
        for (int k = i + 1; k <= n; ++k) {
            if (link(i, k) != 1 && link(k, i) != 1)
                continue;
            if (Group[k] < 1) {
                Group[k] = a;
            } else {
                const int to = Group[k];
                for (int v = 1; v <= n; ++v)
                    if (Group[v] == a)
                        Group[v] = to;
                a = to;
            }
        }
    }
    // New numbers are written as negatives so that a group renumbered to c is not taken for old
    // group c when that group is scanned later.
    int c = 0;
    for (int g = 1; g <= GroupCount; ++g) {
        if (SubsystemSize(g) > 1) {
            ++c;
            for (int v = 1; v <= n; ++v)
                if (Group[v] == g)
                    Group[v] = -c; // marked until the pass ends
        }
    }
    for (int v = 1; v <= n; ++v)
        Group[v] = Group[v] < 0 ? -Group[v] : 0;
    GroupCount = c;
}

int TSteadyState::SubsystemSize(int g) const
{
    int size = 0;
    for (int i = 1; i <= VarCount; ++i)
        if (Group[i] == g)
            ++size;
    return size;
}

void TSteadyState::SelectSubsystem(int g)
{
    for (int i = 1; i <= VarCount; ++i)
        InGroup[i] = Group[i] == g ? 1 : 0;
}

// ---- Scoring ----

bool TSteadyState::recomputed(int i) const { return Free[i] != 1 && InModel[i] == 1 && Output[i]; }

// Builds the compressed lists PropagateModel walks: for each recomputed variable, its inputs with
// a nonzero gain, in index order; any other variable gets an empty range.
void TSteadyState::collectInputs()
{
    const int n = VarCount;
    const std::size_t stride = static_cast<std::size_t>(n) + 1;
    inputStart_.assign(stride + 1, 0);
    inputFrom_.clear();
    inputGain_.clear();
    for (int i = 1; i <= n; ++i) {
        inputStart_[static_cast<std::size_t>(i)] = static_cast<int>(inputFrom_.size());
        if (!recomputed(i))
            continue;
        const double* gains = &Gain[static_cast<std::size_t>(i) * stride];
        for (int k = 1; k <= n; ++k)
            if (gains[k] != 0.0) {
                inputFrom_.push_back(k);
                inputGain_.push_back(gains[k]);
            }
    }
    inputStart_[stride] = static_cast<int>(inputFrom_.size());
}

// Runs the linear model in Jacobi sweeps: each recomputed variable becomes its offset plus its
// gains times the previous sweep's input values, and every other variable keeps its own. At most 7
// sweeps run, so a value passes through at most seven relations per call. Example: Offset 4 and
// one input at 3 with gain 2 give 10.
void TSteadyState::PropagateModel()
{
    const int n = VarCount;
    // While inputsHeld_ is set the lists from an earlier call are reused; otherwise they are
    // rebuilt on every call.
    if (!inputsHeld_)
        collectInputs();
    for (int i = 1; i <= n; ++i)
        a_[i] = Work[i] + Offset[i];
    for (int sweep = 0; sweep < 7; ++sweep) {
        bool changed = false;
        for (int i = 1; i <= n; ++i) {
            if (!recomputed(i)) {
                b_[i] = a_[i];
                continue;
            }
            double s = Offset[i];
            const int end = inputStart_[static_cast<std::size_t>(i) + 1];
            for (int e = inputStart_[static_cast<std::size_t>(i)]; e < end; ++e)
                s += inputGain_[static_cast<std::size_t>(e)] * a_[inputFrom_[static_cast<std::size_t>(e)]];
            b_[i] = s;
            changed = changed || std::bit_cast<std::uint64_t>(s) != std::bit_cast<std::uint64_t>(a_[i]);
            // One work unit per variable plus one per input term; the plan loops compare the total
            // with PlanWork to cut their enumeration.
            work_ += 1 + end - inputStart_[static_cast<std::size_t>(i)];
        }
        a_.swap(b_);
        // A sweep is a function of the values alone: once one changes no
        // bit, every later sweep repeats it.
        if (!changed)
            break;
    }
    // Back into Work's frame.
    for (int i = 1; i <= n; ++i)
        Work[i] = a_[i] - Offset[i];
}

// Sums over the current plan's CVs: each bound violation weighted by priority, penalty and Scale,
// plus the direction term (Work for minimise, -Work for maximise, distance to the band's middle
// for 3 and 4). Returns the square of the sum and keeps it in CurrentCost. Example: one CV of Kind
// 1 inside its bounds with Work 2 and Scale 0.5 gives a sum of 1 and a cost of 1.
double TSteadyState::ModelCost()
{
    PropagateModel();
    double sum = 0.0;
    for (int s = 1; s <= CvCount; ++s) {
        if (!CvMask[s])
            continue;
        const int v = CvItems[s];
        const double w = static_cast<double>(PriorityWeight(Priority[v]));
        const double below = Work[v] < Lo[v] ? w * (Lo[v] - Work[v]) : 0.0;
        const double above = Work[v] > Hi[v] ? w * (Work[v] - Hi[v]) : 0.0;
        sum += (below + above) * Proc->VarAt(v - 1).penalty * Scale[v];
        switch (Kind[v]) {
        case 1:
            sum += Work[v] * Scale[v];
            break;
        case 2:
            sum -= Work[v] * Scale[v];
            break;
        case 3:
        case 4:
            sum += std::fabs(Work[v] - 0.5 * Lo[v] - 0.5 * Hi[v]) * Scale[v];
            break;
        default:
            break;
        }
    }
    CurrentCost = sum * sum;
    return CurrentCost;
}

// The tolerance is 1e-5 times m, and tryPlan passes 1. Kinds 1 and 2 never count as violated here;
// each CV of the plan has its Violated flag set or cleared.
bool TSteadyState::ModelFeasible(double m)
{
    const double tol = 1e-5 * m;
    int count = 0;
    for (int s = 1; s <= CvCount; ++s) {
        if (!CvMask[s])
            continue;
        const int v = CvItems[s];
        const double x = Work[v];
        bool bad = false;
        switch (Kind[v]) {
        case 0:
            bad = Proc->VarAt(v - 1).limited && (x < CtlLo[v] - tol || x > CtlHi[v] + tol);
            break;
        case 3:
            bad = x < CtlLo[v] - tol || x > CtlHi[v] + tol;
            break;
        case 4:
            bad = std::fabs(x - Target[v]) > tol;
            break;
        default:
            break;
        }
        Violated[v] = bad ? 1 : 0;
        if (bad)
            ++count;
    }
    return count == 0;
}

// Resets a record to n + 1 zeroed entries and sets Feasible to true; EvaluateCandidate clears
// before each fill, so Feasible ends false when any CV of the group was violated.
void TSteadyState::ClearCandidate(TOneSolve& rec)
{
    const std::size_t m = static_cast<std::size_t>(VarCount) + 1;
    rec.Name.clear();
    rec.Values.assign(m, 0.0);
    rec.CvViolated.assign(m, 0);
    rec.Moved.assign(m, 0);
    rec.LevelViolations.fill(0);
    rec.TopLevel = 0;
    rec.ViolationCount = 0;
    rec.MovedCount = 0;
    rec.Objective = 0.0;
    rec.MoveSquares = 0.0;
    rec.ViolationCode = 0;
    rec.Distance = 0.0;
    Feasible = true;
}

// Scores the processor's present state as a candidate: the group's movable MVs are clamped into
// their control limits, the model runs, and every ssvalue is recorded. Moves are then measured
// against record 0, and CVs are checked by their direction.
void TSteadyState::EvaluateCandidate(TOneSolve& rec, const std::string& name)
{
    TProc& proc = *Proc;
    const int n = VarCount;
    ClearCandidate(rec);
    rec.Name = name;
    for (int i = 1; i <= n; ++i) {
        TVar& v = proc.VarAt(i - 1);
        if (!InGroup[i] || v.role != vrMV || pinned(v))
            continue;
        // ssvalue, corrvalue and calcvalue all take the clamped value, so the model sees it.
        if (v.ssvalue > v.controlmax)
            v.ssvalue = v.corrvalue = v.calcvalue = v.controlmax;
        else if (v.ssvalue < v.controlmin)
            v.ssvalue = v.corrvalue = v.calcvalue = v.controlmin;
    }
    runModel(proc);
    for (int i = 1; i <= n; ++i)
        rec.Values[static_cast<std::size_t>(i)] = proc.VarAt(i - 1).ssvalue;
    const TOneSolve& first = Candidates[0];
    int cvs = 0;
    for (int i = 1; i <= n; ++i) {
        if (!InGroup[i])
            continue;
        const TVar& v = proc.VarAt(i - 1);
        const double x = rec.Values[static_cast<std::size_t>(i)];
        if (v.role == vrMV) {
            // Moves are counted as percentages of the MV's limit span: a move of 5 on a span of 50
            // counts 10 and adds 100 to MoveSquares. Record 0 is compared with itself, so it moves
            // nothing.
            double d = first.Values.size() > static_cast<std::size_t>(i) ? first.Values[static_cast<std::size_t>(i)] - x : 0.0;
            if (&rec == &first)
                d = 0.0;
            if (!IsNearZero(d)) {
                d = d / spanOf(v) * 100.0;
                rec.MoveSquares += d * d;
                ++rec.MovedCount;
                rec.Moved[static_cast<std::size_t>(i)] = 1;
            }
        } else if (v.role == vrCV) {
            ++cvs;
            bool bad = false;
            double beyond = 0.0; // outside the limits it violates
            const double w = static_cast<double>(PriorityWeight(Priority[i]));
            switch (Kind[i]) {
            case 1:
            case 2:
                // Minimised CVs add x and maximised ones -x to Objective, so a lower Objective is
                // better for both.
                bad = x > v.controlmax || x < v.controlmin;
                beyond = x > v.controlmax ? x - v.controlmax : v.controlmin - x;
                rec.Objective += Kind[i] == 1 ? x : -x;
                break;
            case 3: {
                double dist = 0.0;
                if (x > v.controlmax) {
                    dist = x - v.controlmax;
                    bad = true;
                }
                if (x < v.controlmin) {
                    dist = x - v.controlmin;
                    bad = true;
                }
                beyond = std::fabs(dist);
                // A range CV adds to Objective only when outside, by its priority weight times the
                // distance over its span.
                if (bad)
                    rec.Objective += w * std::fabs(dist / spanOf(v));
                break;
            }
            case 4: {
                const long double lx = x;
                // Tested in long double so that sv plus the soft delta plus 1e-5 is not rounded
                // before the comparison.
                bad = lx > static_cast<long double>(v.sv) + v.softdeltamax + 1e-5L ||
                      lx < static_cast<long double>(v.sv) - v.softdeltamin - 1e-5L;
                beyond = x > v.sv ? x - (v.sv + v.softdeltamax) : (v.sv - v.softdeltamin) - x;
                rec.Objective += w * std::fabs(x - v.sv);
                break;
            }
            default:
                break;
            }
            if (bad) {
                // Distance sums the weighted distances beyond the violated limits, relative to
                // each span; LevelViolations counts violations per priority level for the
                // violation code.
                rec.Distance += w * std::fabs(beyond / spanOf(v));
                rec.CvViolated[static_cast<std::size_t>(i)] = 1;
                ++rec.ViolationCount;
                if (Priority[i] >= 1 && Priority[i] <= kLevels)
                    ++rec.LevelViolations[static_cast<std::size_t>(Priority[i])];
                Feasible = false;
            }
        }
    }
    // cvs, the group's CV count, is the code's base; TopLevel is the highest level with a
    // violation, and 0 when there is none.
    rec.ViolationCode = ViolationCode(rec.LevelViolations, cvs);
    for (int l = kLevels; l >= 1; --l)
        if (rec.LevelViolations[static_cast<std::size_t>(l)] > 0) {
            rec.TopLevel = l;
            break;
        }
}

// ---- Search ----

void TSteadyState::saveStart()
{
    // Start is the point every plan restarts from; Best is the lowest-cost point the plan loop has
    // seen.
    Start = Work;
    StartCost = CurrentCost;
}
void TSteadyState::restoreStart()
{
    Work = Start;
    CurrentCost = StartCost;
}
void TSteadyState::saveBest()
{
    Best = Work;
    BestCost = CurrentCost;
}
void TSteadyState::restoreBest()
{
    Work = Best;
    CurrentCost = BestCost;
}

// Lists the group's MV candidates (free and in the model) and CV candidates (in the model, not
// Inactive, of CV role, with a direction), both with entry 0 unused and at most uMatrix::kMaxDim
// entries; any beyond that are only counted and logged. Both masks start with every candidate on.
void TSteadyState::BuildCandidateLists()
{
    TProc& proc = *Proc;
    const int n = VarCount;
    MvItems.assign(1, 0);
    CvItems.assign(1, 0);
    int skippedMv = 0;
    int skippedCv = 0;
    for (int i = 1; i <= n; ++i) {
        const TVar& v = proc.VarAt(i - 1);
        if (InModel[i] == 1 && Free[i] == 1 && InGroup[i] == 1) {
            if (static_cast<int>(MvItems.size()) > uMatrix::kMaxDim)
                ++skippedMv;
            else
                MvItems.push_back(i);
        }
        if (InModel[i] == 1 && !inactive(v) && v.role == vrCV && Kind[i] != 0 && InGroup[i] == 1) {
            if (static_cast<int>(CvItems.size()) > uMatrix::kMaxDim) {
                ++skippedCv;
            } else {
                CvItems.push_back(i);
                IsCV[i] = 1;
            }
        }
    }
    if (skippedMv > 0)
        logBound("MV", uMatrix::kMaxDim + skippedMv);
    if (skippedCv > 0)
        logBound("CV", uMatrix::kMaxDim + skippedCv);
    MvCount = static_cast<int>(MvItems.size()) - 1;
    CvCount = static_cast<int>(CvItems.size()) - 1;
    MvMask.assign(static_cast<std::size_t>(MvCount) + 1, 1);
    CvMask.assign(static_cast<std::size_t>(CvCount) + 1, 1);
    MvMask[0] = CvMask[0] = 0;
    // 2^bits - 1 plans, at least 1: three MVs give 7 plans, and none gives 1.
    MvPlanCount = (std::int64_t{1} << planBits(MvCount)) - 1;
    CvPlanCount = (std::int64_t{1} << planBits(CvCount)) - 1;
    if (MvPlanCount == 0)
        MvPlanCount = 1;
    if (CvPlanCount == 0)
        CvPlanCount = 1;
}

void TSteadyState::logBound(const char* what, int count)
{
    const std::string text = Proc->Name + ": кандидатов " + what + " " + std::to_string(count) +
                             ", перебор ограничен";
    logOnce(text);
}

// The processor's OptimiserSaid set remembers each text, so a given message is logged once for as
// long as the set holds it.
void TSteadyState::logOnce(const std::string& text)
{
    if (!Proc->OptimiserSaid.insert(text).second)
        return;
    if (runtime().addLog)
        runtime().addLog(text);
}

// Least-squares step for the MVs switched on in the plan (P), with those switched off (Q) held at
// their Work values. Solves N y = W d, where N = W Aᵀ, W holds the gains into the plan's CVs
// scaled by each CV's Slope, and d holds the CVs' targets less the held MVs' share; y is written
// into Work. With no MV on, nothing changes.
void TSteadyState::SolvePreliminary()
{
    using namespace uMatrix;
    std::vector<int>& P = planIn_;
    std::vector<int>& Q = planOut_;
    std::vector<int>& C = planCvs_;
    P.clear();
    Q.clear();
    C.clear();
    for (int r = 1; r <= MvCount; ++r)
        (MvMask[r] ? P : Q).push_back(MvItems[r]);
    for (int s = 1; s <= CvCount; ++s)
        if (CvMask[s])
            C.push_back(CvItems[s]);
    const int a = static_cast<int>(P.size());
    const int b = static_cast<int>(Q.size());
    const int c = static_cast<int>(C.size());
    if (a == 0)
        return;
    ++g_preliminarySolves;
    // A (a x c) the gains, W := A with column s weighted, N := W Aᵀ (a x a);
    // A is kept as its transpose, the gains into one CV in a row.
    W_.setSize(a, c);
    At_.setSize(c, a);
    for (int s = 1; s <= c; ++s) {
        const double slope = Slope[C[s - 1]];
        double* at = &At_(s, 1);
        for (int r = 1; r <= a; ++r) {
            at[r - 1] = gain(P[r - 1], C[s - 1]);
            W_(r, s) = at[r - 1] * slope;
        }
    }
    d_.setLength(c);
    for (int s = 1; s <= c; ++s) {
        double f = 0.0; // part held by the MVs that may not move
        for (int r = 1; r <= b; ++r)
            f += gain(Q[r - 1], C[s - 1]) * Work[Q[r - 1]];
        d_[s] = Target[C[s - 1]] - f;
    }
    // Each N(r, q) is the sum over s in increasing order, as one sum at a
    // time would give it; eight (then four, then two) of a row are carried
    // along s at once, in pairs, each pair added and multiplied as two
    // doubles apart.
    N_.setSize(a, a);
    using Pair = double __attribute__((vector_size(2 * sizeof(double))));
    auto load = [](const double* p) {
        Pair v;
        std::memcpy(&v, p, sizeof v);
        return v;
    };
    for (int r = 1; r <= a; ++r) {
        double* row = &N_(r, 1);
        const double* wr = &W_(r, 1);
        int q0 = 0;
        for (; q0 + 8 <= a; q0 += 8) {
            Pair s0{}, s1{}, s2{}, s3{};
            for (int s = 1; s <= c; ++s) {
                const double* at = &At_(s, 1) + q0;
                // Both lanes carry the same weight, so each lane accumulates a different column q
                // of the row.
                const Pair w = {wr[s - 1], wr[s - 1]};
                s0 += w * load(at);
                s1 += w * load(at + 2);
                s2 += w * load(at + 4);
                s3 += w * load(at + 6);
            }
            std::memcpy(row + q0, &s0, sizeof s0);
            std::memcpy(row + q0 + 2, &s1, sizeof s1);
            std::memcpy(row + q0 + 4, &s2, sizeof s2);
            std::memcpy(row + q0 + 6, &s3, sizeof s3);
        }
        for (; q0 + 4 <= a; q0 += 4) {
            Pair s0{}, s1{};
            for (int s = 1; s <= c; ++s) {
                const double* at = &At_(s, 1) + q0;
                const Pair w = {wr[s - 1], wr[s - 1]};
                s0 += w * load(at);
                s1 += w * load(at + 2);
            }
            std::memcpy(row + q0, &s0, sizeof s0);
            std::memcpy(row + q0 + 2, &s1, sizeof s1);
        }
        for (; q0 + 2 <= a; q0 += 2) {
            Pair s0{};
            for (int s = 1; s <= c; ++s)
                s0 += Pair{wr[s - 1], wr[s - 1]} * load(&At_(s, 1) + q0);
            std::memcpy(row + q0, &s0, sizeof s0);
        }
        // An odd count leaves one column for a plain scalar sum.
        if (q0 < a) {
            double sum = 0.0;
            for (int s = 1; s <= c; ++s)
                sum += wr[s - 1] * At_(s, q0 + 1);
            row[q0] = sum;
        }
    }
    MatrixTimesVector(W_, d_, w_);
    SolveWith(N_, w_, y_);
    for (int r = 1; r <= a; ++r)
        Work[P[r - 1]] = y_[r];
    const std::int64_t a64 = a;
    // Work units for this solve, which count toward PlanWork in the plan loops. Example: a = 4, b
    // = 2 and c = 3 add 24 + 6 + 48 + 128 + 16 = 222 units.
    work_ += 2 * a64 * c + std::int64_t{b} * c + a64 * a64 * c + 2 * a64 * a64 * a64 + a64 * a64;
}

// max(Lo, Hi) keeps the range valid for std::clamp when Hi lies below Lo; the value then goes to
// Lo.
void TSteadyState::ClampFreeVariables()
{
    for (int i = 1; i <= VarCount; ++i)
        if (Free[i] != 0)
            Work[i] = std::clamp(Work[i], Lo[i], std::max(Lo[i], Hi[i]));
}

// Turns the group's Work back into model values: MVs get ssvalue and calcvalue, CVs get ssvalue,
// and pinned variables and other roles are left alone. EvaluateCandidate then runs the model from
// these values.
void TSteadyState::WriteBackWorkingPoint()
{
    for (int i = 1; i <= VarCount; ++i) {
        if (!InGroup[i])
            continue;
        TVar& v = Proc->VarAt(i - 1);
        const double x = Work[i] + Offset[i];
        if (pinned(v))
            continue; // it stays where it stands
        if (v.role == vrMV) {
            v.ssvalue = x;
            v.calcvalue = x;
        } else if (v.role == vrCV) {
            v.ssvalue = x;
        }
    }
}

// Recording stops once kRecords slots are in use; later candidates are dropped without a message.
void TSteadyState::RecordCandidate(const std::string& name)
{
    if (LastCandidate + 1 >= kRecords)
        return;
    ++LastCandidate;
    EvaluateCandidate(Candidates[static_cast<std::size_t>(LastCandidate)], name);
}

// Returns positions 1..count sorted by rising priority (only its low byte for CVs) by pairwise
// exchange, so equal priorities may change their relative order.
std::vector<int> TSteadyState::planOrder(const std::vector<int>& items, int count, bool lowByte) const
{
    std::vector<int> order(static_cast<std::size_t>(count) + 1);
    for (int k = 1; k <= count; ++k)
        order[static_cast<std::size_t>(k)] = k;
    auto prio = [&](int pos) {
        const int p = Priority[items[static_cast<std::size_t>(pos)]];
        return lowByte ? (p & 0xFF) : p;
    };
    // Exchange ordering, lowest priority first.
    for (int i = 1; i < count; ++i)
        for (int j = i + 1; j <= count; ++j)
            if (prio(order[j]) < prio(order[i]))
                std::swap(order[i], order[j]);
    return order;
}

void TSteadyState::NextMvPlan() { stepMvPlan(planOrder(MvItems, MvCount, false)); }

// Counts the MV plan up by one, reading the mask as a binary number over the order with the lowest
// priority as the least significant bit. Example with two MVs: 01, then 10, then 11.
void TSteadyState::stepMvPlan(const std::vector<int>& order)
{
    if (MvCount > kPlanLimit)
        logBound("MV", MvCount);
    shiftPlan(MvMask, order, MvCount, 1);
}

void TSteadyState::NextCvPlan() { stepCvPlan(planOrder(CvItems, CvCount, true)); }

// Counts the CV plan down by one, so CVs of the lowest priority switch off first. StopCvPlans is
// set once any CV above the lowest level is off. Example: three CVs of priorities 1, 1, 2 start at
// 111, step to 110, 101 and 100, and the next step, 011, turns off the priority-2 CV and stops the
// loop.
void TSteadyState::stepCvPlan(const std::vector<int>& order)
{
    if (CvCount > kPlanLimit)
        logBound("CV", CvCount);
    shiftPlan(CvMask, order, CvCount, -1);
    StopCvPlans = false;
    if (CvCount == 0)
        return;
    const int lowest = Priority[CvItems[order[1]]] & 0xFF;
    for (int k = 1; k <= CvCount; ++k)
        if ((Priority[CvItems[order[k]]] & 0xFF) > lowest && !CvMask[order[k]])
            StopCvPlans = true;
}

// How many plans the CV loop can reach before StopCvPlans: 2^L, where L counts the leading
// positions of the order that share the lowest priority, capped at CvPlanCount. Example:
// priorities 1, 1, 2 give 4, namely 111, 110, 101 and 100.
std::int64_t TSteadyState::cvPlansAtMost(const std::vector<int>& order) const
{
    if (CvCount == 0)
        return CvPlanCount;
    const int bits = planBits(CvCount);
    const int lowest = Priority[CvItems[order[1]]] & 0xFF;
    int level = 0;
    while (level < bits && (Priority[CvItems[order[level + 1]]] & 0xFF) == lowest)
        ++level;
    return std::min(CvPlanCount, std::int64_t{1} << level);
}

// Every plan starts from the same saved point; its cost only updates Best, while feasibility at
// tolerance 1e-5 decides whether the loop stops.
bool TSteadyState::tryPlan()
{
    restoreStart();
    SolvePreliminary();
    ClampFreeVariables();
    if (ModelCost() < BestCost)
        saveBest();
    return ModelFeasible(1);
}

void TSteadyState::noteCut(const char* what, std::int64_t tried, std::int64_t total)
{
    cuts_.push_back(std::string("перебор планов ") + what + " прерван на пределе счёта: проверены первые " +
                    std::to_string(tried) + " из " + std::to_string(total) + " и последний");
}

// Folds relations that run through a CV into direct gains: for each CV u with an output v, every
// input w of u gets gain(u, v)·gain(w, u) added toward v, and u's outgoing gains are then cleared.
// Example: w to u with gain 2 and u to v with gain 3 add 6 to gain(w, v).
void TSteadyState::EliminateCvRelations()
{
    const int n = VarCount;
    for (int u = 1; u <= n; ++u) {
        if (IsCV[u] != 1)
            continue;
        bool had = false;
        for (int v = 1; v <= n; ++v) {
            if (IsNearZero(gain(u, v)))
                continue;
            had = true;
            for (int w = 1; w <= n; ++w)
                if (!IsNearZero(gain(w, u)))
                    gain(w, v) = gain(u, v) * gain(w, u) + gain(w, v);
        }
        if (had)
            for (int v = 1; v <= n; ++v)
                gain(u, v) = 0.0;
    }
}

// Filters the recorded candidates in stages, each keeping only those tied for the best on its
// measure: lowest violation code, then smallest Distance, then fewest moved MVs, then smallest
// Objective, then smallest MoveSquares times Objective. A stage that would leave none is undone by
// recount.
void TSteadyState::ChooseBestCandidate()
{
    const int L = LastCandidate;
    if (L < 0)
        return;
    if (L == 0) {
        ApplyCandidate(0);
        return;
    }
    std::array<bool, kRecords> alive{};
    auto rec = [&](int k) -> const TOneSolve& { return Candidates[static_cast<std::size_t>(k)]; };
    // A step that would leave none alive leaves those it found.
    std::array<bool, kRecords> before{};
    auto recount = [&] {
        int count = 0;
        for (int k = 0; k <= L; ++k)
            count += alive[static_cast<std::size_t>(k)];
        if (count == 0)
            alive = before;
        before = alive;
        return count;
    };
    for (int k = 0; k <= L; ++k)
        alive[static_cast<std::size_t>(k)] = true;
    before = alive;

    std::int64_t m = INT64_MAX;
    for (int k = 0; k <= L; ++k)
        m = std::min(m, rec(k).ViolationCode);
    for (int k = 0; k <= L; ++k)
        if (rec(k).ViolationCode > m)
            alive[static_cast<std::size_t>(k)] = false;
    int count = recount();

    // The violated CVs brought nearer, before the fewest flows moved: a set
    // point out of reach is approached until a flow reaches its limit.
    if (count > 1) {
        double md = std::numeric_limits<double>::infinity();
        for (int k = 0; k <= L; ++k)
            if (alive[static_cast<std::size_t>(k)])
                md = std::min(md, rec(k).Distance);
        for (int k = 0; k <= L; ++k)
            if (alive[static_cast<std::size_t>(k)] && rec(k).Distance - md >= 1e-8)
                alive[static_cast<std::size_t>(k)] = false;
        count = recount();
    }
    if (count > 1) {
        int mm = INT_MAX;
        // Record 0, which never moves anything, takes no part in this stage and keeps whatever
        // state it had.
        for (int k = 1; k <= L; ++k)
            if (alive[static_cast<std::size_t>(k)])
                mm = std::min(mm, rec(k).MovedCount);
        for (int k = 1; k <= L; ++k)
            if (alive[static_cast<std::size_t>(k)] && rec(k).MovedCount > mm)
                alive[static_cast<std::size_t>(k)] = false;
        count = recount();
    }
    if (count > 1) {
        // Ties within 1e-8 survive. Example: objectives 3.0, 3.000000005 and 4 keep the first two.
        double mo = rec(0).Objective;
        for (int k = 1; k <= L; ++k)
            if (alive[static_cast<std::size_t>(k)] && rec(k).Objective < mo)
                mo = rec(k).Objective;
        for (int k = 0; k <= L; ++k)
            if (alive[static_cast<std::size_t>(k)] && rec(k).Objective - mo >= 1e-8)
                alive[static_cast<std::size_t>(k)] = false;
        count = recount();
    }
    if (count > 1) {
        // The product is compared from record 1 on, starting from twice record 1's product, with
        // the same 1e-8 tolerance.
        double mp = 2.0 * rec(1).MoveSquares * rec(1).Objective;
        for (int k = 1; k <= L; ++k) {
            const double p = rec(k).MoveSquares * rec(k).Objective;
            if (alive[static_cast<std::size_t>(k)] && p < mp)
                mp = p;
        }
        for (int k = 1; k <= L; ++k)
            if (alive[static_cast<std::size_t>(k)] && rec(k).MoveSquares * rec(k).Objective - mp >= 1e-8)
                alive[static_cast<std::size_t>(k)] = false;
        recount();
    }
    // A tie goes to the candidate that moves least, the earlier of equals,
    // so the present point stands where it is among them; but not a present
    // point inside the limits and within a soft delta of one while every CV
    // is in (PresentHolds): the others bring that CV back inside its margin.
    const bool inMargin = rec(0).ViolationCount == 0 && !PresentHolds();
    int chosen = -1;
    for (int k = inMargin ? 1 : 0; k <= L; ++k)
        if (alive[static_cast<std::size_t>(k)] && (chosen < 0 || rec(k).MoveSquares < rec(chosen).MoveSquares))
            chosen = k;
    ApplyCandidate(chosen < 0 ? 0 : chosen);
}

// Writes the chosen record's values into every variable's ssvalue, and into calcvalue and
// corrvalue for each moved variable and each movable MV of the group; Chosen keeps the index.
void TSteadyState::ApplyCandidate(int k)
{
    Chosen = k;
    const TOneSolve& rec = Candidates[static_cast<std::size_t>(k)];
    for (int i = 1; i <= VarCount; ++i) {
        TVar& v = Proc->VarAt(i - 1);
        const double x = rec.Values[static_cast<std::size_t>(i)];
        v.ssvalue = x;
        // Every flow the search may move takes the chosen point, moved there
        // or not: what an earlier plan wrote into it is no target.
        if (rec.Moved[static_cast<std::size_t>(i)] == 1 || (InGroup[i] && v.role == vrMV && !pinned(v)))
            v.calcvalue = v.corrvalue = x;
    }
}

// True when some configuration CV that is Inactive or lacks a good reading has a cell with Ctrl 1
// from an input in this group.
bool TSteadyState::CvOut() const
{
    const TProc& proc = *Proc;
    const int n = VarCount;
    auto ours = [&](std::int32_t index) { return index >= 0 && index < n && InGroup[index + 1]; };
    for (const auto& tp : proc.Tunes) {
        const TTune& t = *tp;
        for (std::int32_t j = 1; j <= t.VVN; ++j) {
            if (t.VVID[j] < 0 || t.VVID[j] >= n)
                continue;
            const TVar& v = proc.VarAt(t.VVID[j]);
            if (v.role != vrCV || (!inactive(v) && v.ReadingGood()))
                continue;
            for (std::int32_t i = 1; i <= t.HVN; ++i)
                if (t.Ctrl[i][j] == 1 && t.Cells[i][j] && ours(t.HVID[i]))
                    return true;
        }
    }
    return false;
}

// Whether record 0 already meets the limits: no violation, and every range CV (Kind 3) inside its
// limits, narrowed by its soft deltas when it is limited and its band is wide enough for them.
// Example: limits 0..10 with soft deltas 1 and 1 are tested as 1..9; limits 0..1.5 with the same
// deltas stay 0..1.5.
bool TSteadyState::PresentHolds() const
{
    if (LastCandidate < 0)
        return false;
    const TOneSolve& first = Candidates[0];
    if (first.ViolationCount != 0)
        return false;
    if (CvOut())
        return true; // the operator's limits alone, as the evaluation tests them
    for (int s = 1; s <= CvCount; ++s) {
        const int i = CvItems[static_cast<std::size_t>(s)];
        if (Kind[i] != 3)
            continue; // a set point's soft band is the evaluation's own test
        const TVar& v = Proc->VarAt(i - 1);
        double lo = v.controlmin;
        double hi = v.controlmax;
        if (v.limited && hi - lo > v.softdeltamin + v.softdeltamax) {
            lo += v.softdeltamin;
            hi -= v.softdeltamax;
        }
        const double x = first.Values[static_cast<std::size_t>(i)];
        if (!(x >= lo && x <= hi))
            return false;
    }
    return true;
}

// Passes the group mask and directions to the iterative solver, which moves the processor's MVs
// directly.
void TSteadyState::iterate() { Iterative().IterativeSolve(*Proc, InGroup, Kind); }

// Candidate sequence for one subsystem: record 0 is the present state, then comes the preliminary
// solve. A feasible group without minimise or maximise directions tries MV plans and may keep the
// present point. Otherwise the linear program is solved, CV plans are tried while infeasible,
// iterative runs from the present, initial and random points follow while still infeasible, and
// the best record is chosen.
void TSteadyState::SearchSubsystem(int g)
{
    TProc& proc = *Proc;
    const int n = VarCount;
    Chosen = -1;
    SelectSubsystem(g);
    LastCandidate = -1;
    // EvaluateCandidate measures every later record's moves against record 0's values.
    RecordCandidate("Начальное состояние");
    HasMinMax = false;
    for (int i = 1; i <= n; ++i)
        if (InGroup[i] && (Kind[i] == 1 || Kind[i] == 2))
            HasMinMax = true;
    BuildCandidateLists();
    ModelCost();
    saveStart();
    saveBest();
    // Best keeps the present point, but its cost is raised to 1e32 so the first plan tried always
    // replaces it.
    BestCost = 1e32;
    // Without MV or CV candidates, only record 0 stays and Chosen stays -1.
    if (MvCount == 0 || CvCount == 0)
        return;

    SolvePreliminary();
    WriteBackWorkingPoint();
    RecordCandidate("Предварительное");

    if (Feasible && !HasMinMax) {
        // The fewest MVs that serve every CV, lowest priorities first.
        std::fill(MvMask.begin(), MvMask.end(), 0);
        // The first plan has a single MV on: the one with the lowest priority below 100, or MV 1
        // when none is lower.
        int first = 1;
        for (int r = 1; r <= MvCount; ++r)
            if (Priority[MvItems[r]] < 100 && Priority[MvItems[r]] < Priority[MvItems[first]])
                first = r;
        MvMask[first] = 1;
        std::fill(CvMask.begin() + 1, CvMask.end(), 1);
        const std::vector<int> order = planOrder(MvItems, MvCount, false);
        holdPastBits(MvMask, order, MvCount);
        const HoldInputs held(*this);
        const std::int64_t spent = work_;
        PlansTried = 0;
        PlansCut = false;
        bool found = false;
        for (std::int64_t k = 1;; ++k) {
            found = tryPlan();
            ++PlansTried;
            if (k >= MvPlanCount || found)
                break;
            // Once the work since the loop began reaches PlanWork, the plan number jumps ahead so
            // the next pass is the loop's last. Example: with 15 plans and a cut after plan 6, the
            // mask advances by 9 and k becomes 14, so plan 15 is tried next and ends the loop.
            if (!PlansCut && k + 1 < MvPlanCount && work_ - spent >= PlanWork) {
                // The rest is skipped up to the last plan, where the whole
                // enumeration ends when no plan before serves every CV.
                PlansCut = true;
                noteCut("MV", k, MvPlanCount);
                shiftPlan(MvMask, order, MvCount, MvPlanCount - k);
                k = MvPlanCount - 1;
                continue;
            }
            stepMvPlan(order);
        }
        // The lowest-cost plan, not the last one tried, becomes the working point.
        restoreBest();
        ClampFreeVariables();
        WriteBackWorkingPoint();
        RecordCandidate("При разных планах MV");
        // A plan pulls the CVs towards the middles of their bands, so one CV
        // less (switched off, say) moves the flows although nothing asks for
        // it. Where the present point already meets every limit, it stands
        // unless the plan serves the set points better.
        const TOneSolve& plan = Candidates[static_cast<std::size_t>(LastCandidate)];
        if (PresentHolds() && Candidates[0].Objective - plan.Objective <= 1e-8) {
            ApplyCandidate(0);
            return;
        }
        // Descent follows only when the last plan passed the plan test but the recorded evaluation
        // still found a violation.
        if (found && !Feasible)
            iterate();
        return;
    }

    // Solved now, before relations through CVs are folded into the gains;
    // recorded after the last iterative start.
    const bool linear = SolveLinearProgram();

    if (!Feasible && !HasMinMax) {
        // Giving up CVs of the lowest priority level first.
        EliminateCvRelations();
        std::fill(CvMask.begin() + 1, CvMask.end(), 1);
        std::fill(MvMask.begin() + 1, MvMask.end(), 1);
        const std::vector<int> order = planOrder(CvItems, CvCount, true);
        const HoldInputs held(*this);
        // The CV loop reaches at most the plans that give up only lowest-level CVs, and its cut
        // skips to the last of those.
        const std::int64_t total = cvPlansAtMost(order);
        const std::int64_t spent = work_;
        PlansTried = 0;
        PlansCut = false;
        for (std::int64_t k = 1;; ++k) {
            const bool found = tryPlan();
            ++PlansTried;
            if (k >= CvPlanCount || found)
                break;
            if (!PlansCut && k + 1 < total && work_ - spent >= PlanWork) {
                // As for the MV plans: on to the last plan, the one that
                // gives up every CV of the lowest level.
                PlansCut = true;
                noteCut("CV", k, total);
                // Negative, because the CV plans count down.
                shiftPlan(CvMask, order, CvCount, -(total - k));
                k = total - 1;
                continue;
            }
            stepCvPlan(order);
            if (StopCvPlans)
                break;
        }
        // The last plan tried, feasible or not: the plans serve different
        // CVs, so their model costs do not compare.
        ClampFreeVariables();
        WriteBackWorkingPoint();
        RecordCandidate("Попытки отключать CV с малыми приоритетами");
    }
    if (!Feasible || HasMinMax) {
        iterate();
        RecordCandidate("Итеративно");
    }
    if (!Feasible) {
        // The descent restarts from every unpinned variable's initial value, and after that from a
        // random point between controll and controlh; each run is recorded.
        for (int i = 1; i <= n; ++i)
            if (InGroup[i] && !pinned(proc.VarAt(i - 1)))
                proc.VarAt(i - 1).ssvalue = proc.VarAt(i - 1).initvalue;
        iterate();
        RecordCandidate("Итерации от н.у.");
    }
    if (!Feasible) {
        for (int i = 1; i <= n; ++i)
            if (InGroup[i] && !pinned(proc.VarAt(i - 1))) {
                TVar& v = proc.VarAt(i - 1);
                // Example: controll 2, controlh 6 and a random value of 0.25 start at 3.
                v.ssvalue = v.controll + (v.controlh - v.controll) * runtime().random();
            }
        iterate();
        RecordCandidate("Итерации от случайной точки");
    }
    // The program's MVs go into ssvalue and calcvalue, and EvaluateCandidate runs the model from
    // them.
    if (linear) {
        for (int r = 1; r <= MvCount; ++r) {
            TVar& v = proc.VarAt(MvItems[static_cast<std::size_t>(r)] - 1);
            if (!pinned(v))
                v.ssvalue = v.calcvalue = LinearPoint[static_cast<std::size_t>(r)];
        }
        RecordCandidate("Линейное программирование");
    }
    ChooseBestCandidate();
}

// ---- Exact linear program ----

namespace {

// CV limits are met strictly inside: the solver's tolerance and the model's
// rounding must not put a value just beyond the limit it rests on.
constexpr double kLimitMargin = 1e-6;

// One CV's bookkeeping in the program: its variable, slack columns below and above its band,
// deviation columns for a set point, and the 1 / span weight of its slacks.
struct LinearRow {
    int var = 0;
    int below = 0, above = 0; // slack columns: distance below lo, above hi
    int plus = -1, minus = -1; // a setpoint's deviation columns
    double scale = 1.0;
};

} // namespace

// Builds a program whose first m columns are the MVs and whose rows keep each CV's linearised
// value inside its band, with slack. It is solved in order: slack per priority level from the
// highest, then the economic objective, then the distance from the present MVs, each optimum held
// as a row before the next. Returns false, leaving LinearPoint at zero, when there is no MV, no CV
// row, or a solve fails.
bool TSteadyState::SolveLinearProgram()
{
    using namespace linprog;
    LinearIterationsUsed = 0;
    TProc& proc = *Proc;
    const int n = VarCount;
    const int m = MvCount;
    LinearPoint.assign(static_cast<std::size_t>(m) + 1, 0.0);
    LinearMinima.clear();
    if (m == 0)
        return false;
    const std::size_t width = static_cast<std::size_t>(m);
    auto at = [width](int i, int r) { return static_cast<std::size_t>(i) * width + static_cast<std::size_t>(r); };

    // Sensitivity of every variable to each MV candidate through the
    // model's relations, carried one relation further by each sweep.
    sens_.assign((static_cast<std::size_t>(n) + 1) * width, 0.0);
    // sens_ at (i, r) is the change of variable i per unit of MV r. Each MV starts with 1 for
    // itself, and the sweeps, at most 7 and ending when one changes nothing, carry the values
    // through the gains of each recomputed variable. Example: MV into output with gain 2 and
    // output into CV with gain 3 give the CV 6 after two sweeps.
    for (int r = 0; r < m; ++r)
        sens_[at(MvItems[static_cast<std::size_t>(r) + 1], r)] = 1.0;
    for (int sweep = 0; sweep < 7; ++sweep) {
        sensNext_ = sens_;
        for (int i = 1; i <= n; ++i) {
            if (Free[i] == 1 || InModel[i] != 1 || !Output[i])
                continue;
            double* row = &sensNext_[at(i, 0)];
            std::fill(row, row + m, 0.0);
            for (int k = 1; k <= n; ++k) {
                const double g = gain(k, i);
                if (g == 0.0)
                    continue;
                const double* from = &sens_[at(k, 0)];
                for (int r = 0; r < m; ++r)
                    row[r] += g * from[r];
            }
        }
        const bool settled = sensNext_ == sens_;
        sens_.swap(sensNext_);
        if (settled)
            break;
    }

    TLinProg lp;
    for (int r = 1; r <= m; ++r) {
        const int i = MvItems[static_cast<std::size_t>(r)];
        const TVar& v = proc.VarAt(i - 1);
        // A flow that nothing can move stands where it stands, inside its
        // working range or not.
        if (pinned(v)) {
            // Equal bounds fix the column at the MV's present value.
            lp.AddColumn(v.ssvalue, v.ssvalue);
            continue;
        }
        // The working band, inside the range the evaluation clamps to.
        double lo = Lo[i] <= -kUnbounded ? -kInfinity : Lo[i] + Offset[i];
        double hi = Hi[i] >= kUnbounded ? kInfinity : std::max(Lo[i], Hi[i]) + Offset[i];
        lo = std::max(lo, v.controlmin);
        hi = std::max(lo, std::min(hi, v.controlmax));
        lp.AddColumn(lo, hi);
    }

    // Every CV the evaluation tests: model value = base + sensitivities x MVs,
    // the base taken from the processor's model at the present point.
    std::vector<LinearRow> rows;
    std::vector<TLpTerm> terms;
    for (int j = 1; j <= n; ++j) {
        const TVar& v = proc.VarAt(j - 1);
        if (!InGroup[j] || v.role != vrCV || Kind[j] < 1 || Kind[j] > 4)
            continue;
        terms.clear();
        // base is the CV's present value less the part the sensitivities give the MVs' present
        // values, so base plus the sum of sensitivity times MV gives it back at the present point.
        double base = v.ssvalue;
        for (int r = 0; r < m; ++r) {
            const double d = sens_[at(j, r)];
            if (d == 0.0)
                continue;
            terms.push_back({r, d});
            base -= d * proc.VarAt(MvItems[static_cast<std::size_t>(r) + 1] - 1).ssvalue;
        }
        if (terms.empty())
            continue; // no MV moves it
        double lo = v.controlmin;
        double hi = v.controlmax;
        if (Kind[j] == 4) {
            // The evaluation allows 1e-5 beyond this band.
            lo = v.sv - v.softdeltamin;
            hi = v.sv + v.softdeltamax;
        } else if (v.limited && v.softdeltamin + v.softdeltamax > 0.0 &&
                   hi - lo > v.softdeltamin + v.softdeltamax + 2 * kLimitMargin) {
            // The soft deltas keep a CV that rests on a limit that far inside
            // it, as the problem's own bounds do.
            lo += v.softdeltamin + kLimitMargin;
            hi -= v.softdeltamax + kLimitMargin;
        } else if (hi - lo > 2 * kLimitMargin) {
            // Example: a band of 0..10 without soft deltas becomes 0.000001..9.999999; a band no
            // wider than 2e-6 collapses to its middle.
            lo += kLimitMargin;
            hi -= kLimitMargin;
        } else {
            lo = hi = 0.5 * (lo + hi);
        }
        LinearRow row;
        row.var = j;
        row.scale = 1.0 / spanOf(v);
        // The row keeps the sum of sensitivity times MV, plus below, minus above, within lo -
        // base..hi - base: below lifts a value that falls short of lo, above removes any excess
        // over hi, and both can be zero when the CV fits.
        row.below = lp.AddColumn(0.0, kInfinity);
        row.above = lp.AddColumn(0.0, kInfinity);
        std::vector<TLpTerm> limited = terms;
        limited.push_back({row.below, 1.0});
        limited.push_back({row.above, -1.0});
        lp.AddRow(limited, lo <= -kUnbounded ? -kInfinity : lo - base, hi >= kUnbounded ? kInfinity : hi - base);
        // A set point adds an equality, value - plus + minus = sv, so plus measures the deviation
        // above sv and minus the deviation below it.
        if (Kind[j] == 4) {
            row.plus = lp.AddColumn(0.0, kInfinity);
            row.minus = lp.AddColumn(0.0, kInfinity);
            terms.push_back({row.plus, -1.0});
            terms.push_back({row.minus, 1.0});
            lp.AddRow(terms, v.sv - base, v.sv - base);
        }
        rows.push_back(row);
    }
    if (rows.empty())
        return false;

    auto fail = [&](TLpStatus status) {
        logOnce(proc.Name + ": линейная программа не решена: " +
                (status == TLpStatus::Stopped ? "предел итераций" : "ошибка решателя"));
        return false;
    };
    // One count of iterations for the whole series, as the plan loops count
    // their arithmetic: no clock decides.
    auto solve = [&] {
        // Each solve gets only the iterations the series has left, so LinearIterations bounds the
        // whole program.
        const TLpStatus status = lp.Solve(LinearIterations - LinearIterationsUsed);
        LinearIterationsUsed += lp.Iterations();
        return status;
    };

    // Levels from the highest; the priorities outside 1..10 last.
    std::vector<int> levels;
    // Levels run from kLevels down to 1, then 0, which gathers the priorities outside 1..kLevels.
    for (int l = kLevels; l >= 0; --l)
        levels.push_back(l);
    for (int level : levels) {
        auto ofLevel = [&](const LinearRow& row) {
            const int p = Priority[row.var];
            return level == 0 ? (p < 1 || p > kLevels) : p == level;
        };
        terms.clear();
        for (const LinearRow& row : rows)
            if (ofLevel(row)) {
                terms.push_back({row.below, row.scale});
                terms.push_back({row.above, row.scale});
            }
        if (terms.empty())
            continue;
        lp.SetObjective(terms);
        const TLpStatus status = solve();
        if (status != TLpStatus::Optimal)
            return fail(status);
        // A level whose least slack is within 1e-9 of zero has its slack columns fixed at 0;
        // otherwise its slack sum is capped at the least found plus a relative 1e-9, so lower
        // levels cannot worsen it. Example: a least of 2 allows up to 2 + 3e-9.
        const double least = std::max(lp.Objective(), 0.0);
        LinearMinima.emplace_back(level, least);
        // Held while the lower levels are served.
        if (least <= 1e-9) {
            for (const LinearRow& row : rows)
                if (ofLevel(row)) {
                    lp.SetColumnBounds(row.below, 0.0, 0.0);
                    lp.SetColumnBounds(row.above, 0.0, 0.0);
                }
        } else {
            lp.AddRow(terms, -kInfinity, least + 1e-9 * (1.0 + least));
        }
    }
    std::vector<double> point = lp.Values();

    // The economic directions and the evaluation's distances.
    terms.clear();
    // Minimised or maximised CVs add their sensitivities, negated for maximise, straight to the MV
    // columns; range CVs add their weighted slacks; set points add their weighted deviations.
    for (const LinearRow& row : rows) {
        const double w = static_cast<double>(PriorityWeight(Priority[row.var]));
        switch (Kind[row.var]) {
        case 1:
        case 2:
            for (int r = 0; r < m; ++r) {
                const double d = sens_[at(row.var, r)];
                if (d != 0.0)
                    terms.push_back({r, Kind[row.var] == 1 ? d : -d});
            }
            break;
        case 3:
            terms.push_back({row.below, w * row.scale});
            terms.push_back({row.above, w * row.scale});
            break;
        case 4:
            terms.push_back({row.plus, w});
            terms.push_back({row.minus, w});
            break;
        default:
            break;
        }
    }
    if (!terms.empty()) {
        lp.SetObjective(terms);
        const TLpStatus status = solve();
        if (status == TLpStatus::Optimal) {
            point = lp.Values();
            const double best = lp.Objective();
            lp.AddRow(terms, -kInfinity, best + 1e-9 * (1.0 + std::fabs(best)));
        } else if (status != TLpStatus::Unbounded) { // an MV without limits: the levels' point stands
            return fail(status);
        }
    }

    // Last, of the equally good points the one nearest the MVs' present
    // values (relative to their ranges): a vertex of a degenerate program
    // would jump with every small change of the plant. The present values
    // are those of the search's first record, when there is one.
    const std::vector<double>& first = Candidates[0].Values;
    // searched needs record 0 to hold n + 1 values, the size EvaluateCandidate gives it during a
    // search.
    const bool searched = LastCandidate >= 0 && first.size() == static_cast<std::size_t>(n) + 1;
    terms.clear();
    for (int r = 1; r <= m; ++r) {
        const int i = MvItems[static_cast<std::size_t>(r)];
        const double present = searched ? first[static_cast<std::size_t>(i)] : proc.VarAt(i - 1).ssvalue;
        if (!std::isfinite(present))
            continue;
        const int up = lp.AddColumn(0.0, kInfinity);
        const int down = lp.AddColumn(0.0, kInfinity);
        // up and down measure the MV's distance from its present value: column - up + down =
        // present.
        lp.AddRow({{r - 1, 1.0}, {up, -1.0}, {down, 1.0}}, present, present);
        // Equal ranges would tie: the later MV weighs a little more.
        const double w = (1.0 + 1e-3 * r / m) / spanOf(proc.VarAt(i - 1));
        terms.push_back({up, w});
        terms.push_back({down, w});
    }
    if (!terms.empty()) {
        lp.SetObjective(terms);
        const TLpStatus status = solve();
        if (status != TLpStatus::Optimal)
            return fail(status);
        point = lp.Values();
    }
    // Program columns are 0-based and LinearPoint is 1-based.
    for (int r = 1; r <= m; ++r)
        LinearPoint[static_cast<std::size_t>(r)] = point[static_cast<std::size_t>(r) - 1];
    return true;
}

// ---- Iterative method ----

TIterative& Iterative()
{
    // Built on first use and shared by every caller.
    static const std::unique_ptr<TIterative> state = std::make_unique<TIterative>();
    return *state;
}

// The MV's band width less 2e-5, divided by Div twice. Example: controll 0, controlh 50 and Div 5
// give about 2.
double TIterative::TrialStep(int k) const
{
    const TVar& v = mvAt(*Proc, Mvs, k);
    const long double band = std::fabs(static_cast<long double>(v.controlh) - v.controll - 2e-5L);
    return static_cast<double>(band / Div / Div);
}

void TIterative::readValues(std::vector<double>& out) const
{
    out.resize(static_cast<std::size_t>(Len));
    for (int k = 0; k < Len; ++k)
        out[static_cast<std::size_t>(k)] = mvAt(*Proc, Mvs, k).ssvalue;
}

void TIterative::takeValues(const std::vector<double>& in)
{
    for (int k = 0; k < Len; ++k)
        mvAt(*Proc, Mvs, k).ssvalue = in[static_cast<std::size_t>(k)];
}

// Runs the full model unless a descent is under way, a pass has already run and the runtime allows
// lean passes. The lean pass adds marks for the MVs whose bits changed since the last pass to the
// planned writes and hands them to CalcModelAfter. seen_ then records the MVs' bits for the next
// comparison.
void TIterative::modelPass()
{
    TProc& proc = *Proc;
    if (!descending_ || !passed_ || !runtime().leanModelPasses) {
        runModel(proc);
    } else {
        lean_->Marks = lean_->Writes;
        for (int k = 0; k < Len; ++k) {
            const int i = Mvs[static_cast<std::size_t>(k)];
            if (std::bit_cast<std::uint64_t>(mvAt(proc, Mvs, k).ssvalue) != seen_[static_cast<std::size_t>(k)])
                lean_->Marks[static_cast<std::size_t>(i)] |= 1;
        }
        ++g_modelPasses;
        proc.CalcModelAfter(*lean_);
    }
    passed_ = true;
    seen_.resize(static_cast<std::size_t>(Len));
    for (int k = 0; k < Len; ++k)
        seen_[static_cast<std::size_t>(k)] = std::bit_cast<std::uint64_t>(mvAt(proc, Mvs, k).ssvalue);
}

// Sums over the set's CVs that are not Inactive: each distance outside controll..controlh weighs
// penalty squared times 1e6, plus the priority weight times the direction term. Example: penalty
// 2, Kind 1, x = 10.5 and 0.5 above controlh, weight 1: 0.5·4·1e6 + 2·10.5 = 2000021.
double TIterative::OptimiserCost()
{
    TProc& proc = *Proc;
    modelPass();
    double sum = 0.0;
    const int n = proc.GetVarCount();
    for (int i = 0; i < n && i < static_cast<int>(InSet.size()); ++i) {
        if (InSet[static_cast<std::size_t>(i)] != 1)
            continue;
        const TVar& v = *proc.Vars[static_cast<std::size_t>(i)];
        if (inactive(v) || v.role != vrCV)
            continue;
        const double x = v.ssvalue;
        const double p = v.penalty;
        const double s = x < v.controll ? v.controll - x : 0.0;
        const double e = x > v.controlh ? x - v.controlh : 0.0;
        double l = 0.0;
        switch (Kinds[static_cast<std::size_t>(i)]) {
        case 1:
            l = p * x;
            break;
        case 2:
            l = -p * x;
            break;
        case 3:
            l = std::fabs(x - 0.5 * v.controll - 0.5 * v.controlh) + (s + e) * p * p;
            break;
        case 4:
            l = std::fabs(x - v.sv);
            break;
        default:
            break;
        }
        sum += (s + e) * p * p * 1e6 + static_cast<double>(PriorityWeight(v.prioritycv)) * l;
    }
    Cost = sum;
    return sum;
}

// Finite-difference gradient: each MV is nudged by its trial step and the drop in cost is
// recorded. The gradient is then scaled by the smallest |step / grad| over the nonzero entries,
// and the step is set to Div times that, so the MV with the smallest ratio moves by Div of its
// trial steps.
void TIterative::Steps()
{
    const double c0 = OptimiserCost();
    for (int k = 0; k < Len; ++k) {
        TVar& v = mvAt(*Proc, Mvs, k);
        Step[static_cast<std::size_t>(k)] = TrialStep(k);
        v.ssvalue += Step[static_cast<std::size_t>(k)];
        Grad[static_cast<std::size_t>(k)] = c0 - OptimiserCost();
        v.ssvalue -= Step[static_cast<std::size_t>(k)];
    }
    double b = 1e32;
    for (int k = 0; k < Len; ++k)
        if (!IsNearZero(Grad[static_cast<std::size_t>(k)]))
            b = std::min(b, std::fabs(Step[static_cast<std::size_t>(k)] / Grad[static_cast<std::size_t>(k)]));
    for (int k = 0; k < Len; ++k) {
        Grad[static_cast<std::size_t>(k)] = b * Grad[static_cast<std::size_t>(k)];
        Step[static_cast<std::size_t>(k)] = Div * Grad[static_cast<std::size_t>(k)];
    }
}

// Walks along Step for up to 101 passes, clamping each MV to controll..controlh. A cost no worse
// than the best is saved; the first worse cost reverses the direction, and the next one restores
// the best and ends the search. While the cost changes by less than 1e-6 of the previous cost, the
// step grows tenfold, as long as factor, divided by 10 each time, stays above 1e-5.
void TIterative::LineSearch()
{
    ++g_lineSearches;
    bool first = true;
    double factor = 1.0;
    double previous = 0.0;
    bool havePrevious = false;
    for (int pass = 1; pass <= 101; ++pass) {
        for (int k = 0; k < Len; ++k) {
            TVar& v = mvAt(*Proc, Mvs, k);
            v.ssvalue += Step[static_cast<std::size_t>(k)];
            if (v.ssvalue < v.controll)
                v.ssvalue = v.controll;
            if (v.ssvalue > v.controlh)
                v.ssvalue = v.controlh;
        }
        const double c = OptimiserCost();
        if (havePrevious) {
            const long double lp = previous;
            if (std::fabs(lp - c) < lp * 1e-5L * 0.1L && static_cast<long double>(factor) > 1e-5L) {
                for (double& s : Step)
                    s *= 10.0;
                factor /= 10.0;
            }
        } else {
            havePrevious = true;
        }
        previous = c;
        if (c <= BestCost) {
            // Saved and BestCost carry over between the line searches of one descent, so each
            // search is measured against the best point found so far.
            readValues(Saved);
            BestCost = Cost;
            Improved = true;
        } else if (first) {
            for (double& s : Step)
                s = -s;
            first = false;
        } else {
            takeValues(Saved);
            Cost = BestCost;
            return;
        }
    }
}

// Each of the ten searches continues from where the last one ended, with a step Div times smaller.
void TIterative::TenLineSearches()
{
    for (int t = 0; t < 10; ++t) {
        LineSearch();
        for (double& s : Step)
            s /= Div;
    }
}

// Two descents from nearby starts, then a third along the line through their ends. The first
// starts from the present point; the second starts after shifting each MV by one trial step, down
// when the value is at least the step and up otherwise; the third continues past the better end in
// the direction from the worse one.
void TIterative::Descent()
{
    // The first pass updates every variable; the later ones what can have changed.
    struct Passes {
        explicit Passes(TIterative& it) : it(it)
        {
            if (!it.lean_)
                it.lean_ = std::make_unique<TLeanPasses>();
            it.Proc->PlanLeanPasses(*it.lean_, it.Mvs);
            it.descending_ = true;
            it.passed_ = false;
        }
        ~Passes() { it.descending_ = false; }
        Passes(const Passes&) = delete;
        Passes& operator=(const Passes&) = delete;
        TIterative& it;
    } passes(*this);
    // BestCost restarts for each descent; Improved records whether any line search accepted a
    // cost.
    BestCost = 1e32;
    Improved = false;
    readValues(Saved); // the starting point stands until a cost beats it
    Steps();
    Step0 = Step;
    TenLineSearches();
    readValues(V1);
    Cost1 = Cost;
    for (int k = 0; k < Len; ++k) {
        TVar& v = mvAt(*Proc, Mvs, k);
        const double h = TrialStep(k);
        if (h <= v.ssvalue)
            v.ssvalue -= h;
        else
            v.ssvalue += h;
    }
    Step = Step0;
    Steps();
    TenLineSearches();
    readValues(V2);
    Cost2 = Cost;
    for (int k = 0; k < Len; ++k) {
        const std::size_t s = static_cast<std::size_t>(k);
        // Example: when Cost2 is lower, the step is V2 - V1 and the search starts from V2.
        Step[s] = Cost1 > Cost2 ? V2[s] - V1[s] : V1[s] - V2[s];
    }
    takeValues(Cost1 > Cost2 ? V2 : V1);
    TenLineSearches();
}

// Puts back the best saved MVs; only an accepted cost copies them into corrvalue.
void TIterative::restoreBest()
{
    takeValues(Saved);
    Cost = BestCost;
    // Without any accepted cost the MVs stay where they started.
    if (!Improved)
        return;
    for (int k = 0; k < Len; ++k) {
        TVar& v = mvAt(*Proc, Mvs, k);
        v.corrvalue = v.ssvalue;
    }
}

// inGroup and kinds are 1-based problem arrays; they are copied into the 0-based InSet and Kinds,
// with entries past their ends read as 0. Div starts at 5, and the MVs are the group's unpinned
// ones.
void TIterative::IterativeSolve(TProc& proc, const std::vector<int>& inGroup, const std::vector<int>& kinds)
{
    Proc = &proc;
    const int n = proc.GetVarCount();
    InSet.assign(static_cast<std::size_t>(n), 0);
    Kinds.assign(static_cast<std::size_t>(n), 0);
    for (int i = 0; i < n; ++i) {
        const std::size_t at = static_cast<std::size_t>(i) + 1;
        InSet[static_cast<std::size_t>(i)] = at < inGroup.size() ? inGroup[at] : 0;
        Kinds[static_cast<std::size_t>(i)] = at < kinds.size() ? kinds[at] : 0;
    }
    Div = 5;
    Mvs.clear();
    for (int i = 0; i < n; ++i)
        if (proc.VarAt(i).role == vrMV && InSet[static_cast<std::size_t>(i)] == 1 && !pinned(proc.VarAt(i)))
            Mvs.push_back(i);
    Len = static_cast<int>(Mvs.size());
    if (Len == 0)
        return;
    for (auto* v : {&Step, &Step0, &Grad, &Saved, &V1, &V2})
        v->assign(static_cast<std::size_t>(Len), 0.0);
    Descent();
    restoreBest();
}

// After a full model pass, counts CVs outside controll..controlh with a 1e-5 margin by their own
// optimizationdirect: 0 counts only when limited, 3 always, and 4 when more than 1e-5 from sv; 1
// and 2 never count.
bool TIterative::CvLimitsHold(TProc& proc)
{
    runModel(proc);
    int violations = 0;
    for (const auto& vp : proc.Vars) {
        const TVar& v = *vp;
        if (v.role != vrCV)
            continue;
        const double x = v.ssvalue;
        const bool outside = x < addMargin(v.controll, -1e-5L) || x > addMargin(v.controlh, 1e-5L);
        switch (v.optimizationdirect) {
        case 0:
            violations += v.limited && outside;
            break;
        case 3:
            violations += outside;
            break;
        case 4:
            violations += std::fabs(x - v.sv) > 1e-5;
            break;
        default:
            break;
        }
    }
    return violations == 0;
}

// Whole-processor variant: returns at once when every CV already holds. Otherwise it descends over
// every unpinned MV that is not Inactive, using each variable's own direction, restores the best
// MVs and recalculates the whole processor; corrvalue follows only when a cost was accepted.
void TIterative::IterativeSolveAll(TProc& proc)
{
    Proc = &proc;
    const int n = proc.GetVarCount();
    if (n == 0 || CvLimitsHold(proc))
        return;
    InSet.assign(static_cast<std::size_t>(n), 1);
    Kinds.assign(static_cast<std::size_t>(n), 0);
    Mvs.clear();
    for (int i = 0; i < n; ++i) {
        const TVar& v = proc.VarAt(i);
        Kinds[static_cast<std::size_t>(i)] = v.optimizationdirect;
        if (v.role == vrMV && !inactive(v) && !pinned(v))
            Mvs.push_back(i);
    }
    Div = 5;
    Len = static_cast<int>(Mvs.size());
    if (Len == 0)
        return;
    for (auto* v : {&Step, &Step0, &Grad, &Saved, &V1, &V2})
        v->assign(static_cast<std::size_t>(Len), 0.0);
    Descent();
    takeValues(Saved);
    Cost = BestCost;
    ++g_modelPasses;
    proc.CalcAll();
    if (!Improved)
        return;
    for (int i : Mvs)
        proc.VarAt(i).corrvalue = proc.VarAt(i).ssvalue;
}

} // namespace solven

// Runs the steady-state search on the shared SteadyState instance.
void SolveSteadyState(TProc& proc) { solven::SteadyState().Solve(proc); }

} // namespace mivo
