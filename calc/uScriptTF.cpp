#include "calc/uScriptTF.h"

#include "calc/tau2.h"
#include "core/mcCreate.h"
#include "core/mcError.h"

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
