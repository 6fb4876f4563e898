#include "calc/uScriptTF.h"

#include "calc/tau2.h"
#include "core/mcCreate.h"
#include "core/mcError.h"

#include <algorithm>
#include <cmath>
#include <complex>
#include <limits>
#include <vector>

namespace mivo {

namespace {

// Reads a coefficient text, highest power first, into element k = coefficient of s^k.
bool readPolynomial(const std::string& text, NumVector& v, std::int32_t& count)
{
    ClearNumVector(v);
    count = 0;
    try {
        TextToNumVector(text, v, count);
    } catch (const EListIndexError&) {
        ClearNumVector(v);
        count = 0;
        return false;
    }
    // The denominator gets one more place, a zero at the top: keep one free.
    if (count >= VectorHigh) {
        ClearNumVector(v);
        count = 0;
        return false;
    }
    for (std::int32_t i = 0, j = count - 1; i < j; ++i, --j)
        std::swap(v[static_cast<std::size_t>(i)], v[static_cast<std::size_t>(j)]);
    return true;
}

void passThrough(TScriptTF& b)
{
    ClearNumVector(b.DNum);
    ClearNumVector(b.DDen);
    b.DNum[0] = 1.0;
    b.DDen[0] = 1.0;
    b.NumCount = 0;
    b.DenCount = 0;
}

using cld = std::complex<long double>;

// The share of its output by which a block's rounding may move it: the
// bound below is a worst case, the true error of a block at the bound some
// hundred times smaller.
constexpr double kAccuracy = 1e-4;

cld valueAt(const NumVector& c, std::int32_t order, const cld& s)
{
    cld sum = c[static_cast<std::size_t>(order)];
    for (std::int32_t k = order - 1; k >= 0; --k)
        sum = sum * s + static_cast<long double>(c[static_cast<std::size_t>(k)]);
    return sum;
}

// |c0| + |c1| r + ... + |cn| r^n.
long double sizeAt(const NumVector& c, std::int32_t order, long double r)
{
    long double sum = std::fabs(static_cast<long double>(c[static_cast<std::size_t>(order)]));
    for (std::int32_t k = order - 1; k >= 0; --k)
        sum = sum * r + std::fabs(static_cast<long double>(c[static_cast<std::size_t>(k)]));
    return sum;
}

// How much of its size the block's output may be moved by the rounding of
// its difference equation. With z^-1 = 1 - sT the discrete polynomials are
// Num(s) and Den(s) on the circle |s - 1/T| = 1/T, formed from terms up to
// |c0| + |c1| (2/T) + ... + |cn| (2/T)^n in size and off by that many
// roundings per coefficient. Off by as much as the denominator's least value
// on the circle, the equation is a block of another gain, or an unstable
// one: slow lags on a short time step, high orders. The numerator's part
// is taken against the block's largest gain.
long double roundingEffect(const NumVector& num, std::int32_t A, const NumVector& den, std::int32_t B, double T)
{
    constexpr long double kUnit = 0x1p-53L;
    const long double pi = 3.14159265358979323846L;
    auto pointAt = [&](long double angle) { return (1.0L - std::polar(1.0L, angle)) / static_cast<long double>(T); };
    auto denAt = [&](long double angle) { return std::abs(valueAt(den, B, pointAt(angle))); };
    // The angles crowd towards 0, where the circle runs along the frequency
    // axis at frequencies far below 1/T.
    std::vector<long double> angles{0};
    for (int k = 0; k <= 560; ++k)
        angles.push_back(pi * std::pow(10.0L, -k / 40.0L));
    for (int k = 1; k < 256; ++k)
        angles.push_back(pi * k / 256);
    std::sort(angles.begin(), angles.end());
    std::vector<long double> d(angles.size());
    long double peak = 0;
    for (std::size_t i = 0; i < angles.size(); ++i) {
        d[i] = denAt(angles[i]);
        peak = std::max(peak, std::abs(valueAt(num, A, pointAt(angles[i]))) / d[i]);
    }
    // Each dip between its neighbours narrowed down to its bottom: a lightly
    // damped pair makes one far narrower than the spacing.
    long double least = std::numeric_limits<long double>::infinity();
    for (std::size_t i = 0; i < angles.size(); ++i) {
        least = std::min(least, d[i]);
        if (i == 0 || i + 1 == angles.size() || !(d[i] <= d[i - 1] && d[i] <= d[i + 1]))
            continue;
        long double lo = angles[i - 1], hi = angles[i + 1];
        for (int step = 0; step < 80; ++step) {
            const long double a = lo + (hi - lo) * 0.381966L;
            const long double b = hi - (hi - lo) * 0.381966L;
            if (denAt(a) < denAt(b))
                hi = b;
            else
                lo = a;
        }
        least = std::min(least, denAt((lo + hi) / 2));
    }
    const long double w = 2 / static_cast<long double>(T);
    const long double fromDen = (B + 1) * kUnit * sizeAt(den, B, w) / least;
    const long double fromNum = peak > 0 ? (A + 1) * kUnit * sizeAt(num, A, w) / (least * peak) : 0;
    const long double effect = fromDen + fromNum;
    return std::isfinite(effect) ? effect : std::numeric_limits<long double>::infinity();
}

} // namespace

TScriptTF::TScriptTF() = default;

bool TScriptTF::Init()
{
    ClearNumVector(Num);
    ClearNumVector(Den);
    ClearNumVector(DNum);
    ClearNumVector(DDen);
    ClearNumVector(Input);
    ClearNumVector(Output);

    Refusal.clear();
    if (!readPolynomial(NumText, Num, NumCount))
        Refusal = "в числителе больше " + IntToText(VectorHigh - 1) + " чисел";
    for (std::int32_t i = 0; i <= NumCount; ++i)
        Num[static_cast<std::size_t>(i)] *= K;
    if (!readPolynomial(DenText, Den, DenCount) && Refusal.empty())
        Refusal = "в знаменателе больше " + IntToText(VectorHigh - 1) + " чисел";
    for (std::int32_t i = 0; i <= DenCount; ++i)
        Output[static_cast<std::size_t>(i)] = Y0;
    // The conversion takes the denominator's constant as 1 whatever it is:
    // "10 2" would run as 1 / (10s + 1), "1 0" (an integrator) as 1 / (s + 1).
    const double constant = Den[0];
    bool zero = DenCount > 0;
    for (std::int32_t i = 0; i < DenCount; ++i)
        zero = zero && Den[static_cast<std::size_t>(i)] == 0.0;
    if (Refusal.empty() && zero)
        Refusal = "знаменатель 0 (деление на ноль)";
    if (Refusal.empty() && DenCount > 0 && constant == 0.0)
        Refusal = "последнее число знаменателя 0 (интегратор не переводится в разностное уравнение)";
    if (Refusal.empty() && DenCount > 0 && constant != 1.0) {
        for (std::int32_t i = 0; i <= NumCount; ++i)
            Num[static_cast<std::size_t>(i)] /= constant;
        for (std::int32_t i = 0; i <= DenCount; ++i)
            Den[static_cast<std::size_t>(i)] /= constant;
    }
    if (Refusal.empty() && !ContinuousToDiscrete(NumCount, DenCount, Num, Den, DNum, DDen, runtime().dt))
        Refusal = "с шагом времени " + FloatToText(runtime().dt) + " коэффициенты разностного уравнения не конечны";
    if (Refusal.empty()) {
        const long double effect = roundingEffect(Num, NumCount, Den, DenCount, runtime().dt);
        if (!(effect <= kAccuracy))
            Refusal = "с шагом времени " + FloatToText(runtime().dt) +
                      " разностное уравнение не вычисляется точно: округление его коэффициентов может изменить "
                      "выход блока на " +
                      FloatToText(static_cast<double>(effect)) + " его величины (допустимо " + FloatToText(kAccuracy) +
                      "); понизьте порядок блока или увеличьте шаг времени";
    }
    if (!Refusal.empty()) {
        passThrough(*this);
        return false;
    }
    return true;
}

double TScriptTF::Step(double x)
{
    ShiftNumVector(Input);
    ShiftNumVector(Output);
    double y = DNum[0] * x;
    for (std::int32_t i = 1; i <= NumCount; ++i)
        y += DNum[static_cast<std::size_t>(i)] * Input[static_cast<std::size_t>(i)];
    for (std::int32_t j = 1; j <= DenCount; ++j)
        y -= DDen[static_cast<std::size_t>(j)] * Output[static_cast<std::size_t>(j)];
    Input[0] = x;
    Output[0] = y;
    return y;
}

} // namespace mivo
