#pragma once
// Discrete blocks of the control-engineering library: a second-order block,
// an N-order block and a transport delay line, and the conversion of transfer
// functions between continuous and discrete form. The blocks run continuous
// transfer functions by the backward difference s = (1 - 1/z) / dt on the
// process-wide time step runtime().dt, read when a block is built: a block
// keeps its coefficients until it is built again. Stepping never allocates.
#include "core/uUtils.h"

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

// Conversion between continuous transfer functions (coefficient k of s^k) and
// discrete ones (coefficient k of 1/z^k) by s = (1 - 1/z) / T. A and B are the
// numerator and denominator orders, 0..99; element 0 of a denominator is not
// read, its constant term counts as 1. Only elements 0..A of numOut and 0..B
// of denOut are written. False when the orders are out of range (nothing
// written) or when the result is not finite (a zero lead: written as it came
// out, infinities and NaN included).
bool ContinuousToDiscrete(int A, int B, NumVector num, NumVector den, NumVector& numOut, NumVector& denOut,
                          double T);
// The lead index (the number of pure integrators) is the run of leading
// coefficients of the substituted denominator that are near zero relative to
// its largest one.
bool DiscreteToContinuous(int A, int B, NumVector num, NumVector den, NumVector& numOut, NumVector& denOut,
                          double T);
// As above with the lead index D (0..B) given; another D is refused.
bool DiscreteToContinuousAt(int A, int B, int D, NumVector num, NumVector den, NumVector& numOut,
                            NumVector& denOut, double T);

} // namespace mivo
