#pragma once
// Discrete blocks of the control-engineering library: a second-order block,
// an N-order block and a transport delay line. They run continuous transfer
// functions by the backward difference s = (1 - 1/z) / dt on the process-wide
// time step runtime().dt, read when a block is built: a block keeps its
// coefficients until it is built again. Stepping never allocates.
#include <array>
#include <cstdint>
#include <vector>

namespace mivo {

// Coefficients or history by power or age 0..10.
using PFVector = std::array<double, 11>;

// K (b2 s^2 + b1 s + b0) / (a2 s^2 + a1 s + a0).
struct block2 {
    double X1 = 0, Y1 = 0; // previous input and output
    double X2 = 0, Y2 = 0; // one step earlier still
    double CX0 = 0, CX1 = 0, CX2 = 0;
    double CY1 = 0, CY2 = 0;
    double Gain = 0; // static gain, or the integrating gain with pure integrators
    std::int32_t Integrators = 0;

    // Discretises on the current dt. A denominator that vanishes there, or a
    // coefficient that would not be finite, is refused: false, block unchanged.
    bool SetCoefficients(double K, double a0, double a1, double a2, double b0, double b1, double b2);
    void SetState(double x1, double y1, double x2, double y2);
    // Integrators and gain, coefficients, then the state. False (block
    // unchanged) when the gain or the coefficients cannot be formed.
    bool Configure(double K, double a0, double a1, double a2, double b0, double b1, double b2, double x1,
                   double y1, double x2, double y2);
    double Step(double x);
    // The output is held in [lo, hi] before it enters the history.
    double StepClamped(double x, double lo, double hi);
    void Assign(const block2& source);
};

// Numerator and denominator of order up to 10.
struct blockN {
    PFVector InCoef{};  // input history coefficients
    PFVector OutCoef{}; // output history coefficients, OutCoef[0] = 1 once discretised
    PFVector Den{};     // Den[l] of s^l
    PFVector Num{};     // Num[l] of s^l
    PFVector InHist{};  // newest first
    PFVector OutHist{}; // newest first
    double K = 1;

    void Init();
    // Fills InCoef and OutCoef from Den, Num, K and dt. False, nothing changed,
    // when dt is 0, the denominator vanishes at s = 1/dt or a coefficient would
    // not be finite.
    bool Discretise();
    double Step(double x);
};

// Transport delay: a ring of samples in slots 1..Length (slot 0 unused).
struct blockT {
    // Longest ring a line accepts (8 MB of samples).
    static constexpr std::int32_t kMaxLength = 1000000;

    double Time = 0;
    std::int32_t Length = 0;
    std::int32_t Position = 0;
    std::vector<double> Items;

    // A negative delay counts as 0. False when delay / dt gives no length up to
    // kMaxLength (dt 0, not finite, too long): the line then passes its input.
    bool Init(double delay, double fill);
    // The sample pushed Length - 1 calls earlier (the fill value before that).
    double Push(double x);
    void Assign(const blockT& source);
    void Clear();
    bool Reinit(double delay, double fill);
};

} // namespace mivo
