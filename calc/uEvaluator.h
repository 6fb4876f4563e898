#pragma once
// Evaluator of arithmetic and logical expression texts.
//
// Callers put numbers in place of names, prepare the text once with
// PrepareExpression and evaluate the prepared text as often as they need.
// Evaluation never throws: the success flag reports a text that cannot be
// evaluated, and the value is then 0 (1e13 for a failed division).
// Numbers are long double throughout; NaN and infinities flow through.
#include "core/mcError.h"

#include <memory>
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

// Evaluates a prepared text (compiles it and evaluates the compiled form).
bool EvaluateExpression(std::string_view prepared, long double& value);

// The evaluation straight from the text, splitting and evaluating each side
// again from its text. Kept as the reference the compiled form is checked
// against; aborted tells whether its depth or step guard ended the run.
bool EvaluateExpressionScan(std::string_view prepared, long double& value, bool* aborted = nullptr);
bool EvaluateFunctionScan(std::string_view prepared, long double& value);

// A prepared text compiled once into a graph of its splits: each span of the
// text is analysed once, sides without a slot are folded to their value, and
// the choices that depend on values (a comparison letter whose side fails
// goes on to the next operator on its left) are kept with their
// alternatives. Evaluation reads no text and evaluates each shared part at
// most once, so its cost is bounded by the size of the graph, itself bounded
// by a polynomial in the text length. Results are those of the text scan.
//
// A slot stands for a number read at evaluation time; in the text it is the
// byte SlotMark, numbered from 0 left to right. A slot evaluates as the
// number itself, exactly as its full decimal expansion would.
class TCompiledExpression {
public:
    static constexpr char SlotMark = '\x7f';
    // Work units (spans analysed, alternatives visited) one compilation may
    // spend; beyond it the text fails as the scan's guards make it fail.
    static constexpr long MaxCompileWork = 4000000;

    TCompiledExpression();
    // withSlots false: SlotMark is an ordinary byte.
    explicit TCompiledExpression(std::string_view prepared, bool withSlots = true);
    ~TCompiledExpression();
    TCompiledExpression(const TCompiledExpression&);
    TCompiledExpression& operator=(const TCompiledExpression&);

    // work, when given, is a budget in evaluation work units the compilation
    // may spend (it is lowered; negative when it ran out, and the text then fails).
    void Compile(std::string_view prepared, bool withSlots = true, long* work = nullptr);
    // slots holds SlotCount() values. work, when given, is the budget left
    // in work units (one per node visited, more for the functions of the
    // maths library, powers and long factorials): it is lowered by what the
    // evaluation spends, and an evaluation that runs out fails with value 0
    // and leaves it negative.
    bool Evaluate(long double& value, const long double* slots = nullptr, long* work = nullptr) const;

    std::size_t SlotCount() const { return slotCount_; }
    // The text fails whatever numbers stand in its slots.
    bool FailsAlways() const;
    // False when a slot touches a character that would join its number's
    // text (a digit, letter, point or another slot), or the text needs
    // rewriting around a slot: such a text must be evaluated as text.
    bool SlotsStandAlone() const { return standAlone_; }
    // Nodes in the graph; 1 for a text folded to a constant.
    std::size_t Size() const;

    struct Impl; // the graph, opaque

private:
    std::unique_ptr<Impl> impl_;
    std::size_t slotCount_ = 0;
    bool standAlone_ = true;
};

// Why a prepared text that failed cannot be evaluated, in words for the
// user: brackets without their pair, or the first operand that is no
// number, constant or function (as prepared, "«9O» не число"; a decimal
// number with its exponent whole, "«1E-1O» не число"); else
// the other ways a text fails (a missing operand, a division by 0, a
// function's argument out of its domain). Slot marks count as numbers.
std::string EvaluationFault(std::string_view prepared);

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
