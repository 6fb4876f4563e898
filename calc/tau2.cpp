#include "calc/tau2.h"

#include "calc/uMatrix.h"
#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/uFileReplace.h"
#include "core/uUtils.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <complex>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <limits>
#include <string>
#include <system_error>
#include <vector>

namespace mivo {

namespace {

// Nearest integer, a tie going to the even one, independent of the FPU mode.
double roundHalfEven(double v)
{
    const double fl = std::floor(v);
    const double diff = v - fl;
    if (diff > 0.5)
        return fl + 1.0;
    if (diff < 0.5)
        return fl;
    return std::fmod(fl, 2.0) == 0.0 ? fl : fl + 1.0;
}

bool allFinite(std::initializer_list<double> xs)
{
    for (double x : xs)
        if (!std::isfinite(x))
            return false;
    return true;
}

} // namespace

// ---- block2 ----

bool block2::SetCoefficients(double K, double a0, double a1, double a2, double b0, double b1, double b2)
{
    return SetCoefficientsAt(runtime().dt, K, a0, a1, a2, b0, b1, b2);
}

bool block2::SetCoefficientsAt(double T, double K, double a0, double a1, double a2, double b0, double b1,
                               double b2)
{
    const double D = a0 * T * T + a1 * T + a2;
    if (D == 0.0)
        return false;
    const double cx0 = K * (b0 * T * T + b1 * T + b2) / D;
    const double cx1 = -K * (2.0 * b2 + b1 * T) / D;
    const double cx2 = K * b2 / D;
    const double cy1 = (2.0 * a2 + a1 * T) / D;
    const double cy2 = -a2 / D;
    if (!allFinite({cx0, cx1, cx2, cy1, cy2}))
        return false;
    CX0 = cx0;
    CX1 = cx1;
    CX2 = cx2;
    CY1 = cy1;
    CY2 = cy2;
    return true;
}

void block2::SetState(double x1, double y1, double x2, double y2)
{
    X1 = x1;
    Y1 = y1;
    X2 = x2;
    Y2 = y2;
}

bool block2::Configure(double K, double a0, double a1, double a2, double b0, double b1, double b2, double x1,
                       double y1, double x2, double y2)
{
    return ConfigureAt(runtime().dt, K, a0, a1, a2, b0, b1, b2, x1, y1, x2, y2);
}

bool block2::ConfigureAt(double dt, double K, double a0, double a1, double a2, double b0, double b1, double b2,
                         double x1, double y1, double x2, double y2)
{
    std::int32_t integrators = 0;
    double divisor = a0;
    if (IsNearZero(a0)) {
        integrators = IsNearZero(a1) ? 2 : 1;
        divisor = integrators == 2 ? a2 : a1;
    }
    if (divisor == 0.0)
        return false;
    const double gain = K * b0 / divisor;
    if (!std::isfinite(gain))
        return false;
    if (!SetCoefficientsAt(dt, K, a0, a1, a2, b0, b1, b2))
        return false;
    Integrators = integrators;
    Gain = gain;
    SetState(x1, y1, x2, y2);
    return true;
}

double block2::Step(double x)
{
    const double y = CX0 * x + CX1 * X1 + CX2 * X2 + CY1 * Y1 + CY2 * Y2;
    X2 = X1;
    Y2 = Y1;
    X1 = x;
    Y1 = y;
    return y;
}

double block2::StepClamped(double x, double lo, double hi)
{
    double y = CX0 * x + CX1 * X1 + CX2 * X2 + CY1 * Y1 + CY2 * Y2;
    if (y < lo)
        y = lo;
    if (y > hi)
        y = hi;
    X2 = X1;
    Y2 = Y1;
    X1 = x;
    Y1 = y;
    return y;
}

void block2::Assign(const block2& source) { *this = source; }

// ---- blockN ----

void blockN::Init()
{
    for (PFVector* v : {&InCoef, &OutCoef, &Den, &Num, &InHist, &OutHist})
        v->fill(0.0);
    K = 1.0;
}

bool blockN::Discretise() { return DiscretiseAt(runtime().dt); }

bool blockN::DiscretiseAt(double T)
{
    constexpr int n = static_cast<int>(PFVector().size());
    if (T == 0.0)
        return false;
    // Row d holds the coefficients of (1 - 1/z)^d.
    double M[n][n];
    for (int d = 0; d < n; ++d)
        M[d][0] = 1.0;
    for (int c = 1; c < n; ++c)
        M[0][c] = 0.0;
    for (int d = 1; d < n; ++d)
        for (int c = 1; c < n; ++c)
            M[d][c] = M[d - 1][c] - M[d - 1][c - 1];
    PFVector scale; // T^l
    double p = 1.0;
    for (int l = 0; l < n; ++l) {
        scale[l] = p;
        p *= T;
    }
    double S = 0.0;
    for (int l = 0; l < n; ++l)
        S += Den[l] / scale[l];
    if (S == 0.0 || !std::isfinite(S))
        return false;
    PFVector in{};
    PFVector out{};
    for (int c = 0; c < n; ++c) {
        double si = 0.0;
        double so = 0.0;
        for (int l = 0; l < n; ++l) {
            si += K * Num[l] / scale[l] * M[l][c] / S;
            so += Den[l] / scale[l] * M[l][c] / S;
        }
        if (!std::isfinite(si) || !std::isfinite(so))
            return false;
        in[c] = si;
        out[c] = so;
    }
    InCoef = in;
    OutCoef = out;
    return true;
}

double blockN::Step(double x)
{
    constexpr int n = static_cast<int>(PFVector().size());
    for (int d = n - 1; d >= 1; --d) {
        InHist[d] = InHist[d - 1];
        OutHist[d] = OutHist[d - 1];
    }
    double s = 0.0;
    for (int d = 1; d < n; ++d)
        s += InCoef[d] * InHist[d] - OutCoef[d] * OutHist[d];
    const double y = InCoef[0] * x + s;
    InHist[0] = x;
    OutHist[0] = y;
    return y;
}

// ---- blockT ----

bool blockT::Init(double delay, double fill) { return InitAt(runtime().dt, delay, fill); }

bool blockT::InitAt(double dt, double delay, double fill)
{
    Time = delay < 0.0 ? 0.0 : delay;
    Position = 1;
    double len = 0.0;
    bool ok = true;
    if (Time > 0.0 || std::isnan(Time)) {
        len = roundHalfEven(Time / dt + 0.5);
        if (!(len <= kMaxLength)) { // also NaN
            len = 0.0;
            ok = false;
        }
    }
    // Time 0 gives 0.5, which rounds to 0 whatever dt is; a negative dt gives
    // a length below 2: no delay.
    Length = len < 0.0 ? 0 : static_cast<std::int32_t>(len);
    if (Length >= 2)
        Items.assign(static_cast<std::size_t>(Length) + 1, fill);
    return ok;
}

double blockT::Push(double x)
{
    if (Length < 2)
        return x;
    if (Position < 1 || Position > Length || Items.size() <= static_cast<std::size_t>(Length))
        throw EListIndexError("Линия задержки: позиция " + std::to_string(Position) + " вне кольца длины " +
                              std::to_string(Length));
    Items[static_cast<std::size_t>(Position)] = x;
    if (++Position > Length)
        Position = 1;
    return Items[static_cast<std::size_t>(Position)];
}

void blockT::Assign(const blockT& source)
{
    if (&source == this)
        return;
    if (source.Length > 1) {
        const auto slots = static_cast<std::size_t>(source.Length) + 1;
        if (source.Items.size() < slots)
            throw EListIndexError("Линия задержки: кольцо короче длины " + std::to_string(source.Length));
        Items.assign(source.Items.begin(), source.Items.begin() + static_cast<std::ptrdiff_t>(slots));
    }
    Time = source.Time;
    Length = source.Length;
    Position = source.Position;
}

void blockT::Clear()
{
    std::vector<double>().swap(Items);
    Time = 0.0;
    Length = 0;
    Position = 0;
}

bool blockT::Reinit(double delay, double fill)
{
    Clear();
    return Init(delay, fill);
}

// ---- continuous and discrete transfer functions ----

namespace {

using uMatrix::matrica;
using uMatrix::vector;

bool ordersFit(int A, int B) { return A >= 0 && B >= 0 && std::max(A, B) + 1 <= uMatrix::kMaxDim; }

// S[i][j] = coefficient of (1/z)^(i-1) in (1 - 1/z)^(j-1), by the recurrence
// in double precision (its rounding above order 56 is part of the result).
void buildSubstitution(matrica& S, int N)
{
    uMatrix::MatrixInit(S);
    S.setSize(N + 1, N + 1);
    S(1, 1) = 1.0;
    for (int j = 2; j <= N + 1; ++j) {
        S(1, j) = 1.0;
        for (int i = 2; i <= N + 1; ++i)
            S(i, j) = S(i, j - 1) - S(i - 1, j - 1);
    }
}

// W := the top-left (order + 1) block of S times V[1..order + 1].
void substitute(matrica& S, int order, vector& V, vector& W)
{
    S.setSize(order + 1, order + 1);
    V.setLength(order + 1);
    uMatrix::MatrixTimesVector(S, V, W);
}

bool finiteUpTo(const NumVector& v, int n)
{
    for (int k = 0; k <= n; ++k)
        if (!std::isfinite(v[static_cast<std::size_t>(k)]))
            return false;
    return true;
}

// Leading entries of W[1..n] that are near zero. Only the leading run counts:
// a zero further on (the s term of 1 + s^2) is no integrator.
int leadingNearZero(const vector& W, int n)
{
    int d = 0;
    while (d < n && IsNearZero(W[d + 1]))
        ++d;
    return d;
}

// D < 0: find the lead index.
bool discreteToContinuous(int A, int B, int D, const NumVector& num, const NumVector& den, NumVector& numOut,
                          NumVector& denOut, double T)
{
    if (!ordersFit(A, B) || D > B)
        return false;
    matrica S;
    buildSubstitution(S, std::max(A, B));
    vector V;
    vector W;
    V[1] = 1.0;
    for (int k = 1; k <= B; ++k)
        V[k + 1] = den[static_cast<std::size_t>(k)];
    substitute(S, B, V, W);
    if (D < 0)
        D = leadingNearZero(W, B + 1);
    // W is never all zero (S is unit triangular and V[1] = 1), so D <= B here.
    if (D > B)
        return false;
    const double lead = W[D + 1];
    denOut[0] = 1.0;
    for (int k = 1; k <= B; ++k)
        denOut[static_cast<std::size_t>(k)] = W[k + 1] / lead;
    for (int k = 0; k < D; ++k)
        denOut[static_cast<std::size_t>(k)] = 0.0;

    for (int k = 0; k <= A; ++k)
        V[k + 1] = num[static_cast<std::size_t>(k)];
    substitute(S, A, V, W);
    for (int k = 0; k <= A; ++k)
        numOut[static_cast<std::size_t>(k)] = W[k + 1] / lead;

    double p = 1.0;
    for (int k = 1; k <= A; ++k) {
        p *= T;
        numOut[static_cast<std::size_t>(k)] *= p;
    }
    p = 1.0;
    for (int k = 1; k <= B; ++k) {
        p *= T;
        denOut[static_cast<std::size_t>(k)] *= p;
    }
    return finiteUpTo(numOut, A) && finiteUpTo(denOut, B);
}

} // namespace

bool ContinuousToDiscrete(int A, int B, NumVector num, NumVector den, NumVector& numOut, NumVector& denOut,
                          double T)
{
    if (!ordersFit(A, B))
        return false;
    matrica S;
    buildSubstitution(S, std::max(A, B));
    vector V;
    vector W;
    V[1] = 1.0;
    double p = 1.0;
    for (int k = 1; k <= B; ++k) {
        p *= T;
        V[k + 1] = den[static_cast<std::size_t>(k)] / p;
    }
    substitute(S, B, V, W);
    const double lead = W[1]; // the denominator at s = 1/T
    denOut[0] = 1.0;
    for (int k = 1; k <= B; ++k)
        denOut[static_cast<std::size_t>(k)] = W[k + 1] / lead;

    V[1] = num[0];
    p = 1.0;
    for (int k = 1; k <= A; ++k) {
        p *= T;
        V[k + 1] = num[static_cast<std::size_t>(k)] / p;
    }
    substitute(S, A, V, W);
    for (int k = 0; k <= A; ++k)
        numOut[static_cast<std::size_t>(k)] = W[k + 1] / lead;
    return finiteUpTo(numOut, A) && finiteUpTo(denOut, B);
}

bool DiscreteToContinuous(int A, int B, NumVector num, NumVector den, NumVector& numOut, NumVector& denOut,
                          double T)
{
    return discreteToContinuous(A, B, -1, num, den, numOut, denOut, T);
}

bool DiscreteToContinuousAt(int A, int B, int D, NumVector num, NumVector den, NumVector& numOut,
                            NumVector& denOut, double T)
{
    if (D < 0)
        return false;
    return discreteToContinuous(A, B, D, num, den, numOut, denOut, T);
}

// ---- complex numbers ----

namespace {

constexpr complex kMarker{kComplexMarker, kComplexMarker};

bool finite(const complex& a) { return CIsFinite(a.Re, a.Im); }

} // namespace

std::string FixedPointText(double x, int decimals, std::size_t width)
{
    std::string s;
    if (std::isnan(x)) {
        s = "NaN";
    } else if (std::isinf(x)) {
        s = x > 0 ? "+Inf" : "-Inf";
    } else {
        char buf[400];
        const auto res = std::to_chars(buf, buf + sizeof buf, x, std::chars_format::fixed, decimals);
        s.assign(buf, res.ptr);
    }
    if (s.size() < width)
        s.insert(0, width - s.size(), ' ');
    return s;
}

namespace {

std::string F84(double x) { return FixedPointText(x, 4, 8); }

} // namespace

bool CIsFinite(double re, double im)
{
    return !((re > 1.89e9 && re < 2.52e9) || (im > 1.68e9 && im < 2.52e9));
}

void CCopy(complex& r, const complex& a) { r = a; }

void CAdd(complex& r, const complex& a, const complex& b)
{
    r = finite(a) && finite(b) ? complex{a.Re + b.Re, a.Im + b.Im} : kMarker;
}

void CSub(complex& r, const complex& a, const complex& b)
{
    r = finite(a) && finite(b) ? complex{a.Re - b.Re, a.Im - b.Im} : kMarker;
}

void CMul(complex& r, const complex& a, const complex& b)
{
    r = finite(a) && finite(b) ? complex{a.Re * b.Re - a.Im * b.Im, a.Im * b.Re + a.Re * b.Im} : kMarker;
}

void CDiv(complex& r, const complex& a, const complex& b)
{
    if (!finite(b)) {
        r = finite(a) ? complex{0, 0} : kMarker;
        return;
    }
    // An undefined dividend stays undefined whatever it is divided by.
    if (!finite(a)) {
        r = kMarker;
        return;
    }
    const double m = b.Im * b.Im + b.Re * b.Re;
    if (m < 1e-8) {
        r = kMarker;
        return;
    }
    r = {(a.Im * b.Im + a.Re * b.Re) / m, (a.Im * b.Re - a.Re * b.Im) / m};
}

void CScale(complex& a, double x)
{
    if (finite(a))
        a = {x * a.Re, x * a.Im};
}

void CExp(complex& r, const complex& a)
{
    if (!finite(a)) {
        r = kMarker;
        return;
    }
    const double m = std::exp(a.Re);
    r = {m * std::cos(a.Im), m * std::sin(a.Im)};
}

void CPolyEval(complex& r, const PFVector& c, std::uint8_t n, const complex& z)
{
    if (!finite(z)) {
        r = kMarker;
        return;
    }
    // Horner's rule in plain floating point: partial sums in the marker's
    // range are ordinary numbers. Only a sum that is not finite is the marker.
    const int top = std::min<int>(n, 10);
    const std::complex<double> s(z.Re, z.Im);
    std::complex<double> sum = c[static_cast<std::size_t>(top)];
    for (int j = top - 1; j >= 0; --j)
        sum = sum * s + c[static_cast<std::size_t>(j)];
    r = std::isfinite(sum.real()) && std::isfinite(sum.imag()) ? complex{sum.real(), sum.imag()} : kMarker;
}

double CAbs(const complex& a) { return std::sqrt(a.Re * a.Re + a.Im * a.Im); }

double CArgDeg(const complex& a)
{
    constexpr double deg = 180.0 / 3.14159265358979323846;
    double phi;
    if (a.Re != 0.0)
        phi = std::atan(a.Im / a.Re) * deg;
    else
        phi = a.Im >= 0.0 ? 90.0 : -90.0;
    if (a.Re < 0.0)
        phi += a.Im >= 0.0 ? 180.0 : -180.0;
    return phi;
}

double CArgDegContinued(const complex& a, double previous)
{
    double phi = CArgDeg(a);
    if (phi < 0.0)
        phi += 360.0;
    const double turns = previous / 360.0;
    double b = (turns - std::trunc(turns)) * 360.0;
    if (b < 0.0)
        b += 360.0;
    if (phi - b > 180.0)
        phi -= 360.0;
    if (b - phi > 180.0)
        b -= 360.0;
    return previous + phi - b;
}

bool CEqual(const complex& a, const complex& b)
{
    return std::fabs(a.Re - b.Re) <= 1e-8 && std::fabs(a.Im - b.Im) <= 1e-8;
}

void PolarToComplex(complex& r, double m, double angleDeg)
{
    const double phi = angleDeg * 3.14159265358979323846 / 180.0;
    r = {m * std::cos(phi), m * std::sin(phi)};
}

std::string ComplexToText(const complex& a)
{
    if (!finite(a))
        return "Infinity";
    return "(" + F84(a.Re) + ")+j*(" + F84(a.Im) + ") = (" + F84(CAbs(a)) + ")*e^j(" + F84(CArgDeg(a)) + ")";
}

double IntPower(std::int32_t n, double x)
{
    if (x == 0.0)
        return 0.0;
    if (n == 0)
        return 1.0;
    const double r = std::exp(n * std::log(std::fabs(x)));
    return x < 0.0 && (n % 2 != 0) ? -r : r;
}

namespace {

// Highest index 0..n with a coefficient above 1e-8 in magnitude; 0 when none.
int effectiveDegree(const PFVector& b, int n)
{
    for (int k = n; k >= 0; --k)
        if (std::fabs(b[static_cast<std::size_t>(k)]) > 1e-8)
            return k;
    return 0;
}

} // namespace

bool PolyMultiply(const PFVector& a, std::uint8_t na, const PFVector& b, std::uint8_t nb, PFVector& c,
                  std::uint8_t& nc)
{
    if (na > 10 || nb > 10)
        return false;
    const int m = effectiveDegree(b, nb);
    if (na + m > 10)
        return false;
    PFVector r{};
    for (int j = 0; j <= m; ++j)
        for (int i = 0; i <= na; ++i)
            r[static_cast<std::size_t>(i + j)] += a[static_cast<std::size_t>(i)] * b[static_cast<std::size_t>(j)];
    c = r;
    nc = static_cast<std::uint8_t>(na + m);
    return true;
}

bool PolyDivide(const PFVector& a, std::uint8_t na, const PFVector& b, std::uint8_t nb, PFVector& q,
                std::uint8_t& nq)
{
    if (na > 10 || nb > 10)
        return false;
    const int m = effectiveDegree(b, nb);
    q[0] = 0.0;
    if (na < m) {
        nq = 0;
        return true;
    }
    const int top = na - m;
    PFVector r = a;
    PFVector out = q;
    for (int d = top; d >= 0; --d) {
        const double qd = r[static_cast<std::size_t>(m + d)] / b[static_cast<std::size_t>(m)];
        out[static_cast<std::size_t>(d)] = qd;
        for (int l = 0; l <= m; ++l)
            r[static_cast<std::size_t>(m + d - l)] -= qd * b[static_cast<std::size_t>(m - l)];
    }
    q = out;
    nq = static_cast<std::uint8_t>(top);
    return true;
}

// ---- library settings ----

namespace {

static_assert(std::endian::native == std::endian::little, "the settings record is written in memory order");

// Calls f(offset, address, size) for every field of the record in file order.
template <class Record, class F>
void forEachField(Record& d, F f)
{
    f(0, d.Title, sizeof d.Title);
    f(64, d.Den.data(), sizeof d.Den);
    f(152, d.Num.data(), sizeof d.Num);
    f(240, &d.DenOrder, 1);
    f(241, &d.NumOrder, 1);
    f(248, &d.K, 8);
    f(256, &d.Tau, 8);
    f(264, &d.Ki, 8);
    f(272, &d.Kp, 8);
    f(280, &d.Kd, 8);
    f(288, &d.Reserved288, 8);
    f(296, &d.Kind, 1);
    f(304, &d.Reserved304, 8);
    f(312, &d.Reserved312, 1);
    f(320, &d.Reserved320, 8);
    f(328, &d.Reserved328, 8);
    f(336, &d.T0, 8);
    f(344, &d.H, 8);
    f(352, &d.SetPoint, 8);
    f(360, &d.Reserved360, 8);
    f(368, d.Y0.data(), sizeof d.Y0);
    f(456, &d.Reserved456, 4);
    f(460, &d.Steps, 4);
    f(464, &d.Reserved464, 4);
    f(472, &d.RelayLow, 8);
    f(480, &d.DeadLow, 8);
    f(488, &d.DeadHigh, 8);
    f(496, &d.RelayHigh, 8);
    f(504, &d.OutLow, 8);
    f(512, &d.OutHigh, 8);
    f(520, &d.C0, 8);
    f(528, &d.C1, 8);
    f(536, &d.C2, 8);
}

TASRdata defaultASRdata()
{
    TASRdata d;
    const unsigned char title[] = {0xD0, 0xE0, 0xF1, 0xF7, 0xE5, 0xF2}; // the word for "calculation"
    std::memcpy(d.Title, title, sizeof title);
    d.Den = {1, 3, 5, 1};
    d.Num = {1};
    d.DenOrder = 3;
    d.NumOrder = 0;
    d.K = 2.8;
    d.Tau = 0.5;
    d.Ki = 0.1;
    d.Kp = 0.4;
    d.Kd = 1.5;
    d.Kind = 1;
    d.Reserved328 = 0.1;
    d.T0 = 0;
    d.H = 1.0;
    d.SetPoint = 1.0;
    d.Reserved360 = 1.0;
    d.Reserved456 = 21;
    d.Steps = 20;
    d.RelayLow = -2.0;
    d.DeadLow = -1.5;
    d.DeadHigh = 1.5;
    d.RelayHigh = 2.0;
    d.OutLow = -10.0;
    d.OutHigh = 10.0;
    d.C0 = 0.4;
    d.C1 = -0.4;
    d.C2 = 0;
    return d;
}

bool endsWith(const std::string& s, const std::string& tail)
{
    return s.size() >= tail.size() && s.compare(s.size() - tail.size(), tail.size(), tail) == 0;
}

} // namespace

TASRdata& ASRdata()
{
    static TASRdata data = defaultASRdata();
    return data;
}

void SetDefaultASRdata() { ASRdata() = defaultASRdata(); }

void SaveASRdata(const std::string& fileName)
{
    const std::string name = endsWith(fileName, ".tdt") ? fileName : fileName + ".tdt";
    unsigned char buf[kASRdataSize] = {};
    const TASRdata& d = ASRdata();
    forEachField(d, [&](std::size_t off, const void* p, std::size_t n) { std::memcpy(buf + off, p, n); });
    const TFileReplaceResult r =
        ReplaceFileContents(name, name + ".tmp", std::string_view(reinterpret_cast<const char*>(buf), sizeof buf), 0644);
    if (r.step == TFileReplaceResult::Create)
        throw EInOutError("Не удалось создать файл " + name);
    if (!r.ok())
        throw EInOutError("Ошибка записи файла " + name);
}

void LoadASRdata(const std::string& fileName)
{
    std::error_code ec;
    if (!std::filesystem::is_regular_file(fileName, ec))
        return;
    std::FILE* f = std::fopen(fileName.c_str(), "rb");
    if (f == nullptr)
        throw EInOutError("Ошибка чтения файла " + fileName);
    unsigned char buf[kASRdataSize];
    const std::size_t got = std::fread(buf, 1, sizeof buf, f);
    std::fclose(f);
    if (got != sizeof buf)
        throw EInOutError("Ошибка чтения файла " + fileName);
    TASRdata d;
    forEachField(d, [&](std::size_t off, void* p, std::size_t n) { std::memcpy(p, buf + off, n); });
    ASRdata() = d;
}

// ---- roots of polynomials ----

namespace {

// Minimises |P|^2 over rectangles of the plane by cutting off the worst
// corner, splitting into quadrants when a descent ends off a root. The
// quadrant recursion is bounded in depth and in evaluations of P.
class RootSearch {
public:
    RootSearch(const PFVector& a, int n) : a_(a), n_(static_cast<std::uint8_t>(n)) {}

    double SquaredModulusAt(double x, double y)
    {
        ++evaluations_;
        complex r;
        CPolyEval(r, a_, n_, complex{x, y});
        return r.Re * r.Re + r.Im * r.Im;
    }

    // True when a point with |P|^2 below 6e-9 was found; it is in x, y.
    bool Find(double x1, double x2, double y1, double y2, double& x, double& y)
    {
        found_ = false;
        evaluations_ = 0;
        FindRootInBox(x1, x2, y1, y2, 0);
        x = x_;
        y = y_;
        return found_;
    }

private:
    static constexpr double kTolerance = 6e-9;
    static constexpr long kEvaluationBudget = 2000000;
    static constexpr int kMaxDepth = 5;
    static constexpr int kMaxCuts = 400;

    void FindRootInBox(double x1, double x2, double y1, double y2, int depth)
    {
        double X1 = x1, X2 = x2, Y1 = y1, Y2 = y2;
        for (int cut = 0; cut < kMaxCuts; ++cut) {
            if (evaluations_ >= kEvaluationBudget)
                return;
            const auto xa = static_cast<double>(0.6L * X1 + 0.4L * X2);
            const auto xb = static_cast<double>(0.4L * X1 + 0.6L * X2);
            const auto ya = static_cast<double>(0.6L * Y1 + 0.4L * Y2);
            const auto yb = static_cast<double>(0.4L * Y1 + 0.6L * Y2);
            const double f[4] = {SquaredModulusAt(xb, yb), SquaredModulusAt(xa, yb), SquaredModulusAt(xa, ya),
                                 SquaredModulusAt(xb, ya)};
            int worst = 0;
            for (int k = 1; k < 4; ++k)
                if (f[k] > f[worst])
                    worst = k;
            const double oldX1 = X1, oldX2 = X2, oldY1 = Y1, oldY2 = Y2;
            switch (worst) {
            case 0:
                X2 = xb;
                Y2 = yb;
                break;
            case 1:
                X1 = xa;
                Y2 = yb;
                break;
            case 2:
                X1 = xa;
                Y1 = ya;
                break;
            default:
                X2 = xb;
                Y1 = ya;
                break;
            }
            if ((X2 - X1) / 2 <= 1e-8)
                break;
            // Far from the origin the box can stop shrinking before 1e-8.
            if (X1 == oldX1 && X2 == oldX2 && Y1 == oldY1 && Y2 == oldY2)
                break;
        }
        const double xc = (X1 + X2) / 2;
        const double yc = (Y1 + Y2) / 2;
        if (SquaredModulusAt(xc, yc) < kTolerance) {
            x_ = xc;
            y_ = yc;
            found_ = true;
            return;
        }
        if (found_)
            return;
        // The bound: a box already at the convergence width, too deep a
        // recursion or a spent budget ends this branch without a root.
        if (depth >= kMaxDepth || (x2 - x1) / 2 <= 1e-8 || evaluations_ >= kEvaluationBudget)
            return;
        FindRootInBox(xc, x2, yc, y2, depth + 1);
        FindRootInBox(x1, xc, yc, y2, depth + 1);
        FindRootInBox(x1, xc, y1, yc, depth + 1);
        FindRootInBox(xc, x2, y1, yc, depth + 1);
    }

    PFVector a_;
    std::uint8_t n_;
    double x_ = 0, y_ = 0;
    bool found_ = false;
    long evaluations_ = 0;
};

// Polynomials in extended precision, for checking roots and for the second
// search.
using cld = std::complex<long double>;

struct WidePoly {
    std::array<long double, 11> c{}; // c[k] of s^k
    int n = 0;
};

WidePoly widen(const PFVector& a, int n)
{
    WidePoly p;
    p.n = n;
    for (int k = 0; k <= n; ++k)
        p.c[static_cast<std::size_t>(k)] = a[static_cast<std::size_t>(k)];
    return p;
}

// A double's rounding.
constexpr long double kUnit = 0x1p-53L;

// A root is right to its conditioning when |P(z)| is within a few roundings
// per degree of the size of P's terms at z: z is then an exact root of P
// with each coefficient moved by no more than that, as near the true root as
// the rounding of the coefficients lets any root be.
long double rootTolerance(int n) { return 4.0L * (n + 1) * kUnit; }

// Whether c[0] of c[0] + c[1] s + ... is zero: exactly, or so small that the
// root it makes, about -c[0] / c[1], is within rounding (2^-46) of the size
// of the next roots, min |c[1] / c[k]|^(1/(k-1)). A constant of 6e-9 beside
// roots of 0.001 is no zero root, nor is a slow pole of 1e-4 beside one of
// 1e4: taken as 0, it would make a lag an integrator.
bool negligibleEnd(const std::vector<double>& c)
{
    if (c.empty() || c[0] == 0.0)
        return true;
    if (c.size() < 3 || c[1] == 0.0)
        return false;
    double next = std::numeric_limits<double>::infinity();
    for (std::size_t k = 2; k < c.size(); ++k)
        if (c[k] != 0.0)
            next = std::min(next, std::pow(std::fabs(c[1] / c[k]), 1.0 / static_cast<double>(k - 1)));
    return std::isfinite(next) && std::fabs(c[0]) <= 0x1p-46 * std::fabs(c[1]) * next;
}

// P, P' and P'' / 2 at z, with the size of P's terms there:
// |a0| + |a1| |z| + ... + |an| |z|^n.
struct Horner {
    cld value = 0;
    cld slope = 0;
    cld bend = 0;
    long double size = 0;
};

Horner hornerAt(const WidePoly& p, cld z)
{
    Horner h;
    h.value = p.c[static_cast<std::size_t>(p.n)];
    h.size = std::fabs(p.c[static_cast<std::size_t>(p.n)]);
    const long double r = std::abs(z);
    for (int k = p.n - 1; k >= 0; --k) {
        h.bend = h.bend * z + h.slope;
        h.slope = h.slope * z + h.value;
        h.value = h.value * z + p.c[static_cast<std::size_t>(k)];
        h.size = h.size * r + std::fabs(p.c[static_cast<std::size_t>(k)]);
    }
    return h;
}

// |P(z)| over the size of its terms: the smallest relative change of the
// coefficients that makes z a root. NaN when a value is not finite, and
// then no check passes.
long double backwardError(const WidePoly& p, cld z)
{
    const Horner h = hornerAt(p, z);
    if (h.size == 0)
        return std::abs(h.value) == 0 ? 0.0L : std::numeric_limits<long double>::quiet_NaN();
    return std::abs(h.value) / h.size;
}

bool isRootOf(const WidePoly& p, cld z) { return backwardError(p, z) <= rootTolerance(p.n); }

// z as the double it is handed back as.
cld rounded(cld z) { return cld(static_cast<double>(z.real()), static_cast<double>(z.imag())); }

// z polished on p by Newton's method in extended precision: steps are taken
// while they lower |P| against the size of its terms (a multiple root takes
// many, each halving its distance or so) and keep within reach of where z
// started. A real z stays real.
cld polishedOn(const WidePoly& p, cld z, long double reach)
{
    const cld start = z;
    const bool real = z.imag() == 0;
    long double best = backwardError(p, z);
    for (int step = 0; step < 60 && best > 0; ++step) {
        const Horner at = hornerAt(p, z);
        if (std::abs(at.slope) == 0)
            break;
        cld next = z - at.value / at.slope;
        if (real)
            next = cld(next.real(), 0);
        const long double e = backwardError(p, next);
        if (!(e < best) || !(std::abs(next - start) <= reach))
            break;
        z = next;
        best = e;
    }
    return z;
}

// p / (s - x), the remainder dropped.
WidePoly withoutRoot(const WidePoly& p, long double x)
{
    WidePoly q;
    q.n = p.n - 1;
    long double acc = p.c[static_cast<std::size_t>(p.n)];
    for (int k = p.n - 1; k >= 0; --k) {
        q.c[static_cast<std::size_t>(k)] = acc;
        acc = p.c[static_cast<std::size_t>(k)] + x * acc;
    }
    return q;
}

// p / (s - z)(s - conj z), the remainder dropped.
WidePoly withoutPair(const WidePoly& p, cld z)
{
    const long double b = -2 * z.real();
    const long double c = std::norm(z);
    WidePoly r = p;
    WidePoly q;
    q.n = p.n - 2;
    for (int d = q.n; d >= 0; --d) {
        const auto ud = static_cast<std::size_t>(d);
        q.c[ud] = r.c[ud + 2];
        r.c[ud + 1] -= q.c[ud] * b;
        r.c[ud] -= q.c[ud] * c;
    }
    return q;
}

// Whether z is a root of p of multiplicity m to rounding: its Taylor
// coefficients of order below m vanish against the size of their terms.
bool multipleRootOf(const WidePoly& p, cld z, int m)
{
    WidePoly a = p;
    std::array<long double, 11> size{};
    for (int k = 0; k <= p.n; ++k)
        size[static_cast<std::size_t>(k)] = std::fabs(p.c[static_cast<std::size_t>(k)]);
    const long double r = std::abs(z);
    std::array<cld, 11> c{};
    for (int k = 0; k <= p.n; ++k)
        c[static_cast<std::size_t>(k)] = p.c[static_cast<std::size_t>(k)];
    for (int order = 0; order < m; ++order) {
        const int n = a.n - order;
        if (n < 1)
            return false;
        // Synthetic division by (s - z): the remainder is the next Taylor coefficient.
        cld acc = c[static_cast<std::size_t>(n)];
        long double accSize = size[static_cast<std::size_t>(n)];
        for (int k = n - 1; k >= 0; --k) {
            const auto uk = static_cast<std::size_t>(k);
            const cld next = c[uk] + z * acc;
            const long double nextSize = size[uk] + r * accSize;
            c[uk] = acc;
            size[uk] = accSize;
            acc = next;
            accSize = nextSize;
        }
        if (!(std::abs(acc) <= rootTolerance(p.n) * accSize))
            return false;
    }
    return true;
}

// How many of the roots, from the first, are roots of p.
std::size_t checkedPrefix(const WidePoly& p, const std::vector<complex>& roots)
{
    std::size_t k = 0;
    while (k < roots.size() && isRootOf(p, cld(roots[k].Re, roots[k].Im)))
        ++k;
    return k;
}

// Whether the roots are all of p's roots, each right to its conditioning.
// Each must be a root to rounding (checkedPrefix). Beyond that, Weierstrass's
// correction W = P(z) / (lead prod (z - z_j)) over the other roots gives a
// disc of radius n |W| about each root that holds a true root (one for each
// root where the discs stand apart); |W| may be no more than the tolerance
// times the root's own conditioning, the size of P's terms at z over
// |P'(z)|. A root counted twice, with another one missed, passes its
// own check but not this one. Roots that are equal must be a multiple root
// of p.
bool rightSet(const WidePoly& p, const std::vector<complex>& roots)
{
    const std::size_t n = roots.size();
    if (static_cast<int>(n) != p.n || checkedPrefix(p, roots) != n)
        return false;
    const long double lead = p.c[static_cast<std::size_t>(p.n)];
    for (std::size_t i = 0; i < n; ++i) {
        const cld z(roots[i].Re, roots[i].Im);
        cld product = lead;
        int equal = 1;
        for (std::size_t j = 0; j < n; ++j)
            if (j != i) {
                const cld d = z - cld(roots[j].Re, roots[j].Im);
                if (d == cld(0))
                    ++equal;
                else
                    product *= d;
            }
        if (equal > 1) {
            if (!multipleRootOf(p, z, equal))
                return false;
            continue;
        }
        const Horner at = hornerAt(p, z);
        const long double radius = std::abs(at.value) / std::abs(product);
        const long double conditioning = at.size / std::abs(at.slope);
        if (!(radius <= rootTolerance(p.n) * conditioning) && at.value != cld(0))
            return false;
    }
    return true;
}

// The box search on a of degree n (no zero roots), in search order. Each
// point is polished on the whole polynomial and checked against it before
// it is deflated; the search stops at the first that fails, leaving the
// roots checked so far. A point that passes as real is taken as real.
void boxSearchRoots(PFVector a, int n, const WidePoly& whole, std::vector<complex>& found)
{
    double m = 0.0;
    for (int k = 0; k <= n; ++k)
        m = std::max(m, std::fabs(a[static_cast<std::size_t>(k)]));
    const double x1 = -2 * m - 1e-7;
    const double x2 = 2 * m + 1e-7;
    const double y1 = 0.0;
    const double y2 = 2 * m + 1e-7;
    const auto reach = std::numeric_limits<long double>::infinity();

    while (n > 0) {
        std::vector<cld> points;
        if (n == 1) {
            points.emplace_back(-a[0] / a[1], 0);
        } else if (n == 2) {
            const double D = a[1] * a[1] - 4 * a[0] * a[2];
            const double q = 2 * a[2];
            if (D > 0) {
                points.emplace_back((std::sqrt(D) - a[1]) / q, 0);
                points.emplace_back((-a[1] - std::sqrt(D)) / q, 0);
            } else {
                points.emplace_back(-a[1] / q, std::sqrt(-D) / q);
            }
        } else {
            RootSearch search(a, n);
            double x = 0, y = 0;
            if (!search.Find(x1, x2, y1, y2, x, y) || !(search.SquaredModulusAt(x, y) < 6e-9))
                return;
            // A simple real root can pass the search with an imaginary part
            // (-5 + 1.75e-7i for the product of s + 1 to s + 8); taken as a
            // pair it would leave a quotient with none of the other roots.
            const WidePoly current = widen(a, n);
            if (std::fabs(y) <= 1e-8 ||
                backwardError(current, {x, 0}) <= std::max(backwardError(current, {x, y}), 1e-15L))
                y = 0;
            points.emplace_back(x, y);
        }
        for (const cld& point : points) {
            const cld z = rounded(polishedOn(whole, point, reach));
            if (!isRootOf(whole, z))
                return;
            PFVector q{};
            std::uint8_t nq = 0;
            if (z.imag() == 0) {
                found.push_back({static_cast<double>(z.real()), 0});
                PolyDivide(a, static_cast<std::uint8_t>(n), PFVector{-found.back().Re, 1}, 1, q, nq);
            } else {
                const complex r{static_cast<double>(z.real()), std::fabs(static_cast<double>(z.imag()))};
                found.push_back(r);
                found.push_back({r.Re, -r.Im});
                PolyDivide(a, static_cast<std::uint8_t>(n), PFVector{r.Re * r.Re + r.Im * r.Im, -2 * r.Re, 1}, 2, q,
                           nq);
            }
            a = PFVector{};
            for (int k = 0; k <= nq; ++k)
                a[static_cast<std::size_t>(k)] = q[static_cast<std::size_t>(k)];
            n = nq;
        }
    }
}

// Laguerre's method on p from x: true when it settles on a root within
// rounding, false when its steps run out (x is then the last point).
bool laguerre(const WidePoly& p, cld& x)
{
    constexpr int kSteps = 10;
    constexpr int kTries = 8;
    // Fractions of a step taken every kSteps steps to break a cycle.
    static constexpr long double kFraction[kTries + 1] = {0.0L,  0.5L,  0.25L, 0.75L, 0.13L,
                                                         0.38L, 0.62L, 0.88L, 1.0L};
    const int m = p.n;
    for (int step = 1; step <= kSteps * kTries; ++step) {
        const Horner at = hornerAt(p, x);
        const long double ax = std::abs(x);
        const long double now = std::abs(at.value);
        if (now <= 2 * m * std::numeric_limits<long double>::epsilon() * at.size)
            return true;
        const cld g = at.slope / at.value;
        const cld g2 = g * g;
        const cld h = g2 - 2.0L * at.bend / at.value;
        const cld sq = std::sqrt(static_cast<long double>(m - 1) * (static_cast<long double>(m) * h - g2));
        cld gp = g + sq;
        const cld gm = g - sq;
        const long double ap = std::abs(gp);
        const long double am = std::abs(gm);
        if (ap < am)
            gp = gm;
        cld dx = std::max(ap, am) > 0 ? static_cast<long double>(m) / gp
                                      : std::polar(1 + ax, static_cast<long double>(step));
        // At the centre of a cluster of roots P, P' and P'' nearly vanish
        // and the step leaps far off: it is halved until |P| falls.
        cld shorter = dx;
        int half = 0;
        while (half < 60 && !(std::abs(hornerAt(p, x - shorter).value) < now)) {
            shorter /= 2;
            ++half;
        }
        if (half < 60)
            dx = shorter;
        const cld next = x - dx;
        if (next == x)
            return true;
        if (step % kSteps != 0)
            x = next;
        else
            x -= kFraction[step / kSteps] * dx;
    }
    return false;
}

// The second search, for what the box search cannot find (roots outside its
// box, slow poles, steep ones): Laguerre's method in extended precision on
// p, smallest roots first, each polished on the whole polynomial and
// deflated as real when it passes as real, else with its conjugate.
void laguerreRoots(WidePoly current, const WidePoly& whole, std::vector<complex>& found)
{
    while (current.n > 0) {
        cld z = 0;
        if (current.n == 1) {
            z = -current.c[0] / current.c[1];
        } else {
            laguerre(current, z);
            cld polished = z;
            laguerre(whole, polished);
            if (backwardError(whole, polished) < backwardError(whole, z))
                z = polished;
        }
        const cld real(z.real(), 0);
        const bool isReal = current.n == 1 || z.imag() == 0 ||
                            backwardError(current, real) <= std::max(backwardError(current, z), 1e-18L);
        // Polished on the whole within a tenth of its size: a step further
        // would be to another root.
        const long double reach = 0.1L * std::max(std::abs(z), 1e-300L);
        z = rounded(polishedOn(whole, isReal ? real : cld(z.real(), std::fabs(z.imag())), reach));
        if (z.imag() == 0) {
            found.push_back({static_cast<double>(z.real()), 0});
            current = withoutRoot(current, z.real());
        } else {
            const complex root{static_cast<double>(z.real()), static_cast<double>(z.imag())};
            found.push_back(root);
            found.push_back({root.Re, -root.Im});
            current = withoutPair(current, cld(root.Re, root.Im));
        }
    }
}

// The roots polished together on p by Aberth's method in extended precision,
// until the corrections stop falling. Polished one by one, roots of a
// cluster each come to a root of P, but not to the roots of one polynomial:
// two may take one root and leave another. Together they spread over the
// cluster. Real roots that lie close together start off the axis, so that a
// close complex pair found as two real roots can become one. The roots come
// back in their order, each complex root followed by its conjugate; a root
// without a mirror image is real.
void polishTogether(const WidePoly& p, std::vector<complex>& roots)
{
    const std::size_t n = roots.size();
    if (static_cast<int>(n) != p.n || n < 1)
        return;
    std::vector<cld> z(n);
    for (std::size_t i = 0; i < n; ++i)
        z[i] = cld(roots[i].Re, roots[i].Im);
    long double sign = 1;
    for (std::size_t i = 0; i < n; ++i) {
        if (roots[i].Im != 0)
            continue;
        long double nearest = std::numeric_limits<long double>::infinity();
        for (std::size_t j = 0; j < n; ++j)
            if (j != i)
                nearest = std::min(nearest, std::abs(cld(roots[i].Re, 0) - cld(roots[j].Re, roots[j].Im)));
        if (nearest <= 1e-2L * std::fabs(static_cast<long double>(roots[i].Re))) {
            z[i] += cld(0, sign * nearest / 2);
            sign = -sign;
        }
    }
    long double last = std::numeric_limits<long double>::infinity();
    int stalled = 0;
    for (int pass = 0; pass < 300 && stalled < 6; ++pass) {
        std::vector<cld> step(n);
        long double largest = 0;
        for (std::size_t i = 0; i < n; ++i) {
            const Horner at = hornerAt(p, z[i]);
            if (at.value == cld(0) || at.slope == cld(0))
                continue;
            cld pull = 0;
            for (std::size_t j = 0; j < n; ++j)
                if (j != i && z[j] != z[i])
                    pull += 1.0L / (z[i] - z[j]);
            const cld newton = at.value / at.slope;
            const cld d = 1.0L - newton * pull;
            if (d == cld(0))
                continue;
            step[i] = newton / d;
            largest = std::max(largest, std::abs(step[i]) / std::max(std::abs(z[i]), 1e-300L));
        }
        if (!std::isfinite(largest))
            return;
        for (std::size_t i = 0; i < n; ++i)
            z[i] -= step[i];
        if (largest == 0)
            break;
        stalled = largest < last ? 0 : stalled + 1;
        last = std::min(last, largest);
    }
    // Mirror images: a root nearer the conjugate of another than to the axis.
    std::vector<complex> out;
    std::vector<bool> used(n);
    for (std::size_t i = 0; i < n; ++i) {
        if (used[i])
            continue;
        used[i] = true;
        std::size_t partner = n;
        for (std::size_t j = 0; j < n; ++j)
            if (!used[j] && std::abs(z[j] - std::conj(z[i])) < std::fabs(z[i].imag()) &&
                (partner == n || std::abs(z[j] - std::conj(z[i])) < std::abs(z[partner] - std::conj(z[i]))))
                partner = j;
        if (partner == n) {
            out.push_back({static_cast<double>(z[i].real()), 0});
            continue;
        }
        used[partner] = true;
        const cld upper = (z[i].imag() > 0 ? z[i] + std::conj(z[partner]) : std::conj(z[i]) + z[partner]) / 2.0L;
        out.push_back({static_cast<double>(upper.real()), static_cast<double>(upper.imag())});
        out.push_back({out.back().Re, -out.back().Im});
    }
    roots = std::move(out);
}

// p divided by the roots found, the remainders dropped.
WidePoly withoutRoots(WidePoly p, const std::vector<complex>& roots)
{
    for (std::size_t k = 0; k < roots.size(); ++k) {
        if (roots[k].Im == 0) {
            p = withoutRoot(p, roots[k].Re);
        } else {
            p = withoutPair(p, cld(roots[k].Re, roots[k].Im));
            ++k; // its conjugate
        }
    }
    return p;
}

} // namespace

TRootStatus RootsOfPolynomial(PFVector a, std::uint8_t degree, PFComplexVector& roots, std::uint8_t& count)
{
    count = 0;
    if (degree > 10)
        return TRootStatus::BadDegree;
    // A zero leading coefficient: the polynomial has fewer finite roots than
    // its degree, and only those are looked for.
    int n = degree;
    while (n > 0 && a[static_cast<std::size_t>(n)] == 0.0)
        --n;
    auto zeroAt = [&](int z) {
        return negligibleEnd(std::vector<double>(a.begin() + z, a.begin() + n + 1));
    };
    int z = 0;
    while (z < n && zeroAt(z)) {
        roots[static_cast<std::size_t>(++count)] = {0, 0};
        ++z;
    }
    if (z > 0) {
        for (int k = 0; k <= n - z; ++k)
            a[static_cast<std::size_t>(k)] = a[static_cast<std::size_t>(k + z)];
        for (int k = n - z + 1; k <= n; ++k)
            a[static_cast<std::size_t>(k)] = 0.0;
        n -= z;
    }

    const WidePoly whole = widen(a, n);
    std::vector<complex> found;
    if (n > 0) {
        // The box search's checked roots first, in search order; what it
        // could not find right, the second search finds in the quotient.
        boxSearchRoots(a, n, whole, found);
        std::vector<complex> first = found;
        laguerreRoots(withoutRoots(whole, found), whole, first);
        polishTogether(whole, first);
        if (rightSet(whole, first)) {
            found = std::move(first);
        } else {
            std::vector<complex> second;
            laguerreRoots(whole, whole, second);
            polishTogether(whole, second);
            if (rightSet(whole, second)) {
                found = std::move(second);
            } else {
                // Only roots that are roots are given back, and then fewer than the degree.
                const std::size_t a1 = checkedPrefix(whole, first);
                const std::size_t a2 = checkedPrefix(whole, second);
                found = a2 > a1 ? second : first;
                found.resize(std::min<std::size_t>(std::max(a1, a2), static_cast<std::size_t>(n) - 1));
            }
        }
    }
    for (const complex& r : found)
        roots[static_cast<std::size_t>(++count)] = r;
    return count == degree ? TRootStatus::Complete : TRootStatus::Incomplete;
}

// ---- poles and residues ----

namespace {

bool ordersValid(const TransferFunction& W) { return W.DenOrder <= 10 && W.NumOrder <= 10; }

using cplx = std::complex<double>;

// Taylor coefficients t[0..count-1] of the polynomial c[0..n] at p.
std::vector<cplx> taylorAt(std::vector<cplx> c, cplx p, int count)
{
    std::vector<cplx> t;
    for (int i = 0; i < count; ++i) {
        if (c.empty()) {
            t.emplace_back(0.0);
            continue;
        }
        // Synthetic division by (s - p): the remainder is the value.
        const int n = static_cast<int>(c.size()) - 1;
        std::vector<cplx> q(static_cast<std::size_t>(n));
        cplx acc = c[static_cast<std::size_t>(n)];
        for (int k = n - 1; k >= 0; --k) {
            q[static_cast<std::size_t>(k)] = acc;
            acc = c[static_cast<std::size_t>(k)] + p * acc;
        }
        t.push_back(acc);
        c = std::move(q);
    }
    return t;
}

// Coefficients of u^(k-1) e^(p u), k = 1..r, of the inverse transform of W at
// a pole p of multiplicity r: g_(r-k) / (k-1)! with g the Taylor series of
// (s - p)^r W(s) at p.
std::vector<cplx> repeatedPoleCoefficients(const TransferFunction& W, cplx p, int r)
{
    std::vector<cplx> den;
    for (int k = 0; k <= W.DenOrder; ++k)
        den.emplace_back(W.Den[static_cast<std::size_t>(k)]);
    for (int i = 0; i < r && den.size() > 1; ++i) { // divide out (s - p), dropping the remainder
        const int n = static_cast<int>(den.size()) - 1;
        std::vector<cplx> q(static_cast<std::size_t>(n));
        cplx acc = den[static_cast<std::size_t>(n)];
        for (int k = n - 1; k >= 0; --k) {
            q[static_cast<std::size_t>(k)] = acc;
            acc = den[static_cast<std::size_t>(k)] + p * acc;
        }
        den = std::move(q);
    }
    std::vector<cplx> num;
    for (int k = 0; k <= W.NumOrder; ++k)
        num.emplace_back(W.K * W.Num[static_cast<std::size_t>(k)]);
    const std::vector<cplx> tn = taylorAt(num, p, r);
    const std::vector<cplx> td = taylorAt(den, p, r);
    std::vector<cplx> g(static_cast<std::size_t>(r));
    for (int i = 0; i < r; ++i) {
        cplx s = tn[static_cast<std::size_t>(i)];
        for (int l = 1; l <= i; ++l)
            s -= td[static_cast<std::size_t>(l)] * g[static_cast<std::size_t>(i - l)];
        g[static_cast<std::size_t>(i)] = s / td[0];
    }
    std::vector<cplx> c(static_cast<std::size_t>(r));
    double factorial = 1.0;
    for (int k = 1; k <= r; ++k) {
        if (k > 1)
            factorial *= k - 1;
        c[static_cast<std::size_t>(k - 1)] = g[static_cast<std::size_t>(r - k)] / factorial;
    }
    return c;
}

} // namespace

namespace {

// A value a response may be built from: neither the marker nor infinite.
bool usable(const complex& c) { return finite(c) && std::isfinite(c.Re) && std::isfinite(c.Im); }

// Newton's method on p from x, at most the given steps; it stops where the
// slope vanishes or a step no longer counts.
cld newtonFrom(const WidePoly& p, cld x, int steps)
{
    for (int step = 0; step < steps; ++step) {
        const Horner at = hornerAt(p, x);
        if (std::abs(at.slope) == 0)
            break;
        const cld dx = at.value / at.slope;
        x -= dx;
        if (std::abs(dx) <= 1e-18L * std::abs(x))
            break;
    }
    return x;
}

// The centre of a pole of multiplicity r found as roots around c. There the
// (r-1)-th derivative of the denominator has a simple root; Newton's method
// finds it from c. c itself when the method leaves the radius around c.
cplx multiplePoleCentre(const TransferFunction& W, cplx c, int r, double radius)
{
    WidePoly d;
    d.n = W.DenOrder - (r - 1);
    if (d.n < 1)
        return c;
    for (int k = 0; k <= d.n; ++k) {
        long double f = W.Den[static_cast<std::size_t>(k + r - 1)];
        for (int i = 1; i < r; ++i)
            f *= k + i;
        d.c[static_cast<std::size_t>(k)] = f;
    }
    const cld start(c.real(), c.imag());
    const cld x = newtonFrom(d, start, 50);
    if (!(std::abs(x - start) <= radius))
        return c;
    return {static_cast<double>(x.real()), static_cast<double>(x.imag())};
}

// A simple root of W.Den made exact to rounding by Newton's method: the box
// search leaves 1e-9 and more, which residues of nearby poles (1e6 and more,
// summing to a response of 1) multiply. The root as it came when Newton's
// method would take it half way to the nearest other root, or leave it a
// worse root.
complex polishedPole(const TransferFunction& W, const complex& root, double nearest)
{
    const WidePoly d = widen(W.Den, W.DenOrder);
    const cld start(root.Re, root.Im);
    const cld z = newtonFrom(d, start, 8);
    if (!(std::abs(z - start) <= nearest / 2) ||
        !(backwardError(d, z) <= backwardError(d, start)))
        return root;
    // A real root stays real.
    return {static_cast<double>(z.real()), root.Im == 0 ? 0.0 : static_cast<double>(z.imag())};
}

// K Num(p) / Den'(p), by plain complex division: the marker arithmetic would
// take a large D'(p) (or one below 1e-4) for the marker.
complex PoleResidue(const TransferFunction& W, const complex& root)
{
    const cld p(root.Re, root.Im);
    const cld r = static_cast<long double>(W.K) * hornerAt(widen(W.Num, W.NumOrder), p).value /
                  hornerAt(widen(W.Den, W.DenOrder), p).slope;
    return {static_cast<double>(r.real()), static_cast<double>(r.imag())};
}

// Whether the simple residue at a root cannot be trusted: the root is known
// only to within max(|D(p)|, the rounding of D's terms) / |D'(p)|, and that
// moves D'(p) by more than a thousandth of itself. So it is where D' nearly
// vanishes: in a cluster of roots that stand for one multiple pole.
bool residueUnsure(const TransferFunction& W, const complex& root)
{
    const Horner at = hornerAt(widen(W.Den, W.DenOrder), cld(root.Re, root.Im));
    const long double slope = std::abs(at.slope);
    if (!(slope > 0))
        return true;
    const long double known = std::max(std::abs(at.value), at.size * 0x1p-52L) / slope;
    return !(known * 2 * std::abs(at.bend) / slope <= 1e-3L);
}

// Whether c is a root of multiplicity r of W.Den: its Taylor coefficients of
// order below r vanish against the size of the terms that make each.
bool multipleRootAt(const TransferFunction& W, cplx c, int r)
{
    std::vector<cld> a;
    std::vector<long double> size;
    for (int k = 0; k <= W.DenOrder; ++k) {
        a.emplace_back(W.Den[static_cast<std::size_t>(k)]);
        size.push_back(std::fabs(W.Den[static_cast<std::size_t>(k)]));
    }
    const cld z(c.real(), c.imag());
    const long double m = std::abs(z);
    for (int k = 0; k < r; ++k) {
        // The remainder of the division by (s - c) is the k-th coefficient.
        const int n = static_cast<int>(a.size()) - 1;
        if (n < 1)
            return false;
        std::vector<cld> q(static_cast<std::size_t>(n));
        std::vector<long double> qs(static_cast<std::size_t>(n));
        cld acc = a[static_cast<std::size_t>(n)];
        long double accSize = size[static_cast<std::size_t>(n)];
        for (int i = n - 1; i >= 0; --i) {
            const auto ui = static_cast<std::size_t>(i);
            q[ui] = acc;
            qs[ui] = accSize;
            acc = a[ui] + z * acc;
            accSize = size[ui] + m * accSize;
        }
        if (!(std::abs(acc) <= 1e-10L * accSize))
            return false;
        a = std::move(q);
        size = std::move(qs);
    }
    return true;
}

} // namespace

TRootStatus AnalysePoles(PFComplexVector& roots, PFComplexVector& residues, std::uint8_t& count,
                         PFByteVector& isComplex, PFByteVector& isMultiple, PFByteVector& mark, TransferFunction W)
{
    if (!ordersValid(W)) {
        count = 0;
        return TRootStatus::BadDegree;
    }
    const TRootStatus status = RootsOfPolynomial(W.Den, W.DenOrder, roots, count);
    for (int k = 1; k <= 10; ++k) {
        residues[static_cast<std::size_t>(k)] = {0, 0};
        isComplex[static_cast<std::size_t>(k)] = 0;
        isMultiple[static_cast<std::size_t>(k)] = 0;
        mark[static_cast<std::size_t>(k)] = 0;
    }
    // Poles missing make every residue wrong.
    if (status != TRootStatus::Complete || count == 0)
        return status;
    const int n = std::min<int>(count, 10);
    std::array<complex, 11> simple{};
    std::array<bool, 11> unsure{};
    for (int k = 1; k <= n; ++k) {
        const auto uk = static_cast<std::size_t>(k);
        double nearest = std::numeric_limits<double>::infinity();
        for (int i = 1; i <= n; ++i)
            if (i != k)
                nearest = std::min(nearest, std::hypot(roots[uk].Re - roots[static_cast<std::size_t>(i)].Re,
                                                       roots[uk].Im - roots[static_cast<std::size_t>(i)].Im));
        roots[uk] = polishedPole(W, roots[uk], nearest);
        unsure[uk] = residueUnsure(W, roots[uk]);
        simple[uk] = PoleResidue(W, roots[uk]);
        unsure[uk] = unsure[uk] || !usable(simple[uk]);
    }
    std::array<bool, 11> assigned{};
    bool unresolved = false;
    auto isReal = [&](int k) { return std::fabs(roots[static_cast<std::size_t>(k)].Im) <= 1e-8; };
    // The roots of group that are unsure, within the radius (relative to
    // their size) of a member, and the same for those in turn.
    auto gather = [&](std::vector<int>& group, double radius) {
        for (std::size_t g = 0; g < group.size(); ++g)
            for (int k = group[0] + 1; k <= n; ++k) {
                const auto uk = static_cast<std::size_t>(k);
                const complex a = roots[static_cast<std::size_t>(group[g])];
                const complex b = roots[uk];
                if (!assigned[uk] && unsure[uk] && std::find(group.begin(), group.end(), k) == group.end() &&
                    std::hypot(a.Re - b.Re, a.Im - b.Im) <= std::max(radius * std::max(CAbs(a), CAbs(b)), 1e-8))
                    group.push_back(k);
            }
    };
    for (int j = 1; j <= n; ++j) {
        const auto uj = static_cast<std::size_t>(j);
        if (assigned[uj])
            continue;
        // A pole whose simple residue cannot be formed or trusted (D'
        // vanishes there, or nearly) is a multiple pole that the search found
        // as nearby roots, real or complex as the search left each: the
        // nearby roots that are unsure alike join it. Found loosely, they
        // lie a fifth of their size apart; two multiple poles can lie
        // closer: a group whose centre is no multiple root of D tries
        // again closer in.
        std::vector<int> group{j};
        bool real = isReal(j);
        cplx centre(roots[uj].Re, roots[uj].Im);
        bool multiple = false;
        for (const double radius : {0.25, 0.1, 0.03, 0.01, 0.003, 0.001}) {
            group.assign(1, j);
            if (unsure[uj])
                gather(group, radius);
            if (group.size() == 1) {
                real = isReal(j);
                centre = cplx(roots[uj].Re, roots[uj].Im);
                break;
            }
            // A group that reaches the real axis is a real pole.
            bool above = false, below = false, onAxis = false;
            cplx mean(0, 0);
            for (int k : group) {
                const complex f = roots[static_cast<std::size_t>(k)];
                mean += cplx(f.Re, f.Im);
                if (isReal(k))
                    onAxis = true;
                else if (f.Im > 0)
                    above = true;
                else
                    below = true;
            }
            real = onAxis || (above && below);
            const auto r = static_cast<int>(group.size());
            mean /= r;
            if (real)
                mean = cplx(mean.real(), 0.0);
            centre = multiplePoleCentre(W, mean, r, std::max(radius * std::abs(mean), 1e-8));
            if (real)
                centre = cplx(centre.real(), 0.0);
            // Roots that only lie near each other are no multiple pole:
            // taken as one, they would give another response.
            multiple = multipleRootAt(W, centre, r);
            if (multiple)
                break;
        }
        std::vector<complex> found;
        for (int k : group) {
            assigned[static_cast<std::size_t>(k)] = true;
            found.push_back(roots[static_cast<std::size_t>(k)]);
        }
        const auto r = static_cast<int>(group.size());
        std::vector<complex> coefficient(group.size(), kMarker);
        if (r == 1) {
            if (!unsure[uj])
                coefficient[0] = simple[uj];
        } else {
            // The members stand for one pole: they take its centre (their
            // conjugates below take its conjugate).
            for (int k : group)
                roots[static_cast<std::size_t>(k)] = {centre.real(), centre.imag()};
            if (multiple) {
                const std::vector<cplx> c = repeatedPoleCoefficients(W, centre, r);
                for (int i = 0; i < r; ++i)
                    coefficient[static_cast<std::size_t>(i)] = {c[static_cast<std::size_t>(i)].real(),
                                                                 real ? 0.0 : c[static_cast<std::size_t>(i)].imag()};
            }
        }
        for (const complex& c : coefficient)
            unresolved = unresolved || !usable(c);
        for (int i = 0; i < r; ++i) {
            const auto uk = static_cast<std::size_t>(group[static_cast<std::size_t>(i)]);
            residues[uk] = coefficient[static_cast<std::size_t>(i)];
            isMultiple[uk] = r > 1 ? 1 : 0;
            isComplex[uk] = real ? 0 : 1;
            // Real: position in the group. Complex: odd marks carry the
            // terms, 2i - 1 for the i-th member; the conjugate gets 2i.
            mark[uk] = static_cast<std::uint8_t>(real ? (r > 1 ? i + 1 : 0) : 2 * i + 1);
        }
        if (real)
            continue;
        for (int i = 0; i < r; ++i) {
            const complex member = found[static_cast<std::size_t>(i)];
            const complex conj{member.Re, -member.Im};
            for (int k = j + 1; k <= n; ++k) {
                const auto uk = static_cast<std::size_t>(k);
                if (assigned[uk] || !CEqual(roots[uk], conj))
                    continue;
                assigned[uk] = true;
                isComplex[uk] = 1;
                isMultiple[uk] = r > 1 ? 1 : 0;
                mark[uk] = static_cast<std::uint8_t>(2 * i + 2);
                const complex c = coefficient[static_cast<std::size_t>(i)];
                residues[uk] = usable(c) ? complex{c.Re, -c.Im} : kMarker;
                if (r > 1) {
                    const complex pole = roots[static_cast<std::size_t>(group[0])];
                    roots[uk] = {pole.Re, -pole.Im};
                }
                if (r > 1) // a simple pole marks every equal conjugate
                    break;
            }
        }
    }
    return unresolved ? TRootStatus::UnresolvedPole : status;
}

void RootQualityIndices(TypeKPK& indices, std::uint8_t& status, TransferFunction W)
{
    indices.StabilityDegree = 1e6;
    indices.OscillationIndex = 1e6;
    indices.IsStable = true;
    status = 0;
    PFComplexVector roots{};
    std::uint8_t count = 0;
    const TRootStatus found =
        ordersValid(W) ? RootsOfPolynomial(W.Den, W.DenOrder, roots, count) : TRootStatus::BadDegree;
    // Indices of some of the poles would say nothing of the others.
    if (found != TRootStatus::Complete) {
        status = 2;
        indices.IsStable = false;
        return;
    }
    if (count == 0) {
        status = 1;
        return;
    }
    for (int k = 1; k <= count; ++k) {
        const complex p = roots[static_cast<std::size_t>(k)];
        if (-p.Re < indices.StabilityDegree)
            indices.StabilityDegree = -p.Re;
        const double d = std::fabs(p.Im) > 1e-8 ? std::fabs(p.Re / p.Im) : 1e6;
        if (d < indices.OscillationIndex)
            indices.OscillationIndex = d;
    }
    if (indices.StabilityDegree < 0)
        indices.IsStable = false;
}

// ---- step response ----

namespace {

// u^k for k >= 0 by repeated multiplication (u^0 = 1, also for u = 0).
double powerOf(double u, int k)
{
    double r = 1.0;
    for (int i = 0; i < k; ++i)
        r *= u;
    return r;
}

// Pole j's root alpha + i beta and residue a + i b.
struct PoleTerm {
    double alpha, beta, a, b;
};

PoleTerm termOf(const PFComplexVector& roots, const PFComplexVector& residues, std::size_t j)
{
    return {roots[j].Re, roots[j].Im, residues[j].Re, residues[j].Im};
}

// Whether pole j adds a term: a real pole, simple or a member of a repeated
// one, or the first of a complex pair (odd marks).
bool addsTerm(const PFByteVector& isComplex, const PFByteVector& isMultiple, const PFByteVector& mark,
              std::size_t j)
{
    if (isComplex[j] == 0)
        return isMultiple[j] == 0 || mark[j] >= 1;
    return isComplex[j] == 1 && mark[j] % 2 == 1;
}

// The sum of the terms at u = t - tau >= 0.
double responseAt(const PFComplexVector& roots, const PFComplexVector& residues, int poles,
                  const PFByteVector& isComplex, const PFByteVector& isMultiple, const PFByteVector& mark, double u)
{
    double y = 0.0;
    for (int j = 1; j <= poles; ++j) {
        const auto uj = static_cast<std::size_t>(j);
        const auto [alpha, beta, a, b] = termOf(roots, residues, uj);
        if (isComplex[uj] == 0 && isMultiple[uj] == 0)
            y += a * std::exp(alpha * u);
        else if (isComplex[uj] == 1 && mark[uj] % 2 == 1) // u^((mark-1)/2) for a repeated pair
            y += 2 * powerOf(u, (mark[uj] - 1) / 2) * std::exp(alpha * u) *
                 (a * std::cos(beta * u) - b * std::sin(beta * u));
        else if (isComplex[uj] == 0 && mark[uj] >= 1) // a repeated real pole: u^(mark-1) e^(alpha u)
            y += a * powerOf(u, mark[uj] - 1) * std::exp(alpha * u);
    }
    return y;
}

// No term is built from a residue that is the marker or not finite.
bool termsUsable(const PFComplexVector& roots, const PFComplexVector& residues, int poles,
                 const PFByteVector& isComplex, const PFByteVector& isMultiple, const PFByteVector& mark)
{
    for (int j = 1; j <= poles; ++j) {
        const auto uj = static_cast<std::size_t>(j);
        if (addsTerm(isComplex, isMultiple, mark, uj) && !(usable(residues[uj]) && usable(roots[uj])))
            return false;
    }
    return true;
}

} // namespace

bool StepImage(PFVector c, std::uint8_t withStart, TransferFunction& image, double x, TransferFunction W)
{
    if (W.DenOrder > 9 || W.NumOrder > 10)
        return false;
    TransferFunction r;
    r.K = 1;
    r.Tau = W.Tau;
    r.DenOrder = static_cast<std::uint8_t>(W.DenOrder + 1);
    r.Den[0] = 0;
    for (int k = 0; k <= W.DenOrder; ++k)
        r.Den[static_cast<std::size_t>(k + 1)] = W.Den[static_cast<std::size_t>(k)];
    if (withStart == 0) {
        r.NumOrder = W.NumOrder;
        for (int i = 0; i <= W.NumOrder; ++i)
            r.Num[static_cast<std::size_t>(i)] = W.K * W.Num[static_cast<std::size_t>(i)] * x;
    } else {
        PFVector num{};
        for (int i = 0; i <= W.NumOrder; ++i)
            num[static_cast<std::size_t>(i)] = W.Num[static_cast<std::size_t>(i)];
        r.NumOrder = W.DenOrder;
        for (int i = 0; i <= W.DenOrder; ++i) {
            double v = W.K * num[static_cast<std::size_t>(i)] * x;
            for (int m = i; m <= W.DenOrder; ++m)
                v += W.Den[static_cast<std::size_t>(m)] * c[static_cast<std::size_t>(m - i)];
            r.Num[static_cast<std::size_t>(i)] = v;
        }
    }
    image = r;
    return true;
}

bool StepResponseTable(const PFComplexVector& roots, const PFComplexVector& residues, std::uint8_t count,
                       const PFByteVector& isComplex, const PFByteVector& isMultiple, const PFByteVector& mark,
                       double tau, double t0, double dt, std::uint8_t points, TablPK& table)
{
    const int poles = std::min<int>(count, 10);
    if (!termsUsable(roots, residues, poles, isComplex, isMultiple, mark)) {
        table.Count = 0;
        return false;
    }
    if (points == 0)
        return true;
    const int n = std::min<int>(points, kTableHigh);
    table.Count = n;
    double t = t0;
    for (int k = 1; k <= n; ++k) {
        const double y = t >= tau ? responseAt(roots, residues, poles, isComplex, isMultiple, mark, t - tau) : 0.0;
        table.T[static_cast<std::size_t>(k)] = t;
        table.Y[static_cast<std::size_t>(k)] = y;
        t += dt;
    }
    return true;
}

std::string StepResponseText(const PFComplexVector& roots, const PFComplexVector& residues, std::uint8_t count,
                             const PFByteVector& isComplex, const PFByteVector& isMultiple, double tau,
                             const PFByteVector& mark)
{
    const int poles = std::min<int>(count, 10);
    if (!termsUsable(roots, residues, poles, isComplex, isMultiple, mark))
        return std::string();
    const std::string T = tau < 1e-8 ? std::string("t") : "(t-" + FixedPointText(tau, 0, 4) + ")";
    std::string text = "y(t) =";
    for (int j = 1; j <= poles; ++j) {
        const auto uj = static_cast<std::size_t>(j);
        const auto [alpha, beta, a, b] = termOf(roots, residues, uj);
        if (isComplex[uj] == 0) {
            // A repeated pole's k-th member carries t^(k-1); a simple pole has none.
            const int power = isMultiple[uj] == 0 ? 0 : mark[uj] - 1;
            if (isMultiple[uj] != 0 && mark[uj] == 0)
                continue;
            if (j > 1 && a > 0)
                text += " +";
            text += " " + F84(a);
            if (power >= 1)
                text += "*" + T + (power > 1 ? "^" + std::to_string(power) : std::string());
            if (std::fabs(alpha) >= 1e-8)
                text += "*exp(" + F84(alpha) + "*" + T + ")";
        } else if (mark[uj] % 2 == 1) {
            if (j > 1)
                text += " +";
            const int power = (mark[uj] - 1) / 2;
            text += " 2*";
            if (power >= 1)
                text += T + (power > 1 ? "^" + std::to_string(power) : std::string()) + "*";
            if (std::fabs(alpha) >= 1e-8)
                text += "exp(" + F84(alpha) + "*" + T + ")*";
            text += "(" + F84(a) + "*cos(" + F84(beta) + "*" + T + ") ";
            text += b >= 0 ? "-" : "+";
            text += " " + F84(std::fabs(b)) + "*sin(" + F84(beta) + "*" + T + "))";
        }
    }
    return text;
}

namespace {

// The poles and residues of a response's image.
struct Expansion {
    PFComplexVector roots{};
    PFComplexVector residues{};
    PFByteVector isComplex{};
    PFByteVector isMultiple{};
    PFByteVector mark{};
    std::uint8_t count = 0;
    TRootStatus status = TRootStatus::Complete;
};

Expansion expansionOf(const TransferFunction& image)
{
    Expansion e;
    e.status = AnalysePoles(e.roots, e.residues, e.count, e.isComplex, e.isMultiple, e.mark, image);
    return e;
}

// Whether the response follows the data and not its rounding: moving every
// coefficient of the denominator by 1e-15 of itself must leave the response
// within a millionth of its size over ten times its slowest mode. Poles
// close together (two double poles a hundredth apart) give terms of 1e6 and
// more that cancel to a response of 1; their coefficients, off by their
// rounding, would give another response.
bool followsItsData(const TransferFunction& image, const Expansion& e)
{
    TransferFunction moved = image;
    for (int k = 0; k <= moved.DenOrder; ++k)
        moved.Den[static_cast<std::size_t>(k)] *= k % 2 == 0 ? 1 + 1e-15 : 1 - 1e-15;
    const Expansion m = expansionOf(moved);
    if (m.status != TRootStatus::Complete)
        return false;
    double slowest = std::numeric_limits<double>::infinity();
    for (int j = 1; j <= e.count; ++j) {
        const double size = CAbs(e.roots[static_cast<std::size_t>(j)]);
        if (size > 0)
            slowest = std::min(slowest, size);
    }
    const double span = std::isfinite(slowest) ? 10 / slowest : 10;
    double scale = 0.0, off = 0.0;
    for (int i = 0; i <= 64; ++i) {
        const double u = span * i / 64;
        const double y = responseAt(e.roots, e.residues, e.count, e.isComplex, e.isMultiple, e.mark, u);
        const double z = responseAt(m.roots, m.residues, m.count, m.isComplex, m.isMultiple, m.mark, u);
        scale = std::max(scale, std::fabs(y));
        off = std::max(off, std::fabs(y - z));
    }
    return off <= 1e-6 * scale;
}

} // namespace

bool StepResponse(const PFVector& c, std::uint8_t withStart, std::uint8_t points, TablPK& table, std::string& text,
                  double x, double t0, double dt, const TransferFunction& W, TRootStatus* rootStatus)
{
    auto refuse = [&](TRootStatus why) {
        table.Count = 0;
        text.clear();
        if (rootStatus != nullptr)
            *rootStatus = why;
        return false;
    };
    // Samples at times that are no numbers would be a response of none.
    const double last = t0 + (std::min<int>(points, kTableHigh) - 1) * dt;
    if (!allFinite({x, t0, dt, W.Tau, last}))
        return refuse(TRootStatus::BadTime);
    TransferFunction image;
    if (!StepImage(c, withStart, image, x, W))
        return refuse(TRootStatus::BadDegree);
    const Expansion e = expansionOf(image);
    if (e.status != TRootStatus::Complete)
        return refuse(e.status);
    if (!followsItsData(image, e))
        return refuse(TRootStatus::UnresolvedPole);
    if (rootStatus != nullptr)
        *rootStatus = e.status;
    StepResponseTable(e.roots, e.residues, e.count, e.isComplex, e.isMultiple, e.mark, W.Tau, t0, dt, points, table);
    for (int k = 1; k <= (points == 0 ? 0 : table.Count); ++k)
        if (!std::isfinite(table.Y[static_cast<std::size_t>(k)]))
            return refuse(TRootStatus::BadTime);
    text = StepResponseText(e.roots, e.residues, e.count, e.isComplex, e.isMultiple, W.Tau, e.mark);
    return true;
}

void StepQualityIndices(TypePPK& indices, std::uint8_t& status, double setpoint, const TablPK& table)
{
    status = 0;
    const int N = std::min<int>(table.Count, kTableHigh);
    if (N < 1) {
        status = 2;
        return;
    }
    const auto& T = table.T;
    const auto& Y = table.Y;
    const auto uN = static_cast<std::size_t>(N);
    if (T[1] - T[0] < 1e-8) {
        status = 2;
        return;
    }
    if (!(std::fabs(0.01 * Y[uN]) > std::fabs((Y[uN] - Y[uN - 1]) / (T[uN] - T[uN - 1])))) {
        status = 1;
        return;
    }
    TypePPK r;
    r.SteadyValue = Y[uN];
    r.StaticError = std::fabs(setpoint - r.SteadyValue);
    double ymax = r.SteadyValue;
    double y2 = r.SteadyValue;
    bool passed = false;
    double prev = Y[0];
    for (std::size_t k = 0; k <= uN; ++k) {
        const double y = Y[k];
        if (ymax < y && !passed)
            ymax = y;
        if (ymax > r.SteadyValue && y < prev)
            passed = true;
        if (passed && y > prev && y2 < y)
            y2 = y;
        prev = y;
    }
    r.FirstAmplitude = ymax - r.SteadyValue;
    r.SecondAmplitude = y2 - r.SteadyValue;
    r.Damping = !passed || std::fabs(r.FirstAmplitude) < 1e-8 ? 1.0 : 1.0 - r.SecondAmplitude / r.FirstAmplitude;
    r.Overshoot = std::fabs(r.SteadyValue) >= 1e-8 ? r.FirstAmplitude / r.SteadyValue : r.FirstAmplitude;
    double lo, hi;
    if (std::fabs(r.SteadyValue) >= 1e-8) {
        lo = std::min(0.95 * r.SteadyValue, 1.05 * r.SteadyValue);
        hi = std::max(0.95 * r.SteadyValue, 1.05 * r.SteadyValue);
    } else {
        lo = std::min(-0.05 * r.FirstAmplitude, 0.05 * r.FirstAmplitude);
        hi = std::max(-0.05 * r.FirstAmplitude, 0.05 * r.FirstAmplitude);
    }
    // A response that never leaves the band is settled from its first sample.
    r.SettlingTime = T[0];
    for (std::size_t k = 0; k <= uN; ++k)
        if (Y[k] <= lo || Y[k] >= hi)
            r.SettlingTime = T[k];
    indices = r;
}

// ---- frequency responses ----

namespace {

// Values along the line are formed in plain floating point, in extended
// precision: partial sums of Num and Den at a normal frequency pass through
// the marker's range (2.1e9 give or take), and the marker arithmetic took
// them, and all that followed, for infinite. Only a result that is not
// finite becomes the marker.
complex fromWide(const cld& v)
{
    const complex r{static_cast<double>(v.real()), static_cast<double>(v.imag())};
    return std::isfinite(r.Re) && std::isfinite(r.Im) ? r : kMarker;
}

cld polyAt(const PFVector& c, int n, const cld& s)
{
    cld sum = c[static_cast<std::size_t>(n)];
    for (int j = n - 1; j >= 0; --j)
        sum = sum * s + static_cast<long double>(c[static_cast<std::size_t>(j)]);
    return sum;
}

// K Num(s) e^(-Tau s).
cld delayedNumerator(const TransferFunction& W, const cld& s)
{
    const cld delay = W.Tau == 0 ? cld(1) : std::exp(-static_cast<long double>(W.Tau) * s);
    return static_cast<long double>(W.K) * polyAt(W.Num, W.NumOrder, s) * delay;
}

cld linePoint(std::uint8_t realLine, double b, double w)
{
    return realLine != 0 ? cld(b, w) : cld(-static_cast<long double>(b) * w, w);
}

void putEntry(TablAFH& t, int k, double w, const complex& v)
{
    const auto uk = static_cast<std::size_t>(k);
    t.W[uk] = w;
    t.Re[uk] = v.Re;
    t.Im[uk] = v.Im;
    t.A[uk] = CAbs(v);
    t.Phase[uk] = k == 1 ? CArgDeg(v) : CArgDegContinued(v, t.Phase[uk - 1]);
}

int clampPoints(std::int32_t points) { return std::clamp<std::int32_t>(points, 0, kTableHigh); }

// The count a frequency table reports: the points asked for when they are 0
// or negative (nothing is written then), else the entries written.
std::int32_t tableCount(std::int32_t points, int written) { return points <= 0 ? points : written; }

} // namespace

complex TransferValue(const TransferFunction& W, const complex& s)
{
    if (!ordersValid(W) || !finite(s))
        return kMarker;
    const cld z(s.Re, s.Im);
    return fromWide(delayedNumerator(W, z) / polyAt(W.Den, W.DenOrder, z));
}

void FrequencyResponse(std::int32_t points, std::uint8_t realLine, TablAFH& table, double b, double w0, double dw,
                       const TransferFunction& W)
{
    const int n = ordersValid(W) ? clampPoints(points) : 0;
    double w = w0;
    for (int k = 1; k <= n; ++k) {
        const cld s = linePoint(realLine, b, w);
        putEntry(table, k, w, fromWide(delayedNumerator(W, s) / polyAt(W.Den, W.DenOrder, s)));
        w += dw;
    }
    table.Count = tableCount(points, n);
}

void LoopFrequencyResponses(std::int32_t points, std::uint8_t realLine, TablAFH& open, TablAFH& characteristic,
                            TablAFH& closed, TablAFH& sensitivity, TablAFH& fifth, double b, double w0, double dw,
                            const TransferFunction& W1, const TransferFunction& W2)
{
    const int n = ordersValid(W1) && ordersValid(W2) ? clampPoints(points) : 0;
    double w = w0;
    for (int k = 1; k <= n; ++k) {
        const cld s = linePoint(realLine, b, w);
        const cld n1 = delayedNumerator(W1, s);
        const cld n2 = delayedNumerator(W2, s);
        const cld d1 = polyAt(W1.Den, W1.DenOrder, s);
        const cld d2 = polyAt(W2.Den, W2.DenOrder, s);
        const cld w2 = n2 / d2;
        const cld L = n1 / d1 * w2;
        const cld onePlusL = 1.0L + L;
        putEntry(open, k, w, fromWide(L));
        putEntry(characteristic, k, w, fromWide(n1 * n2 + d1 * d2));
        putEntry(closed, k, w, fromWide(L / onePlusL));
        putEntry(sensitivity, k, w, fromWide(1.0L / onePlusL));
        putEntry(fifth, k, w, fromWide(w2 / onePlusL));
        w += dw;
    }
    for (TablAFH* t : {&open, &characteristic, &closed, &sensitivity, &fifth})
        t->Count = tableCount(points, n);
}

namespace {

// Keeps a part away from exact zero: magnitudes below 1e-30 become +-1e-30.
long double guarded(long double v)
{
    if (std::fabs(v) < 1e-30L)
        return v > 0 ? 1e-30L : -1e-30L;
    return v;
}

} // namespace

void StabilityBoundary(std::uint8_t realLine, std::uint8_t points, TablD& table, double b, double alpha, double w0,
                       double dw, const TransferFunction& W)
{
    const int n = ordersValid(W) ? std::min<int>(points, kTableHigh) : 0;
    double w = w0;
    for (int k = 1; k <= n; ++k) {
        cld s = linePoint(realLine, b, w);
        if (std::fabs(w) <= 1e-8)
            s = cld(0, dw / 5);
        const cld G = delayedNumerator(W, s);
        const cld D = polyAt(W.Den, W.DenOrder, s);
        long double Ki, Kp;
        if (alpha < 1e-8) {
            const cld l = s * D / G;
            Kp = -l.imag() / s.imag();
            Ki = -s.real() * Kp - l.real();
        } else {
            const cld h = s * D;
            const cld l = G * s;
            const cld m = G;
            const cld o0 = G * s * s * static_cast<long double>(alpha);
            const cld o(guarded(o0.real()), guarded(o0.imag()));
            const long double r = o.imag() / o.real();
            const long double e1 = h.imag() - h.real() * r;
            const long double e2 = guarded(l.imag() - l.real() * r);
            const long double e3 = m.imag() - m.real() * r;
            const long double P = -e1 / e2;
            const long double Q = -e3 / e2;
            const long double A = guarded(o.real() * Q * Q + l.real() * Q + m.real());
            const long double B = 2 * o.real() * P * Q + l.real() * P + h.real();
            const long double C = o.real() * P * P;
            const long double disc = B * B - 4 * A * C;
            if (disc <= 0)
                Ki = -B / (2 * A);
            else
                Ki = ((A > 0 ? 1.0L : A < 0 ? -1.0L : 0.0L) * std::sqrt(disc) - B) / (2 * A);
            Kp = Q * Ki + P;
        }
        const auto uk = static_cast<std::size_t>(k);
        table.W[uk] = w;
        table.Ki[uk] = static_cast<double>(Ki);
        table.Kp[uk] = static_cast<double>(Kp);
        table.Kd[uk] = Ki == 0 ? 0.0 : static_cast<double>(alpha * Kp * Kp / Ki);
        w += dw;
    }
    table.Count = n;
}

// ---- fitting by areas ----

void FitByAreas(double x, PFArray& models, std::uint8_t& modelCount, PFVector& moments, PFVector& areas,
                const TablPK& response)
{
    const int N = std::min<int>(response.Count, kTableHigh + 1) - 1;
    if (N < 1)
        return;
    const double yEnd = response.Y[static_cast<std::size_t>(N)];
    if (yEnd == 0.0)
        return;
    std::array<double, kTableHigh + 1> Y{};
    for (int i = 0; i <= N; ++i)
        Y[static_cast<std::size_t>(i)] = response.Y[static_cast<std::size_t>(i)] / yEnd;
    const double h = response.T[1] - response.T[0];
    const int M = static_cast<int>(roundHalfEven(N * 0.5));
    // 1 - Y[i]; an odd number of intervals stops the sums at the last sample.
    auto dev = [&](int i) { return i <= N ? 1.0 - Y[static_cast<std::size_t>(i)] : 0.0; };

    PFVector mom{};
    double factorial = 1.0;
    for (int n = 0; n <= 4; ++n) {
        if (n > 0)
            factorial *= n;
        double S1 = 0.0, S2 = 0.0, E;
        if (n == 0) {
            for (int m = 1; m <= M; ++m) {
                S1 += dev(2 * m - 1);
                S2 += dev(2 * m);
            }
            E = 4 * S1 + 2 * S2 + 2 - Y[0] - Y[static_cast<std::size_t>(N)];
        } else {
            for (int m = 1; m <= M; ++m) {
                S1 += dev(2 * m - 1) * IntPower(n, -(2 * m - 1) * h);
                S2 += dev(2 * m) * IntPower(n, -2 * m * h);
            }
            E = dev(N) * IntPower(n, -N * h) + 4 * S1 + 2 * S2;
        }
        mom[static_cast<std::size_t>(n)] = E * (h / factorial / 3);
    }
    PFVector ar{};
    ar[1] = mom[0];
    for (int j = 1; j <= 4; ++j) {
        double v = mom[static_cast<std::size_t>(j)];
        for (int m = 0; m <= j - 1; ++m)
            v += mom[static_cast<std::size_t>(m)] * ar[static_cast<std::size_t>(j - m)];
        ar[static_cast<std::size_t>(j + 1)] = v;
    }
    ar[0] = 1;

    int counter = 0;
    for (int q = 0; q <= 2; ++q) {
        for (int f = q + 1; f <= 5 - q; ++f) {
            double b[6] = {1, 0, 0, 0, 0, 0};
            double a[6] = {1, 0, 0, 0, 0, 0};
            const auto A = [&](int i) { return ar[static_cast<std::size_t>(i)]; };
            if (q == 1) {
                b[1] = -A(f + 1) / A(f);
            } else if (q == 2) {
                b[2] = (A(f + 1) * A(f + 1) - A(f) * A(f + 2)) / (A(f) * A(f) - A(f - 1) * A(f + 1));
                b[1] = (-A(f + 1) - b[2] * A(f - 1)) / A(f);
            }
            for (int g = 1; g <= f; ++g) {
                double v = b[g] + A(g);
                for (int k = 1; k <= g - 1; ++k)
                    v += b[k] * A(g - k);
                a[g] = v;
            }
            TransferFunction& W = models[static_cast<std::size_t>(++counter)];
            W = TransferFunction{};
            W.DenOrder = static_cast<std::uint8_t>(f);
            W.NumOrder = static_cast<std::uint8_t>(q);
            W.K = yEnd / x;
            W.Tau = 0;
            for (int i = 0; i <= q; ++i)
                W.Num[static_cast<std::size_t>(i)] = b[i];
            for (int i = 0; i <= f; ++i)
                W.Den[static_cast<std::size_t>(i)] = a[i];
            modelCount = static_cast<std::uint8_t>(counter);
        }
    }
    for (int i = 0; i <= 4; ++i)
        moments[static_cast<std::size_t>(i)] = mom[static_cast<std::size_t>(i)];
    for (int i = 0; i <= 5; ++i)
        areas[static_cast<std::size_t>(i)] = ar[static_cast<std::size_t>(i)];
}

// ---- loop simulation ----

double SimulationTimeStep(const TASRdata& settings) { return (settings.Steps * settings.H + settings.T0) / 10000; }

namespace {

constexpr int kSimulationSteps = 10000;

// Runs the loop of the settings' plant with the controller u = control(e, j),
// recording the six tables.
template <class Controller>
void simulate(const TASRdata& d, double dt, TablPK& Y1, TablPK& E1, TablPK& U1, TablPK& Y2, TablPK& E2, TablPK& U2,
              Controller control)
{
    TablPK* all[] = {&Y1, &E1, &U1, &Y2, &E2, &U2};
    for (TablPK* t : all)
        t->Count = 0;
    if (d.Steps <= 0 || !(d.H > 0) || !(dt > 0) || !std::isfinite(dt))
        return;
    const double y0 = d.Y0[0];
    blockN plant;
    plant.Init();
    plant.K = d.K;
    const int numOrder = std::min<int>(d.NumOrder, 10);
    const int denOrder = std::min<int>(d.DenOrder, 10);
    for (int k = 0; k <= numOrder; ++k)
        plant.Num[static_cast<std::size_t>(k)] = d.Num[static_cast<std::size_t>(k)];
    for (int k = 0; k <= denOrder; ++k)
        plant.Den[static_cast<std::size_t>(k)] = d.Den[static_cast<std::size_t>(k)];
    plant.OutHist.fill(y0);
    if (!plant.DiscretiseAt(dt))
        return;
    blockT delay;
    delay.InitAt(dt, d.Tau, y0);

    const int n1 = std::min(d.Steps, kTableHigh);
    const double h2 = d.Steps * d.H / 200;
    double y = y0;
    double t1 = d.T0;
    double t2 = d.T0;
    int k1 = 0;
    int k2 = 0;
    for (int j = 0; j <= kSimulationSteps; ++j) {
        const double t = j * dt;
        const double e = d.SetPoint - y;
        const double u = control(e, t1 <= t);
        y = delay.Push(plant.Step(u));
        if (t1 <= t) {
            if (k1 <= kTableHigh) {
                const auto i = static_cast<std::size_t>(k1);
                Y1.T[i] = E1.T[i] = U1.T[i] = t1;
                Y1.Y[i] = y;
                E1.Y[i] = e;
                U1.Y[i] = u;
            }
            ++k1;
            t1 += d.H;
        }
        if (t2 <= t) {
            if (k2 <= kTableHigh) {
                const auto i = static_cast<std::size_t>(k2);
                Y2.T[i] = E2.T[i] = U2.T[i] = t2;
                Y2.Y[i] = y;
                E2.Y[i] = e;
                U2.Y[i] = u;
            }
            ++k2;
            t2 += h2;
        }
    }
    Y1.Count = E1.Count = U1.Count = std::min(n1, k1);
    Y2.Count = E2.Count = U2.Count = std::min(200, k2);
}

} // namespace

void SimulateLoop(const TASRdata& settings, double dt, TablPK& Y1, TablPK& E1, TablPK& U1, TablPK& Y2, TablPK& E2,
                  TablPK& U2)
{
    block2 controller;
    const double kd = settings.Kind == 1 ? 0.0 : settings.Kd;
    if (!controller.ConfigureAt(dt, 1, 0, 1, 0, settings.Ki, settings.Kp, kd, 0, 0, 0, 0)) {
        for (TablPK* t : {&Y1, &E1, &U1, &Y2, &E2, &U2})
            t->Count = 0;
        return;
    }
    simulate(settings, dt, Y1, E1, U1, Y2, E2, U2, [&](double e, bool) { return controller.Step(e); });
}

void SimulateSwitchingLoop(const TASRdata& settings, double dt, TablPK& Y1, TablPK& E1, TablPK& U1, TablPK& Y2,
                           TablPK& E2, TablPK& U2)
{
    const TASRdata& d = settings;
    double u = 0.0;
    double held = d.Kind == 3 ? d.OutHigh : 0.0;
    double e1 = 0.0; // the previous error
    double e2 = 0.0; // the one before
    simulate(settings, dt, Y1, E1, U1, Y2, E2, U2, [&](double e, bool recording) {
        switch (d.Kind) {
        case 3:
        case 4:
            if (e < d.RelayLow)
                u = d.OutLow;
            else if (e > d.RelayHigh)
                u = d.OutHigh;
            else
                u = held;
            if (d.Kind == 4 && e > d.DeadLow && e < d.DeadHigh)
                u = 0.0;
            held = u;
            break;
        case 5:
            if (recording)
                u += d.C0 * e + d.C1 * e1 + d.C2 * e2;
            e2 = e1;
            e1 = e;
            break;
        default:
            break;
        }
        return u;
    });
}

void blockWave::Init(double amplitude, double second)
{
    Amplitude = amplitude;
    Second = second;
    const double now = runtime().now ? runtime().now() : systemNow();
    state_ = std::bit_cast<std::uint64_t>(now) ^ static_cast<std::uint64_t>(systemMonotonicMs() * 1000.0);
}

double blockWave::Next()
{
    // splitmix64
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    const double r = static_cast<double>(z >> 11) * 0x1.0p-53;
    return (2 * r - 1) * Amplitude / 5;
}

} // namespace mivo
