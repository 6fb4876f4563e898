/*
 * Models links between a processor's variables: each cell maps one input variable to one output
 * variable through a linear gain, a pass-through, an expression, or a second-order transfer block
 * with a delay line and an optional gain function. A control loop moves a manipulated variable
 * toward a controlled variable's setpoint. Init sets defaults, then Build parses the stored texts
 * into coefficients, and init mode 1 also sets the starting state. Step then adds each cell's
 * change into the output's calcvalue every cycle. A ring of past inputs and two block snapshots
 * let TakeModel swap in an edited model, replay recent inputs through it and return the change in
 * the cell's contribution. The query methods answer slope and steady-state questions from the same
 * model.
 */
#include "calc/uETF.h"

#include "calc/uExpr.h"
#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/mcProc.h"
#include "core/mcVS.h"
#include "core/mcVar.h"
#include "core/uUtils.h"

#include <algorithm>
#include <cmath>

namespace mivo {

namespace {

// The first three numbers of a coefficient text (stored from element 0), highest power first, as the
// coefficients of s^0, s^1, s^2; an empty text is the constant 1.
void parseCoefficients(const std::string& text, double& c0, double& c1, double& c2)
{
    // Examples: "2 3" gives n = 2, so c1 = 2 and c0 = 3, which is 2s + 3; "1 2 0" gives c2 = 1, c1
    // = 2 and c0 = 0, which is s² + 2s.
    NumVector p{};
    std::int32_t n = 0;
    ParseNumberList(text, p, n);
    if (n <= 0) {
        c0 = 1.0;
        c1 = c2 = 0.0;
    } else if (n == 1) {
        c0 = p[0];
        c1 = c2 = 0.0;
    } else if (n == 2) {
        c0 = p[1];
        c1 = p[0];
        c2 = 0.0;
    } else {
        c0 = p[2];
        c1 = p[1];
        c2 = p[0];
    }
}

// Two coefficient texts that give the same numbers.
bool sameNumbers(const std::string& a, const std::string& b)
{
    // Identical text skips parsing. A text that fails to parse makes the two differ. Counts must
    // match, so "1" and "1 0" differ, and the numbers compare exactly, so "1 2" matches "1  2".
    if (a == b)
        return true;
    NumVector x{}, y{};
    std::int32_t n = 0, m = 0;
    try {
        ParseNumberList(a, x, n);
        ParseNumberList(b, y, m);
    } catch (const EMivoError&) {
        return false;
    }
    return n == m && std::equal(x.begin(), x.begin() + n, y.begin());
}

std::string expressionOf(const TETF& cell) { return cell.Expr ? cell.Expr->Source : std::string(); }

TVar* varOf(TProc* proc, std::int32_t index)
{
    if (!proc || index < 0)
        return nullptr;
    return &proc->VarAt(index);
}

// Steps after which a block keeps less than a millionth of where it started,
// by its slowest pole; none for a block that never forgets (an integrator).
std::size_t forgettingSteps(const block2& b)
{
    constexpr std::size_t most = 10000;
    // rho is the largest root magnitude of z² − CY1·z − CY2. For real roots that is (|CY1| +
    // √disc)/2; for complex roots it is their common modulus √(−CY2).
    const double disc = b.CY1 * b.CY1 + 4.0 * b.CY2;
    const double rho = disc >= 0.0 ? (std::fabs(b.CY1) + std::sqrt(disc)) / 2.0 : std::sqrt(-b.CY2);
    // A rho of 1 or more, or NaN, fails the first test, and a rho under 1e-12 also gives 0.
    // Example: rho = 0.5 gives ceil(ln 1e-6 / ln 0.5) = ceil(19.93) = 20 steps, capped at 10000.
    if (!(rho < 1.0) || rho < 1e-12)
        return 0;
    const double n = std::ceil(std::log(1e-6) / std::log(rho));
    return n < static_cast<double>(most) ? static_cast<std::size_t>(n) : most;
}

} // namespace

// ---- Input history ----

void TInputPast::Push(double x, double d)
{
    // Steps counts every push, even with no storage, so step numbers follow the caller's cycle.
    // Sample s sits at slot s % capacity, overwriting the one that is capacity steps older.
    ++Steps;
    const std::size_t n = X.size();
    if (n == 0)
        return;
    X[Steps % n] = x;
    D[Steps % n] = d;
    if (Count < n)
        ++Count;
}

void TInputPast::Resize(std::size_t capacity)
{
    if (capacity == X.size())
        return;
    // Only the newest min(Count, capacity) samples survive. They are read from the old ring before
    // the swap and re-slotted by s % capacity, so XAt and DAt still find each step. Example: going
    // from capacity 4 to 2 with Steps 9 and Count 4 keeps steps 8 and 9.
    const std::size_t keep = std::min(Count, capacity);
    std::vector<double> x(capacity), d(capacity);
    for (std::uint64_t s = Steps - keep + 1; s <= Steps && keep > 0; ++s) {
        x[s % capacity] = XAt(s);
        d[s % capacity] = DAt(s);
    }
    X.swap(x);
    D.swap(d);
    Count = keep;
}

void TETFPast::Start(const block2& block, std::uint64_t step, std::size_t window)
{
    Before = Middle = block;
    BeforeAt = MiddleAt = step;
    Window = window;
}

void TETFPast::Took(const block2& block, std::uint64_t step)
{
    // Before moves up to Middle once it is 2·Window old, and a fresh Middle is taken once Before
    // is Window old. With Window 10 from step 0, Middle is taken at 10, then at 20 Before becomes
    // it and Middle is renewed. From then on Before lies 10 to 19 steps behind.
    if (step >= BeforeAt + 2 * Window && MiddleAt > BeforeAt) {
        Before = Middle;
        BeforeAt = MiddleAt;
    }
    if (step >= BeforeAt + Window && MiddleAt <= BeforeAt) {
        Middle = block;
        MiddleAt = step;
    }
}

TETF::TETF() = default;
TETF::~TETF() = default;

// Sets a neutral cell: indices -1 (no variable), unit gain, unity numerator and denominator, a
// zero-length delay line and a fresh expression on the processor. A NaN LastGain means no gain has
// been recorded yet.
void TETF::Init(TProc* processor)
{
    Processor = processor;
    inputID = outputID = inputOrder = OutputOrder = -1;
    initial.clear();
    num = "1";
    denum = "1";
    timeDelay = dispersion = freq = c = A1 = A2 = Value = 0.0;
    k = 1.0;
    A0 = 1.0;
    ETFtyp = etfNone;
    KFunction = Nonlinear = false;
    Invalid = false;
    DelayCapLogged = false;
    LastGain = std::numeric_limits<double>::quiet_NaN();
    GainFaultLogged = false;
    SteadyShift = SteadyBase = 0.0;
    Expr = std::make_unique<TExpression>(processor);
    DelayLine.Clear();
    DelayLine.Init(0.0, 0.0);
}

void TETF::initDelay(double fill)
{
    // A false return from DelayLine.Init leads to one log that the delay exceeds
    // blockT::kMaxLength steps and the cell runs without it. It logs at most once until Init
    // clears DelayCapLogged, and only if a log sink is installed.
    if (DelayLine.Init(timeDelay, fill) || DelayCapLogged)
        return;
    DelayCapLogged = true;
    if (!runtime().addLog)
        return;
    std::string who = Processor ? "Процессор " + Processor->Name + ": " : std::string();
    runtime().addLog(who + "запаздывание " + FloatToText(timeDelay) + " длиннее линии задержки (не более " +
                     std::to_string(blockT::kMaxLength) + " шагов), звено работает без запаздывания");
}

void TETF::Clear()
{
    // Unlike Init, this sets the indices to 0 and destroys the expression. With Processor null,
    // Step returns 0.
    Processor = nullptr;
    inputID = outputID = inputOrder = OutputOrder = 0;
    initial.clear();
    num.clear();
    denum.clear();
    timeDelay = k = dispersion = freq = c = A0 = A1 = A2 = Value = 0.0;
    ETFtyp = etfNone;
    KFunction = false;
    Invalid = false;
    LastGain = std::numeric_limits<double>::quiet_NaN();
    DelayLine.Clear();
    Expr.reset();
}

void TETF::Assign(const TETF& source)
{
    if (&source == this)
        return;
    // Copies the model, links, block and delay line. PrevValue, Accumulate, Nonlinear and the
    // steady bases stay this cell's own.
    inputID = source.inputID;
    outputID = source.outputID;
    inputOrder = source.inputOrder;
    OutputOrder = source.OutputOrder;
    dispersion = source.dispersion;
    freq = source.freq;
    Value = source.Value;
    Processor = source.Processor;
    Block.Assign(source.Block);
    // The past of another cell is not this one's.
    Past.Start(Block, InputPast ? InputPast->Steps : 0, 0);
    DelayLine.Assign(source.DelayLine);
    num = source.num;
    denum = source.denum;
    initial = source.initial;
    timeDelay = source.timeDelay;
    k = source.k;
    c = source.c;
    A0 = source.A0;
    A1 = source.A1;
    A2 = source.A2;
    KFunction = source.KFunction;
    ETFtyp = source.ETFtyp;
    Invalid = source.Invalid;
    LastGain = source.LastGain;
    // A source without an expression leaves this cell's expression as it was.
    if (source.Expr) {
        if (!Expr)
            Expr = std::make_unique<TExpression>(Processor);
        Expr->Assign(*source.Expr);
    }
}

bool TETF::SameModel(const TETF& other) const
{
    // Cells of a different kind, or linked to different orders, never match; etfEqual and other
    // kinds need nothing more.
    if (ETFtyp != other.ETFtyp || inputOrder != other.inputOrder || OutputOrder != other.OutputOrder)
        return false;
    switch (ETFtyp) {
    case etfLinear:
        return k == other.k && c == other.c;
    case etfTF:
        // The build drops the offset, and a gain function sets the gain.
        if (KFunction != other.KFunction ||
            (KFunction ? expressionOf(*this) != expressionOf(other) : k != other.k))
            return false;
        // The coefficient texts compare by value, while the delay compares exactly.
        return timeDelay == other.timeDelay && sameNumbers(num, other.num) && sameNumbers(denum, other.denum);
    case etfFunction:
        return expressionOf(*this) == expressionOf(other);
    default:
        return true;
    }
}

void TETF::TakeStored(const TETF& other)
{
    if (&other == this)
        return;
    // Only the stored texts and settings are copied; the running block, delay line and gain stay
    // untouched.
    num = other.num;
    denum = other.denum;
    initial = other.initial;
    dispersion = other.dispersion;
    freq = other.freq;
    // An expression the model does not run (the same model runs the same one).
    if (other.Expr && expressionOf(*this) != expressionOf(other)) {
        if (!Expr)
            Expr = std::make_unique<TExpression>(Processor);
        Expr->Assign(*other.Expr);
    }
}

std::size_t TETF::pastLength() const
{
    // A delay line shorter than two steps adds nothing. Example: a line of 5 and a slowest pole of
    // 0.5 (20 steps) ask for 25 steps of input history.
    if (ETFtyp != etfTF || Invalid)
        return 0;
    const std::size_t delay = DelayLine.Length >= 2 ? static_cast<std::size_t>(DelayLine.Length) : 0;
    return delay + forgettingSteps(Block);
}

bool TETF::Build()
{
    // Mode 1 is initialisation: the block is configured from the initial outputs and the past
    // restarts. In other modes the coefficients change in place and the state carries on.
    const bool initMode = runtime().etfInitMode == 1;
    // A TF cell keeps Accumulate through a non-initial rebuild, so the integrator split chosen at
    // initialisation stays.
    if (ETFtyp != etfTF || initMode)
        Accumulate = false;
    if (Expr)
        Expr->ModelInputs = true;
    if (Processor) {
        // Orders map to the processor's own variable indices on every build.
        inputID = OwnVarIndex(*Processor, inputOrder);
        outputID = OwnVarIndex(*Processor, OutputOrder);
    }
    // Outside initialisation a line of unchanged length keeps its samples, so
    // a re-preparation does not make the prediction jump.
    blockT kept;
    if (!initMode)
        kept.Assign(DelayLine);
    initDelay(0.0);
    if (!initMode && kept.Length >= 2 && kept.Length == DelayLine.Length) {
        kept.Time = DelayLine.Time;
        DelayLine = std::move(kept);
    }
    bool ok = true;
    switch (ETFtyp) {
    case etfLinear:
        Value = c;
        break;
    case etfTF: {
        // The denominator goes into A0..A2 and the numerator into b0..b2, as coefficients of
        // s^0..s^2.
        parseCoefficients(denum, A0, A1, A2);
        double b0, b1, b2;
        parseCoefficients(num, b0, b1, b2);
        c = 0.0;
        if (KFunction && Expr) {
            // A cell given a gain function keeps its gain until the function gives a number.
            if (std::isnan(LastGain))
                LastGain = k;
            Expr->Recompile();
            // With a gain function the block runs at gain 1 and the function's value multiplies
            // each output. The runGain call records the first usable value or logs that there is
            // none.
            k = 1.0;
            Nonlinear = Expr->Nonlinear;
            const double gain = runGain(Expr->Peek());
            if (initMode)
                SteadyBase = gain;
        }
        NumVector p{};
        std::int32_t n = 0;
        ParseNumberList(initial, p, n);
        double y1 = 0.0, y2 = 0.0;
        // One number sets both past outputs. With two or more, the first is the older output (y2)
        // and the second the newer (y1): "3 4" gives y2 = 3 and y1 = 4.
        if (n == 1)
            y1 = y2 = p[0];
        else if (n >= 2) {
            y2 = p[0];
            y1 = p[1];
        }
        if (initMode) {
            ok = Block.Configure(k, A0, A1, A2, b0, b1, b2, 0.0, y1, 0.0, y2);
            if (ok && Block.Integrators == 1) {
                // The pure integrator leaves the block: the output is accumulated.
                Accumulate = true;
                // The coefficients shift down one power, which divides the denominator by s: "1 2
                // 0" (s² + 2s) becomes s + 2, and Step then adds each output whole instead of its
                // change.
                ok = Block.SetCoefficients(k, A1, A2, 0.0, b0, b1, b2);
            }
            // The delay line starts full of y1 and PrevValue starts at y2.
            initDelay(y1);
            PrevValue = y2;
        } else if (Accumulate) {
            ok = Block.SetCoefficients(k, A1, A2, 0.0, b0, b1, b2);
        } else {
            ok = Block.SetCoefficients(k, A0, A1, A2, b0, b1, b2);
        }
        Value = y1;
        break;
    }
    case etfEqual:
        Value = 0.0;
        break;
    case etfFunction: {
        if (Expr) {
            Expr->Recompile();
            Value = Expr->Evaluate();
            Nonlinear = Expr->Nonlinear;
        } else {
            Value = 0.0;
        }
        // Steps report the value less the input's initial value; starting from
        // the same base keeps the first step from shifting the output.
        if (const TVar* in = varOf(Processor, inputID))
            Value -= in->initvalue;
        if (initMode)
            SteadyBase = Value + inputReference();
        break;
    }
    default:
        break;
    }
    // Non-TF cells start counting changes from their built value.
    if (initMode && (ETFtyp == etfLinear || ETFtyp == etfEqual || ETFtyp == etfFunction))
        PrevValue = Value;
    if (initMode)
        SteadyShift = 0.0;
    // A failed configuration marks the cell Invalid, so Step, Contribution and the queries give 0.
    Invalid = !ok;
    if (initMode)
        Past.Start(Block, InputPast ? InputPast->Steps : 0, pastLength());
    else
        Past.Window = pastLength();
    return ok;
}

void TETF::Reset(double x, double y)
{
    if (ETFtyp == etfTF) {
        // Both past inputs are set to x and both past outputs to y. The delay line is filled with
        // y, and the past restarts from the present step.
        Block.SetState(x, y, x, y);
        initDelay(y);
        Past.Start(Block, InputPast ? InputPast->Steps : 0, pastLength());
    }
    // Value and PrevValue are both y, so the next Step counts its change from y.
    Value = y;
    PrevValue = y;
    if (ETFtyp == etfFunction)
        SteadyBase = y + inputReference();
}

double TETF::Contribution() const
{
    // PrevValue is what the last step counted; a build renews Value.
    if (Invalid)
        return 0.0;
    // Example for etfFunction: PrevValue 1.5, input initvalue 2, SteadyBase 3 and SteadyShift 0
    // give 0.5.
    switch (ETFtyp) {
    case etfLinear:
    case etfEqual:
        return PrevValue;
    case etfTF:
        // An integrating TF cell has no finite level, and the NaN tells TakeModel not to count a
        // jump.
        return Accumulate || Block.Integrators > 0 ? std::numeric_limits<double>::quiet_NaN() : PrevValue;
    case etfFunction:
        return PrevValue + inputReference() - SteadyBase + SteadyShift;
    default:
        return 0.0;
    }
}

double TETF::TakeModel(const TETF& edited)
{
    // The block and past are saved first because Assign and Build overwrite them. The edited model
    // is then rebuilt as at initialisation, with the previous mode restored afterwards.
    const double before = Contribution();
    // The earlier model, with its block at a step of the input's past.
    const bool hadPast = ETFtyp == etfTF && !Invalid && InputPast && InputPast->Holds(Past.BeforeAt);
    const block2 was = Block;
    const TETFPast past = Past;
    Assign(edited);
    const std::int32_t mode = runtime().etfInitMode;
    runtime().etfInitMode = 1;
    Build();
    runtime().etfInitMode = mode;
    const TVar* in = varOf(Processor, inputID);
    if (Invalid || !in)
        return std::isfinite(before) ? -before : 0.0;
    const double d = in->ModelInput() - in->initvalue;
    switch (ETFtyp) {
    case etfLinear:
        // The static kinds jump straight to the level of the present input deviation.
        Value = PrevValue = k * d;
        break;
    case etfEqual:
        Value = PrevValue = d;
        break;
    case etfTF:
        replayPast(hadPast ? &was : nullptr, past);
        PrevValue = Value;
        break;
    case etfFunction:
        // The build counts the expression's changes from here on.
        if (std::isfinite(before))
            SteadyShift = before;
        // Build set SteadyBase to the raw value and Value to the raw value less the input
        // reference. With SteadyShift = before, Contribution equals before, so the change is 0.
        return 0.0;
    default:
        break;
    }
    const double after = Contribution();
    // Example: before 2 and after 5 return 3; a NaN on either side, as for an integrating block,
    // returns 0.
    return std::isfinite(before) && std::isfinite(after) ? after - before : 0.0;
}

void TETF::replayPast(const block2* was, const TETFPast& past)
{
    // An integrating block takes the input whole, any other its deviation.
    const bool integrating = Block.Integrators > 0;
    std::vector<double> inputs;
    // Without an old snapshot nothing is replayed, and the block settles at the present input.
    std::uint64_t from = InputPast ? InputPast->Steps : 0;
    if (was) {
        from = past.BeforeAt;
        for (std::uint64_t s = from + 1; s <= InputPast->Steps; ++s)
            inputs.push_back(integrating ? InputPast->XAt(s) : InputPast->DAt(s));
    }
    // TakeModel calls this only after finding the input variable, so Processor and inputID are
    // usable here.
    const TVar& in = Processor->VarAt(inputID);
    const double now = integrating ? in.ModelInput() : in.ModelInput() - in.initvalue;
    // The earlier block before those inputs, at the new gain; settled at the
    // first of them where the two models are not alike.
    const block2& b = past.Before;
    // Example: old gain 2, new gain 3 and an old Y1 of 4 start the new block at Y1 = 6, with its
    // inputs unchanged. A different integrator count or an old gain of 0 leaves the ratio NaN.
    const double ratio = was && was->Integrators == Block.Integrators && was->Gain != 0.0
                             ? Block.Gain / was->Gain
                             : std::numeric_limits<double>::quiet_NaN();
    block2 start = Block;
    if (std::isfinite(ratio)) {
        start.SetState(b.X1, ratio * b.Y1, b.X2, ratio * b.Y2);
    } else {
        const double x = inputs.empty() ? now : inputs.front();
        // Settled means the output is the gain times the input, except with two integrators, where
        // it starts at 0.
        const double y = Block.Integrators > 1 ? 0.0 : Block.Gain * x;
        start.SetState(x, y, x, y);
    }
    Past.Start(start, from, pastLength());
    Block = start;
    // The gain function is evaluated once, at present values, and applied to every replayed
    // output.
    const double gain = KFunction ? (Expr ? runGain(Expr->Evaluate()) : 0.0) : 1.0;
    // Outputs older than the inputs kept read as the one before them.
    initDelay(start.Y1 * gain);
    Value = start.Y1 * gain;
    // Example: a line of 5 and 12 replayed inputs push only the last 5 outputs (n = 7..11).
    // Without a delay only the last output is pushed.
    const std::size_t line = DelayLine.Length >= 2 ? static_cast<std::size_t>(DelayLine.Length) : 1;
    for (std::size_t n = 0; n < inputs.size(); ++n) {
        const double y = Block.Step(inputs[n]) * gain;
        // Snapshots renew at the steps the outputs belong to, so a later edit can replay again.
        Past.Took(Block, from + n + 1);
        // Only the outputs the line still holds count.
        if (n + line >= inputs.size())
            Value = DelayLine.Push(y);
    }
}

double TETF::Step()
{
    // A cell steps whatever the modes: an input that is off still acts on
    // the plant as measured, and an output that is off goes on being predicted.
    if (Invalid || inputID < 0 || outputID < 0 || !Processor)
        return 0.0;
    // The linear and equal kinds work on the deviation d; an integrating block takes x whole.
    const TVar& in = Processor->VarAt(inputID);
    TVar& out = Processor->VarAt(outputID);
    const double x = in.ModelInput();
    const double x0 = in.initvalue;
    const double d = x - x0;
    switch (ETFtyp) {
    case etfLinear:
        Value = k * d;
        break;
    case etfTF: {
        double y = Block.Step(Block.Integrators > 0 ? x : d);
        if (InputPast)
            Past.Took(Block, InputPast->Steps);
        // A missing expression makes the gain 0. runGain holds the last good gain while the
        // function gives no number.
        if (KFunction)
            y *= Expr ? runGain(Expr->Evaluate()) : 0.0;
        Value = DelayLine.Push(y);
        break;
    }
    case etfEqual:
        Value = d;
        break;
    case etfFunction:
        Value = (Expr ? Expr->Evaluate() : 0.0) - x0;
        break;
    default:
        break;
    }
    // Each cell adds only its change since the last step, so several cells on one output sum:
    // PrevValue 2 and Value 2.5 add 0.5. With Accumulate the whole Value is added every step,
    // which integrates it.
    out.calcvalue += Accumulate ? Value : Value - PrevValue;
    PrevValue = Value;
    return Value;
}

double TETF::Filter(double x)
{
    // Runs the cell on a bare value without touching any variable. An invalid cell passes x
    // through, and the linear and TF kinds add the offset c.
    PrevValue = Value;
    if (Invalid) {
        Value = x;
        return Value;
    }
    switch (ETFtyp) {
    case etfLinear:
        Value = k * x + c;
        break;
    case etfTF:
        // With a gain function the block is fed the function's value in place of x.
        if (KFunction)
            x = Expr ? Expr->Evaluate() : 0.0;
        Value = DelayLine.Push(Block.Step(x)) + c;
        break;
    case etfEqual:
        Value = x;
        break;
    case etfFunction:
        Value = Expr ? Expr->Evaluate() : 0.0;
        break;
    default:
        break;
    }
    return Value;
}

double TETF::exprGain() const
{
    // Gives 0 without an expression or an input link.
    if (!Expr || inputID < 0)
        return 0.0;
    return Expr->Gain(inputID);
}

double TETF::heldGain(double value) const
{
    // A good finite value is used as is; otherwise the last recorded gain is used, or k while none
    // has been recorded.
    if (Expr && Expr->LastOk && std::isfinite(value))
        return value;
    return std::isnan(LastGain) ? k : LastGain;
}

double TETF::runGain(double value)
{
    // A good value is recorded and re-arms the fault log, so each new run of bad values logs once.
    if (Expr && Expr->LastOk && std::isfinite(value)) {
        LastGain = value;
        GainFaultLogged = false;
        return value;
    }
    const double held = heldGain(value);
    // NaN without the evaluator's verdict: a variable had no value, which
    // its own reading reports.
    const bool noInput = Expr && !Expr->LastOk && std::isnan(value);
    if (!noInput && !GainFaultLogged && runtime().addLog) {
        GainFaultLogged = true;
        const TVar* in = varOf(Processor, inputID);
        const TVar* out = varOf(Processor, outputID);
        runtime().addLog((Processor ? "Процессор «" + Processor->Name + "»: " : std::string()) + "функция К «" +
                         (Expr ? Expr->Source : std::string()) + "» звена " + (in ? in->Name : "?") + " → " +
                         (out ? out->Name : "?") + " не даёт числа; звено работает с последним коэффициентом " +
                         FloatToText(held));
    }
    return held;
}

double TETF::Gain() const
{
    if (Invalid)
        return 0.0;
    switch (ETFtyp) {
    case etfLinear:
        return k;
    case etfTF:
        if (KFunction) {
            // y = K(x) * G(s) * (x - x0): its slope by the input at the present values.
            const TVar* in = varOf(Processor, inputID);
            if (!in || !Expr)
                return 0.0;
            const double kx = Expr->Evaluate();
            if (!Expr->LastOk || !std::isfinite(kx))
                return Block.Gain * heldGain(kx); // held: no slope by the input
            // By the product rule the slope is G·(K + K'·(x − x0)), with exprGain as K'. Example:
            // block gain 2, K = 3, K' = 0.5 and x − x0 = 4 give 2·(3 + 2) = 10.
            return Block.Gain * (kx + exprGain() * (in->ModelInput() - in->initvalue));
        }
        return Block.Gain;
    case etfEqual:
        return 1.0;
    case etfFunction:
        return exprGain();
    default:
        return 0.0;
    }
}

std::int32_t TETF::IntegratorCount() const { return ETFtyp == etfTF ? Block.Integrators : 0; }

double TETF::Offset() const
{
    // The offset at zero input is c, plus the gain function's value at zero for a TF cell that has
    // one.
    switch (ETFtyp) {
    case etfLinear:
        return c;
    case etfTF:
        return c + (KFunction && Expr ? Expr->EvaluateAtZero() : 0.0);
    case etfFunction:
        return Expr ? Expr->EvaluateAtZero() : 0.0;
    default:
        return 0.0;
    }
}

double TETF::StaticResponse() const
{
    if (Invalid || inputID < 0 || !Processor)
        return 0.0;
    const TVar& in = Processor->VarAt(inputID);
    // The steady input is measured from the input's initial value.
    return StaticResponse(in.SteadyInput() - in.initvalue);
}

double TETF::StaticResponse(double d) const
{
    if (Invalid)
        return 0.0;
    switch (ETFtyp) {
    case etfLinear:
        return k * d;
    case etfTF: {
        // The held steady-state value of the function stands for the gain.
        if (KFunction)
            return staticTF(Expr ? heldGain(Expr->EvaluateSteadyState()) : 0.0, d);
        return staticTF(Block.Gain, d);
    }
    case etfEqual:
        return d;
    case etfFunction:
        // Counted from the base taken at initialisation plus the shift kept over model edits, as
        // in Contribution.
        return Expr ? Expr->EvaluateSteadyState() - SteadyBase + SteadyShift : 0.0;
    default:
        return 0.0;
    }
}

double TETF::staticTF(double g, double d) const
{
    // An integrator has no finite steady response, so only a signed IntegratingResponse is given:
    // g = 2 and d = -1 give -IntegratingResponse, and a product of 0 also counts as negative.
    if (Block.Integrators > 0)
        return g * d > 0.0 ? IntegratingResponse : -IntegratingResponse;
    return g * d;
}

double TETF::SteadyOutput(double x) const
{
    // The linear and plain TF kinds take x as an absolute value and add c. The function kinds read
    // their steady-state evaluation less SteadyBase.
    if (Invalid)
        return 0.0;
    switch (ETFtyp) {
    case etfLinear:
        return k * x + c;
    case etfTF:
        if (KFunction)
            return (Expr ? heldGain(Expr->EvaluateSteadyState()) - SteadyBase : 0.0) + c;
        if (Block.Integrators > 0)
            return Block.Gain * x > 0.0 ? IntegratingResponse : -IntegratingResponse;
        return Block.Gain * x + c;
    case etfEqual:
        return x;
    case etfFunction:
        return Expr ? Expr->EvaluateSteadyState() - SteadyBase : 0.0;
    default:
        return 0.0;
    }
}

double TETF::inputReference() const
{
    const TVar* in = varOf(Processor, inputID);
    // Gives 0 when the cell has no input variable.
    return in ? in->initvalue : 0.0;
}

// ---- Control loop ----

void TControlLoop::Init(TProc* processor)
{
    Processor = processor;
    // With indices -1, Step does nothing until they are set.
    CVIndex = MVIndex = CVOrder = MVOrder = -1;
    K1 = K2 = K3 = Q0 = Q1 = Q2 = 0.0;
    E2 = 0.0;
    Kind = 0;
    Enabled = true;
}

void TControlLoop::Assign(const TControlLoop& source)
{
    // Every field comes from the source except E1, which keeps this loop's last error.
    const double e1 = E1;
    *this = source;
    E1 = e1;
}

void TControlLoop::Prepare()
{
    // This turns the gains into per-step values. Each call divides K1 by dt again, so it runs once
    // per set of gains.
    const double dt = runtime().dt;
    if (Kind == 1 || Kind == 2)
        K1 = K1 / dt;
    else if (Kind == 3) {
        // Velocity form: Q0·e + Q1·E1 + Q2·E2 expands to K2·(e − E1) + K1·dt·e + (K3/dt)·(e − 2E1
        // + E2). Example: dt 0.5, K1 1, K2 2, K3 0.5 give Q0 3.5, Q1 −4, Q2 1.
        Q0 = K1 * dt + K2 + K3 / dt;
        Q1 = -K2 - 2.0 * K3 / dt;
        Q2 = K3 / dt;
    }
    // For a range-controlled variable the setpoint starts mid-band, inside the soft margins:
    // limits 2..10 with margins of 1 give (3 + 9)/2 = 6.
    if (TVar* cv = varOf(Processor, CVIndex); cv && cv->optimizationdirect == 3)
        cv->sv = (cv->controlh + cv->controll - cv->softdeltamax + cv->softdeltamin) * 0.5;
}

void TControlLoop::Step()
{
    TVar* cv = varOf(Processor, CVIndex);
    TVar* mv = varOf(Processor, MVIndex);
    if (!cv || !mv)
        return;
    double sp = cv->sv;
    const double y = cv->corrvalue;
    // The setpoint moves only when the value leaves the band, to just inside the near edge; with
    // limits 2..10 and a margin of 1, a value below 2 gives 3. Inside the band the previous
    // setpoint stays.
    if (cv->optimizationdirect == 3) {
        if (y < cv->controll)
            sp = cv->controll + cv->softdeltamin;
        else if (y > cv->controlh)
            sp = cv->controlh - cv->softdeltamax;
        cv->ssvalue = sp;
        cv->sv = sp;
    }
    const double e = sp - y;
    double u = mv->calcvalue;
    // Kind 1 adds K1·e, kind 2 sets the output to K2·e, and kind 3 adds the PID increment. Any
    // other kind leaves u at calcvalue.
    switch (Kind) {
    case 1:
        u += K1 * e;
        break;
    case 2:
        u = K2 * e;
        break;
    case 3:
        u += Q0 * e + Q1 * E1 + Q2 * E2;
        break;
    default:
        break;
    }
    // A flow that nothing can move stays where the plant holds it; the loop
    // follows its error on, so that it takes it up without a kick.
    if (!mv->Pinned()) {
        mv->calcvalue = u;
        mv->ssvalue = u;
    }
    cv->ssvalue = sp;
    // The errors shift after the output, so the next kind 3 increment sees this error as E1 and
    // the one before it as E2.
    E2 = E1;
    E1 = e;
}

} // namespace mivo
