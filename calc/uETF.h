#pragma once
// Transfer-function cell of a configuration (also the record of the per-input
// MV filters and correctors) and the internal control loop. Both read and
// write the processor's variables by index.
#include "calc/tau2.h"

#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

namespace mivo {

class TProc;
class TExpression;

// Steady response of an integrating cell.
constexpr double IntegratingResponse = 2.1e9;

// Cell kinds.
constexpr std::int32_t etfNone = 0;
constexpr std::int32_t etfLinear = 1;
constexpr std::int32_t etfTF = 2;
constexpr std::int32_t etfEqual = 3;
constexpr std::int32_t etfFunction = 5;

// Longest text a model keeps, in bytes: a cell's coefficients, initial
// outputs and expression (its gain function too), a formula's expression.
constexpr std::size_t ETFTextMax = 255;

// What one input of a configuration gave its cells cycle by cycle, the
// newest last: its whole value (what an integrating block takes) and its
// deviation from its reference (what any other block takes).
struct TInputPast {
    std::vector<double> X, D; // rings: the input of step s at s % size
    std::uint64_t Steps = 0;  // steps taken since the start
    std::size_t Count = 0;    // the last Count of them are kept

    // Never allocates.
    void Push(double x, double d);
    // The inputs of the steps after `step` are all kept.
    bool Holds(std::uint64_t step) const { return step <= Steps && Steps - step <= Count; }
    double XAt(std::uint64_t step) const { return X[step % X.size()]; }
    double DAt(std::uint64_t step) const { return D[step % D.size()]; }
    // Keeps up to `capacity` steps from now on, the newest of those kept.
    void Resize(std::size_t capacity);
};

// A cell's block as it stood at an earlier step of its input's past: taking
// the inputs kept since then gives the block and the delay line as they
// stand now. Between one and two windows (the cell's dead time and the steps
// its lag takes to forget) lie between that step and now: once two do, the
// block as it stood after the first takes its place.
struct TETFPast {
    std::uint64_t BeforeAt = 0, MiddleAt = 0;
    std::size_t Window = 0;
    block2 Before, Middle;

    void Start(const block2& block, std::uint64_t step, std::size_t window);
    // The block has just taken the input of `step`.
    void Took(const block2& block, std::uint64_t step);
};

struct TETF {
    TETF();
    ~TETF();
    TETF(const TETF&) = delete;
    TETF& operator=(const TETF&) = delete;

    std::int32_t inputID = 0;
    std::int32_t outputID = 0;
    std::int32_t inputOrder = 0;
    std::int32_t OutputOrder = 0;
    double dispersion = 0;
    double freq = 0;
    double Value = 0;
    double PrevValue = 0;
    // An expression cell's steady response less the steps it took into its
    // state when an input came back into the model (0 after a fresh start).
    double SteadyShift = 0;
    // The expression's value where the model's response counts from (set
    // when the cell's state is seeded): an expression cell's steady response
    // is the expression's change from there, as any other cell's is the
    // change from the input's reference value.
    double SteadyBase = 0;
    std::unique_ptr<TExpression> Expr;
    block2 Block;
    blockT DelayLine;
    // The past of the cell's input, kept by its configuration; none for a
    // per-input record.
    const TInputPast* InputPast = nullptr;
    // A transfer-function cell's block at a step of that past.
    TETFPast Past;
    std::string num;     // numerator coefficients, highest power of s first
    std::string denum;   // denominator coefficients, same form
    std::string initial; // older output first; one number stands for both
    double timeDelay = 0;
    double k = 0;
    double c = 0;
    double A0 = 0, A1 = 0, A2 = 0;
    bool Accumulate = false;
    bool KFunction = false;
    bool Nonlinear = false;
    std::int32_t ETFtyp = etfNone;
    TProc* Processor = nullptr;
    // The last build could not discretise the block: the cell contributes nothing.
    bool Invalid = false;
    // A delay beyond the line's cap was logged; it is not logged again.
    bool DelayCapLogged = false;
    // The gain function's last number, the gain while it gives none; NaN
    // until the first build, which starts it from k.
    double LastGain = std::numeric_limits<double>::quiet_NaN();
    // A gain function that gave no number was logged; again only after it gave one.
    bool GainFaultLogged = false;

    void Init(TProc* processor);
    void Clear();
    void Assign(const TETF& source);
    // The same running model: kind, wiring, gain or gain function,
    // coefficients, delay and expression, as the cell's build reads them
    // (coefficient lists by their numbers, not their texts). The initial
    // outputs count only when a model starts, not here.
    bool SameModel(const TETF& other) const;
    // Takes what the other keeps beside the running model: the texts as
    // written, the initial outputs, the figures only saved.
    void TakeStored(const TETF& other);

    // Makes the cell runnable; false when its block cannot be discretised on
    // the current time step (the cell is then Invalid).
    bool Build();
    void Reset(double x, double y);
    // What the cell has added to its output's calculated value, counted as
    // its steady response counts it; NaN for an integrating cell, whose
    // output the model accumulates.
    double Contribution() const;
    // Takes the edited cell's model and goes on with it from this cell's
    // input history: a transfer function's block and delay line become what
    // the new model makes of the inputs kept (what was on its way through
    // the cell goes on through the new one), an integrating cell goes on
    // from its output at the rate the new model gives. Returns the step of
    // its contribution, which the output's reference takes so that the
    // output's model value does not jump.
    double TakeModel(const TETF& edited);
    // Model step: adds the cell's change to the output's calculated value.
    double Step();
    // Step of a per-input record on the value x.
    double Filter(double x);

    double Gain() const;
    std::int32_t IntegratorCount() const;
    double Offset() const;
    double StaticResponse() const;
    // The same for a known steady deviation d of the input.
    double StaticResponse(double d) const;
    double SteadyOutput(double x) const;

private:
    // Sets up the delay line; a delay it cannot hold is logged once.
    void initDelay(double fill);
    // Expression gain by the cell's own input; 0 without one.
    double exprGain() const;
    // The gain function's value just evaluated, or the last gain when it
    // gave no number. runGain also keeps a number as the last gain and
    // logs the first value in a row that is none.
    double heldGain(double value) const;
    double runGain(double value);
    // The input's reference value; 0 without an input.
    double inputReference() const;
    double staticTF(double g, double d) const;
    // How many steps of its input's past the cell replays at least: its dead
    // time and the steps in which its block forgets where it started.
    std::size_t pastLength() const;
    // A transfer function's block and delay line from its earlier model
    // `was`, as it stood at the step `past` keeps, scaled to the new gain and
    // stepped through the inputs since then on the new coefficients. Without
    // an earlier model, settled where its input stands now.
    void replayPast(const block2* was, const TETFPast& past);
};

struct TControlLoop {
    std::int32_t CVIndex = 0, MVIndex = 0;
    std::int32_t CVOrder = 0, MVOrder = 0;
    double K1 = 0, K2 = 0, K3 = 0;
    double Q0 = 0, Q1 = 0, Q2 = 0;
    double E1 = 0, E2 = 0;
    std::uint8_t Kind = 0; // 0 none, 1 integral, 2 proportional, 3 velocity PID
    bool Enabled = false;
    TProc* Processor = nullptr;

    void Init(TProc* processor);
    void Assign(const TControlLoop& source);
    void Prepare();
    void Step();
};

} // namespace mivo
