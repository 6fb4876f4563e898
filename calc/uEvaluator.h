#pragma once
// Evaluator of arithmetic and logical expression texts.
//
// Callers put numbers in place of names, prepare the text once with
// PrepareExpression and evaluate the prepared text as often as they need.
// Evaluation never throws: the success flag reports a text that cannot be
// evaluated, and the value is then 0 (1e13 for a failed division).
// Numbers are long double throughout; NaN and infinities flow through.
#include "core/mcError.h"

#include <string>
#include <string_view>

namespace mivo {

// Factorial of a negative or fractional number.
class EInvalidArgument : public EMivoError {
public:
    using EMivoError::EMivoError;
};

// Upper-cases a-z, rewrites the word and two-character operators into
// their one-character codes and trims blanks and control characters.
std::string PrepareExpression(std::string_view text);

// Evaluates a prepared text.
bool EvaluateExpression(std::string_view prepared, long double& value);

// PrepareExpression, then EvaluateExpression.
bool EvaluateText(std::string_view text, long double& value);

// NAME(argument) for one of the built-in functions.
bool EvaluateFunction(std::string_view prepared, long double& value);

// The whole text "PI" or "E".
bool EvaluateConstant(std::string_view prepared, long double& value);

// A number in base 16, 8, 2 (marked) or 10.
bool ParseNumberLiteral(std::string_view prepared, long double& value);

// x! for a whole x >= 0; throws EInvalidArgument otherwise.
long double Factorial(long double x);

// abs(x) < 1e-7
bool IsNegligible(double x);

} // namespace mivo
