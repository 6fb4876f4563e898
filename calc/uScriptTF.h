#pragma once
// Discrete linear filter of a script: a continuous transfer function (numerator
// and denominator in s, gain, initial output) turned into a difference equation
// on the application's time step, advanced one sample per call.
#include "core/uUtils.h"

#include <cstdint>
#include <string>

namespace mivo {

class TScriptTF {
public:
    TScriptTF();

    std::string Name;
    // Coefficients from the highest power of s down to the constant.
    std::string NumText = "1";
    std::string DenText = "1";
    double K = 1.0;
    double Y0 = 0.0;

    // Element k: coefficient of s^k.
    NumVector Num{};
    NumVector Den{};
    std::int32_t NumCount = 0;
    std::int32_t DenCount = 0;
    // Element k: coefficient of z^-k.
    NumVector DNum{};
    NumVector DDen{};
    // Element 0 is the newest sample.
    NumVector Input{};
    NumVector Output{};

    // Says why the last Init refused the block; empty when it did not.
    std::string Refusal;

    // Builds the difference equation with the global time step. A
    // denominator whose last number is not 1 is normalised: both polynomials
    // are divided by it ("10 2" runs as 0.5 / (5s + 1)). False, with the
    // reason in Refusal, when a text holds more coefficients than the
    // vectors take, the denominator is 0 (a division by zero) or its last
    // number is 0 (an integrator, which the conversion cannot express), the
    // conversion gives no finite equation, or the rounding of the equation's
    // coefficients may move the output by more than a ten-thousandth of its
    // size (high orders, lags slow against the time step); the block then
    // passes its input through.
    bool Init();
    double Step(double x);
};

} // namespace mivo
