#pragma once
// The control-engineering library. Discrete blocks: a second-order block,
// an N-order block and a transport delay line, and the conversion of transfer
// functions between continuous and discrete form. Analysis: complex numbers,
// polynomial roots and poles, step and frequency responses, the stability
// boundary of PI and PID loops, fitting by areas and loop simulation.
// The blocks run continuous transfer functions by the backward difference
// s = (1 - 1/z) / dt on the process-wide time step runtime().dt (or the step
// given to the ...At forms), read when a block is built: a block keeps its
// coefficients until it is built again. Stepping never allocates.
#include "core/mcError.h"
#include "core/uUtils.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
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
    // The same on the given time step instead of the process-wide one.
    bool SetCoefficientsAt(double dt, double K, double a0, double a1, double a2, double b0, double b1, double b2);
    void SetState(double x1, double y1, double x2, double y2);
    // Integrators and gain, coefficients, then the state. False (block
    // unchanged) when the gain or the coefficients cannot be formed.
    bool Configure(double K, double a0, double a1, double a2, double b0, double b1, double b2, double x1,
                   double y1, double x2, double y2);
    bool ConfigureAt(double dt, double K, double a0, double a1, double a2, double b0, double b1, double b2,
                     double x1, double y1, double x2, double y2);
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
    // The same on the given time step.
    bool DiscretiseAt(double dt);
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
    // The same on the given time step.
    bool InitAt(double dt, double delay, double fill);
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

// ---- Complex numbers ----
// The analysis routines below hand back their own complex record. An
// infinite or undefined result of the operations is the marker (2.1e9,
// 2.1e9); no operation raises.

struct complex {
    double Re = 0;
    double Im = 0;
};

inline constexpr double kComplexMarker = 2.1e9;
using PFComplexVector = std::array<complex, 11>;
using PFByteVector = std::array<std::uint8_t, 11>;

// Finite unless Re lies in (1.89e9, 2.52e9) or Im in (1.68e9, 2.52e9).
bool CIsFinite(double re, double im);
void CCopy(complex& r, const complex& a);
void CAdd(complex& r, const complex& a, const complex& b);
void CSub(complex& r, const complex& a, const complex& b);
void CMul(complex& r, const complex& a, const complex& b);
// The marker for a divisor of squared modulus below 1e-8; (0, 0) for a
// finite number over the marker.
void CDiv(complex& r, const complex& a, const complex& b);
// a := x a when a is finite.
void CScale(complex& a, double x);
void CExp(complex& r, const complex& a);
// c[0] + c[1] z + ... + c[n] z^n by Horner's rule in plain floating point;
// the marker for z the marker or a sum that is not finite. n above 10 counts
// as 10.
void CPolyEval(complex& r, const PFVector& c, std::uint8_t n, const complex& z);
double CAbs(const complex& a);
// Argument in degrees, in (-180, 180].
double CArgDeg(const complex& a);
// The phase nearest to previous that has the argument of a.
double CArgDegContinued(const complex& a, double previous);
bool CEqual(const complex& a, const complex& b);
void PolarToComplex(complex& r, double m, double angleDeg);
// x in fixed notation with the given decimals and a point whatever the
// locale, right-aligned with blanks in at least width characters.
std::string FixedPointText(double x, int decimals, std::size_t width);
// "(re)+j*(im) = (abs)*e^j(arg)" with 8.4 numbers; "Infinity" for the marker.
std::string ComplexToText(const complex& a);

// e^(n ln|x|) with the sign of x^n; 0 for x = 0, 1 for n = 0.
double IntPower(std::int32_t n, double x);
// c := a b, trailing near-zero coefficients of b ignored. False (nothing
// written) when a degree is above 10 or the product would be.
bool PolyMultiply(const PFVector& a, std::uint8_t na, const PFVector& b, std::uint8_t nb, PFVector& c,
                  std::uint8_t& nc);
// Quotient of the long division of a by b; the remainder is dropped. False
// (nothing written) when a degree is above 10.
bool PolyDivide(const PFVector& a, std::uint8_t na, const PFVector& b, std::uint8_t nb, PFVector& q,
                std::uint8_t& nq);

// ---- Library settings ----

// Settings of the loop simulation, kept byte for byte as the 544-byte record
// of a ".tdt" file (little-endian, padding zero).
struct TASRdata {
    char Title[61] = {};      // Windows-1251, zero-padded
    PFVector Den{};           // plant denominator, element l of s^l
    PFVector Num{};           // plant numerator
    std::uint8_t DenOrder = 0;
    std::uint8_t NumOrder = 0;
    double K = 0;             // plant gain
    double Tau = 0;           // plant transport delay
    double Ki = 0;            // controller integral gain
    double Kp = 0;            // controller proportional gain
    double Kd = 0;            // controller derivative gain
    double Reserved288 = 0;
    std::uint8_t Kind = 0;    // 1 PI, 2 PID, 3 two-position relay, 4 three-position relay, 5 difference equation
    double Reserved304 = 0;
    std::uint8_t Reserved312 = 0;
    double Reserved320 = 0;
    double Reserved328 = 0;
    double T0 = 0;            // start time of the recorded tables
    double H = 0;             // time step of the first recorded tables
    double SetPoint = 0;
    double Reserved360 = 0;
    PFVector Y0{};            // element 0: initial plant output
    std::int32_t Reserved456 = 0;
    std::int32_t Steps = 0;   // steps of the first recorded tables
    std::int32_t Reserved464 = 0;
    double RelayLow = 0;      // error below which a relay switches low
    double DeadLow = 0;       // dead zone of the three-position relay
    double DeadHigh = 0;
    double RelayHigh = 0;     // error above which a relay switches high
    double OutLow = 0;        // relay outputs
    double OutHigh = 0;
    double C0 = 0;            // difference-equation controller: present error
    double C1 = 0;            // previous error
    double C2 = 0;            // the error before that
};
inline constexpr std::size_t kASRdataSize = 544;

// The library's one settings record; holds the defaults until changed.
TASRdata& ASRdata();
void SetDefaultASRdata();
// ".tdt" is appended when the name lacks it. The file is written whole and
// renamed into place; a failure raises EInOutError and leaves an old file.
void SaveASRdata(const std::string& fileName);
// Nothing changes when the file is missing; a short or unreadable file
// raises EInOutError and leaves ASRdata as it was.
void LoadASRdata(const std::string& fileName);

// ---- Transfer functions and their roots ----

// W(s) = K Num(s) e^(-Tau s) / Den(s); coefficients above an order are not
// part of the polynomial. Orders above 10 are refused by every routine.
struct TransferFunction {
    PFVector Den{};
    PFVector Num{};
    std::uint8_t DenOrder = 0;
    std::uint8_t NumOrder = 0;
    double K = 0;
    double Tau = 0;
};

// Candidate models, elements 1..10.
using PFArray = std::array<TransferFunction, 11>;

inline constexpr int kTableHigh = 200; // tables hold entries 0..200

// A time response.
struct TablPK {
    std::int32_t Count = 0;
    std::array<double, kTableHigh + 1> T{};
    std::array<double, kTableHigh + 1> Y{};
};

// Stability boundary: frequency and the controller gains.
struct TablD {
    std::int32_t Count = 0;
    std::array<double, kTableHigh + 1> W{};
    std::array<double, kTableHigh + 1> Ki{};
    std::array<double, kTableHigh + 1> Kp{};
    std::array<double, kTableHigh + 1> Kd{};
};

// Frequency response: frequency, real and imaginary part, amplitude, phase in degrees.
struct TablAFH {
    std::int32_t Count = 0;
    std::array<double, kTableHigh + 1> W{};
    std::array<double, kTableHigh + 1> Re{};
    std::array<double, kTableHigh + 1> Im{};
    std::array<double, kTableHigh + 1> A{};
    std::array<double, kTableHigh + 1> Phase{};
};

// Root quality indices.
struct TypeKPK {
    double OscillationIndex = 0;
    double StabilityDegree = 0;
    bool IsStable = false;
};

enum class TRootStatus : std::uint8_t {
    Complete,       // as many roots as the degree, each checked
    Incomplete,     // fewer: the roots that could not be found right are left out
    BadDegree,      // degree above 10: no roots
    UnresolvedPole, // the roots are complete, but a pole's residue cannot be formed or trusted
    BadTime,        // a step response's size, start, time step or delay, or a sample time or value, is no finite number
};

// Roots of a[0] + a[1] s + ... + a[degree] s^degree in roots[1..count]. Zero
// roots come first: a constant is zero when it is, or when the root it makes
// (about -a0 / a1) is within rounding of the next roots' size; complex roots are
// followed by their conjugates. Every root is polished on the polynomial
// itself in extended precision (Newton's method, then all together by
// Aberth's) and must be right to its conditioning: |P(z)| within a few
// roundings of |a0| + |a1 z| + ... + |an z^n|, and Weierstrass's correction
// within as many times the root's conditioning, so that no two roots take
// one root's place. The box search comes first, each point polished and
// checked before it is deflated, stopping at the first that fails; what it
// leaves, Laguerre's method in extended precision finds in the quotient, or
// failing that in the whole polynomial. A set that is not right is cut to
// the roots that are, and Incomplete. A leading coefficient of zero leaves a
// root at infinity: Incomplete. The searches are bounded, so the call always
// ends.
TRootStatus RootsOfPolynomial(PFVector a, std::uint8_t degree, PFComplexVector& roots, std::uint8_t& count);

// Poles of W with, for a simple pole, its residue K Num(p) / Den'(p).
// Repeated poles (equal roots, or nearby roots where Den' vanishes, real or
// complex as the search left each) are marked multiple and take one centre:
// a group that reaches the real axis is one real pole. Member k of a group
// carries the coefficient of u^(k-1) e^(p u) of the inverse transform. Real
// members are marked 1, 2, ... in their group. Complex poles are marked 1,
// their conjugates 2 with the conjugate residue; member k of a repeated pair
// is marked 2k - 1 and its conjugate 2k. Simple poles are polished to
// rounding first; a group stands for one pole only where the denominator has
// a multiple root at its centre. The roots' status when they are not
// Complete (residues then all 0); UnresolvedPole, with the marker as the
// residue, when a pole's residue cannot be formed or trusted.
TRootStatus AnalysePoles(PFComplexVector& roots, PFComplexVector& residues, std::uint8_t& count,
                         PFByteVector& isComplex, PFByteVector& isMultiple, PFByteVector& mark,
                         TransferFunction W);

// status 0, 1 when W has no poles, 2 when its poles cannot all be found
// (IsStable then false, the indices mean nothing).
void RootQualityIndices(TypeKPK& indices, std::uint8_t& status, TransferFunction W);

// ---- Step response ----

// Step-response quality indices.
struct TypePPK {
    double SettlingTime = 0;
    double StaticError = 0;
    double SteadyValue = 0;
    double FirstAmplitude = 0;
    double SecondAmplitude = 0;
    double Damping = 0;
    double Overshoot = 0;
};

// Y(s) = x W(s) / s, plus the initial conditions c when withStart is not 0.
// False (image untouched) when W.DenOrder is above 9 or W.NumOrder above 10.
bool StepImage(PFVector c, std::uint8_t withStart, TransferFunction& image, double x, TransferFunction W);
// Entries 1..points (at most 200) sampled at t0, t0 + dt, ...; 0 points write
// nothing. False, with Count 0, when a term would be built from a residue
// that is the marker or not finite.
bool StepResponseTable(const PFComplexVector& roots, const PFComplexVector& residues, std::uint8_t count,
                       const PFByteVector& isComplex, const PFByteVector& isMultiple, const PFByteVector& mark,
                       double tau, double t0, double dt, std::uint8_t points, TablPK& table);
// "y(t) = ..." with one term per pole, 8.4 numbers with a point; empty when
// a term would be built from a residue that is the marker or not finite.
std::string StepResponseText(const PFComplexVector& roots, const PFComplexVector& residues, std::uint8_t count,
                             const PFByteVector& isComplex, const PFByteVector& isMultiple, double tau,
                             const PFByteVector& mark);
// All of the above. False, with an empty table and text, when the step's
// size, the start, the time step or the delay is no finite number, or a
// sample time or value would not be (BadTime), the image cannot be formed
// (BadDegree), its poles cannot all be found (Incomplete), or a residue
// cannot be formed or trusted, or the rounding of the denominator would
// move the response by a millionth of its size (UnresolvedPole); the
// status, which says which, is given back when wanted.
bool StepResponse(const PFVector& c, std::uint8_t withStart, std::uint8_t points, TablPK& table, std::string& text,
                  double x, double t0, double dt, const TransferFunction& W, TRootStatus* rootStatus = nullptr);
// status 0 ok, 1 not settled, 2 bad time step (or fewer than two samples).
void StepQualityIndices(TypePPK& indices, std::uint8_t& status, double setpoint, const TablPK& table);

// ---- Frequency responses ----

// W at s, in plain floating point (extended precision): the marker only for
// a value that is not finite, or for s the marker. So are the tables below.
complex TransferValue(const TransferFunction& W, const complex& s);
// Entries 1..points (at most 200) along s = -b w + i w, or s = b + i w
// when realLine is not 0. Count is points when that is 0 or negative.
void FrequencyResponse(std::int32_t points, std::uint8_t realLine, TablAFH& table, double b, double w0, double dw,
                       const TransferFunction& W);
// Open loop W1 W2, characteristic N1 N2 + D1 D2, closed loop L / (1 + L),
// sensitivity 1 / (1 + L) and W2 / (1 + L).
void LoopFrequencyResponses(std::int32_t points, std::uint8_t realLine, TablAFH& open, TablAFH& characteristic,
                            TablAFH& closed, TablAFH& sensitivity, TablAFH& fifth, double b, double w0, double dw,
                            const TransferFunction& W1, const TransferFunction& W2);
// PI (alpha < 1e-8) or PID (Kd = alpha Kp^2 / Ki) gains that put the loop with
// the plant W on the line, entries 1..points (at most 200).
void StabilityBoundary(std::uint8_t realLine, std::uint8_t points, TablD& table, double b, double alpha, double w0,
                       double dw, const TransferFunction& W);

// ---- Fitting by areas ----

// Nine candidate models fitted to the response of a step of size x, sampled
// at equal steps in entries 0..Count - 1. Nothing is written when the last
// sample is 0 or there are fewer than two samples; sums stop at the last sample.
void FitByAreas(double x, PFArray& models, std::uint8_t& modelCount, PFVector& moments, PFVector& areas,
                const TablPK& response);

// ---- Loop simulation ----

// The step of the simulation over the settings' span: (N h + t0) / 10000.
double SimulationTimeStep(const TASRdata& settings);
// 10001 steps of dt of the loop of the settings' plant and a PI or PID block.
// Y1, E1, U1 record every h (Count N), Y2, E2, U2 every N h / 200 (Count 200),
// from index 0; counts are clamped to the 201 entries and to what was
// recorded. N 0, h or dt not above 0 give six empty tables. The process time
// step and the shared random generator are left alone.
void SimulateLoop(const TASRdata& settings, double dt, TablPK& Y1, TablPK& E1, TablPK& U1, TablPK& Y2, TablPK& E2,
                  TablPK& U2);
// The same with a relay or the difference-equation controller.
void SimulateSwitchingLoop(const TASRdata& settings, double dt, TablPK& Y1, TablPK& E1, TablPK& U1, TablPK& Y2,
                           TablPK& E2, TablPK& U2);

// Random disturbance in [-Amplitude / 5, Amplitude / 5), from a generator of
// its own seeded from the clock.
struct blockWave {
    double Amplitude = 0;
    double Second = 0;
    void Init(double amplitude, double second);
    double Next();

private:
    std::uint64_t state_ = 0;
};

} // namespace mivo
