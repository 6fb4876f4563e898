#pragma once
// A formula over a processor's variables written as text, e.g.
// "Y = 0.5*PV1 + SQRT(PV2)". Compiling binds every name to a variable and
// keeps a prepared text with a '$' per bound name, compiled once with a slot
// per '$'; evaluating reads the variables' values into the slots.
#include "calc/uEvaluator.h"

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace mivo {

class TProc;
class TVar;

class TExpression {
public:
    static constexpr std::int32_t MaxVars = 100;

    explicit TExpression(TProc* processor);
    ~TExpression();

    std::string Source;
    // Names replaced by '$', operators rewritten for the evaluator.
    std::string Prepared;
    // The text the last Evaluate stood for: Prepared with its values in
    // place of the '$'; empty when a bound variable had no finite value.
    std::string Substituted() const;
    // Variable index and Order of the k-th '$', k = 1..VarCount; -1 unused.
    std::array<std::int32_t, MaxVars + 1> VarIndex;
    std::array<std::int32_t, MaxVars + 1> VarOrder;
    std::int32_t VarCount = 0;
    // Variable named before a top-level "=", -1 when there is none.
    std::int32_t OutIndex = -1;
    std::int32_t OutOrder = 0;
    // The text holds one of ! & / ; < > ^ | or a comparison.
    bool Nonlinear = false;
    // The last compilation found every name.
    bool Valid = false;
    // Names of the last compilation that are both a variable of the
    // processor and a word of the evaluator (a constant or a function), as
    // first written, each once, and whether the variable was taken.
    std::vector<std::pair<std::string, bool>> SharedNames;
    // The evaluator accepted the last evaluated text.
    bool LastOk = false;
    TProc* Processor = nullptr;
    // The expression of a model cell: an Inactive variable enters at its held
    // reading, as the model takes it (TVar::ModelInput, TVar::SteadyInput).
    bool ModelInputs = false;

    // Copies all but Nonlinear and ModelInputs.
    void Assign(const TExpression& source);

    // Changes at every compilation or copy of any expression, so a caller
    // may keep what it learnt from the bindings until it changes.
    static std::uint64_t Generation();

    // Compiles Source; message: "OK!", "Нет выражения" or the missing names.
    void Compile(std::string& message);
    void Recompile();
    // After Compile: why the text gives no number whatever its variables
    // hold ("9O", "1/0"); empty when some values may give one.
    std::string Fault() const;
    // Compiles Source and evaluates it at the variables' present values,
    // writing nothing: "OK!" only when that gives a number, otherwise the
    // compiler's message or why there is no number.
    std::string Check();

    // From the variables' corrected values; writes the output variable's
    // calcvalue when the text has one and the evaluation succeeds (LastOk).
    // NaN when a bound variable holds no finite value.
    double Evaluate();
    // As Evaluate from the steady-state values; Substituted is not changed.
    double EvaluateSteadyState();
    // As Evaluate, writing nothing: no output, no Substituted.
    double Peek();
    // Every variable taken as 0; the output is not written. 0 when not Valid.
    double EvaluateAtZero();
    // Forward-difference derivative by the variable of that index; -1 takes
    // the first bound variable.
    double Gain(std::int32_t varIndex);
    // constant := EvaluateAtZero; count := VarCount; indices[k] and gains[k]
    // (k = 0..count-1) are the k+1-th bound variable and the gain by it.
    void Linearise(std::int32_t& count, std::vector<std::int32_t>& indices, std::vector<double>& gains,
                   double& constant);

private:
    enum class Source_ { Corr, Steady };

    double valueOf(const TVar& var, Source_ from) const;

    // Prepared split at its '$' marks, decimal commas made points.
    std::vector<std::string> pieces_;
    std::string buffer_;
    // The pieces joined by slots.
    TCompiledExpression compiled_;
    std::vector<long double> slots_;
    // Values the last Evaluate read; empty when one was missing.
    std::vector<double> lastValues_;

    void rebuildPieces();
    bool readSlots(Source_ from);
    void substitute(std::string& out, Source_ from) const;
    double run(const std::string& text, bool writeOut);
    double runCompiled(Source_ from, bool writeOut);
    double finish(bool ok, long double value, bool writeOut);
};

} // namespace mivo
