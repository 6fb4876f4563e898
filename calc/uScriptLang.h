#pragma once
// The script language: a compiler of source lines into a list of operations
// over a table of script variables, and the executor of that list.
//
// Statements: assignments (target=expression, evaluated by the expression
// evaluator), "if" blocks, counted "for" loops, "end", and transfer-function
// blocks ("tf" name ... end) called as target=name(input).
#include "calc/uEvaluator.h"
#include "calc/uScriptTF.h"
#include "core/mcComponent.h"

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace mivo {

// n with leading zeros to three digits.
std::string IndexText(std::int32_t n);
// Three digit characters at pos back to a number; -1 when they are not digits.
std::int32_t IndexFromText(const std::string& text, std::size_t pos = 0);
// The value as a text the evaluator reads back to exactly the same double:
// plain decimal digits, negatives in brackets; empty for NaN and infinities.
std::string ExactNumberText(double x);

struct TScriptVariable {
    std::string Name; // as first written, at most 30 bytes
    double Value = 0.0;
    // Binding to a processor component; Index -1 for a local variable.
    TComponentType Kind = 0;
    std::int32_t Index = -1;
    std::string Attr;
    // Stored into by the last run.
    bool Assigned = false;
};

enum class TScriptOpKind : std::uint8_t { Expression, Jump, Step };

struct TScriptOp {
    TScriptOpKind Kind = TScriptOpKind::Expression;
    // Prepared expression with "$" and three digits per variable, "@", or
    // "T", block number, "$", input entry.
    std::string Text;
    // Expression: receiving entry (0 none). Jump: operation to continue at
    // when "_if" is 0. Step: receiving entry.
    std::int32_t Target = 0;
    std::int32_t Block = 0; // step: block number from 1
    std::int32_t Input = 0; // step: entry of the input
    // Expression split at its references: Literals[k], then Refs[k] (k < Refs.size()).
    std::vector<std::string> Literals;
    std::vector<std::int32_t> Refs;
    // Literals joined by slots, compiled once.
    TCompiledExpression Compiled;
};

class TScriptProgram {
public:
    static constexpr std::int32_t MaxVariables = 999;
    static constexpr std::int32_t MaxBlocks = 20;
    static constexpr std::int32_t MaxLoopDepth = 4;
    // Work one run may do before it is stopped: one unit per operation plus
    // the evaluation work of its expression (see TCompiledExpression), so
    // that any run ends within a few milliseconds whatever its statements.
    static constexpr long MaxRunWork = 250000;

    TScriptProgram();
    ~TScriptProgram();

    // Entry 0 is never used.
    std::vector<TScriptVariable> Vars;
    std::vector<TScriptOp> Ops;
    // Block n is Blocks[n - 1].
    std::vector<std::unique_ptr<TScriptTF>> Blocks;
    std::string Message;
    bool CompileOk = false;
    bool Compiled = false;
    // Empty after a complete run; says why a run was stopped.
    std::string RunMessage;
    // Named in the refusals the loader names too ("блок tf G скрипта «…»");
    // the script sets it.
    std::string ScriptName;
    // The refusal of the last compile when the loader names it too: a tf
    // block's transfer function ("Строка 3: блок tf G … не задаёт
    // передаточную функцию: …") or a name outside ASCII, which the tokens
    // would cut ("Строка 1: «Расход_1.SV» … не из латинских букв: …");
    // empty otherwise.
    std::string LoadRefusal;

    // Empties every table; both flags false and the messages empty.
    void Reset();
    void Compile(const std::vector<std::string>& lines);
    // One run of the operation list. False when the run was stopped by the
    // work budget.
    bool Execute();

    std::int32_t VariableCount() const { return static_cast<std::int32_t>(Vars.size()) - 1; }
    // Entry of a name (case of Latin letters ignored, first 30 bytes); 0 when absent.
    std::int32_t FindVariable(const std::string& name) const;

private:
    struct Block {
        std::uint8_t Kind; // 1 if, 2 for
        std::int32_t Position;
        std::int32_t Line;
    };
    struct Loop {
        std::string Var;
        double Step = 1.0;
        double End = 10.0;
    };

    std::int32_t ifEntry_ = 0;
    std::vector<Block> stack_;
    Loop loops_[MaxLoopDepth + 1];
    std::int32_t depth_ = 0;
    std::int32_t line_ = 0; // source line being compiled, from 1

    std::int32_t variable(const std::string& name);
    // " скрипта «name»" when the script has set its name.
    std::string ofScript() const;
    // Refuses a line holding a name or number with bytes outside ASCII.
    void refuseLostLetters(const std::string& line) const;
    void compileAssignment(const std::string& line);
    bool compileStep(const std::string& line);
    void compileIf(const std::string& condition);
    bool compileFor(const std::string& line);
    void compileEnd();
    void compileBlock(const std::string& name, const std::vector<std::string>& lines, std::size_t& i);
    void addExpression(const std::string& prepared, std::int32_t target);
    std::vector<long double> slots_;

    bool runExpression(const TScriptOp& op, std::string& text, long& work);
};

} // namespace mivo
