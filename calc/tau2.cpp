#include "calc/tau2.h"

#include "calc/uMatrix.h"
#include "core/mcCreate.h"
#include "core/mcError.h"
#include "core/uUtils.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <string>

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
    const double T = runtime().dt;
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
    if (!SetCoefficients(K, a0, a1, a2, b0, b1, b2))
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

bool blockN::Discretise()
{
    constexpr int n = static_cast<int>(PFVector().size());
    const double T = runtime().dt;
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

bool blockT::Init(double delay, double fill)
{
    Time = delay < 0.0 ? 0.0 : delay;
    Position = 1;
    double len = 0.0;
    bool ok = true;
    if (Time > 0.0 || std::isnan(Time)) {
        len = roundHalfEven(Time / runtime().dt + 0.5);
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

// Leading entries of W[1..n] that are near zero relative to the largest one.
int leadingNearZero(const vector& W, int n)
{
    double largest = 0.0;
    for (int k = 1; k <= n; ++k)
        largest = std::max(largest, std::fabs(W[k]));
    int d = 0;
    while (d < n && std::fabs(W[d + 1]) < 1e-8 * largest)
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

} // namespace mivo
