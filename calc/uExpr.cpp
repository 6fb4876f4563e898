/*
 * Binds a formula text to a processor's variables and evaluates it. Compile scans Source into a
 * text where each name that is no evaluator word becomes '$', and records that name's variable
 * index and order in slot order; a leading "Y =" picks the output variable. rebuildPieces then
 * splits the prepared text at its '$' marks and compiles it once with a slot per mark. Evaluate,
 * Peek and EvaluateSteadyState read the bound variables into those slots and evaluate the compiled
 * form. When a slot would merge with its neighbours, they substitute number texts instead. Gain
 * and Linearise build on Evaluate and EvaluateAtZero by changing one variable's read value.
 */
#include "calc/uExpr.h"

#include "calc/uEvaluator.h"
#include "calc/uScriptLang.h"
#include "core/mcComponent.h"
#include "core/mcCreate.h"
#include "core/mcProc.h"
#include "core/mcVar.h"
#include "core/uUtils.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

namespace mivo {

namespace {

// Step added to a variable's read value for the forward difference in Gain.
constexpr double kGainStep = 1e-4;

// Copy with only a-z raised; every other byte, including non-ASCII ones, is left as it is.
std::string upperAscii(const std::string& name)
{
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Words of the evaluator that are never variable names.
bool isReservedWord(const std::string& upper)
{
    static constexpr std::string_view words[] = {"SIN", "COS", "EXP", "ABS", "SQR", "SQRT",
                                                 "LN",  "LOG", "AND", "OR",  "NOT", "XOR"};
    for (std::string_view w : words)
        if (upper == w)
            return true;
    return false;
}

// Constants and functions of the evaluator that a variable of the same name hides.
bool isEvaluatorConstant(const std::string& upper)
{
    return upper == "PI" || upper == "E";
}

bool isEvaluatorFunction(const std::string& upper)
{
    return upper == "LIMIT" || upper == "FACT";
}

bool isLetter(char c)
{
    // Underscore counts as a letter, so it can start a name; digits only extend a token that has
    // already started (see Compile).
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_';
}

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// True for the text of an output assignment so far: exactly one '$' and nothing but spaces, e.g.
// "$ " from "Y "; "$$" or "2*$" give false.
bool isBlankOnlyDollar(const std::string& text)
{
    std::size_t dollars = 0;
    for (char c : text) {
        if (c == '$')
            ++dollars;
        else if (c != ' ')
            return false;
    }
    return dollars == 1;
}

// A plain counter shared by all instances, bumped by every Compile and Assign of any TExpression.
std::uint64_t g_generation = 0;

} // namespace

std::uint64_t TExpression::Generation()
{
    return g_generation;
}

TExpression::TExpression(TProc* processor) : Processor(processor)
{
    // -1 marks a '$' with no bound variable; entry 0 stays unused because the '$' are counted from
    // 1.
    VarIndex.fill(-1);
    VarOrder.fill(-1);
}

TExpression::~TExpression()
{
    // Processor is not owned, so nothing is freed here.
    Processor = nullptr;
}

void TExpression::Assign(const TExpression& source)
{
    // Self-assignment returns at once, without bumping the generation.
    if (&source == this)
        return;
    ++g_generation;
    // LastOk and buffer_ are not copied either; this object keeps its own until its next
    // evaluation.
    Processor = source.Processor;
    Source = source.Source;
    Prepared = source.Prepared;
    compiled_ = source.compiled_;
    slots_ = source.slots_;
    lastValues_ = source.lastValues_;
    VarIndex = source.VarIndex;
    VarOrder = source.VarOrder;
    VarCount = source.VarCount;
    OutIndex = source.OutIndex;
    OutOrder = source.OutOrder;
    Valid = source.Valid;
    SharedNames = source.SharedNames;
    pieces_ = source.pieces_;
}

void TExpression::Compile(std::string& message)
{
    // Bumped even for an empty Source, which returns early and keeps the previous bindings,
    // Prepared and Valid.
    ++g_generation;
    Nonlinear = false;
    if (Source.empty()) {
        message = "Нет выражения";
        return;
    }

    // A digit starts a Number and a letter starts a Name. Once a token has started, digits and
    // letters both extend it, so "PV1" is one name and "9O" is one number text that the evaluator
    // then rejects.
    enum class Token { None, Name, Number };
    Token kind = Token::None;
    bool decimalSeen = false;
    std::string token;
    std::string text;
    std::string missing;
    // Number of '$' written so far; index[k] and order[k] belong to the k-th one, counted from 1.
    std::int32_t count = 0;
    // Set by the first qualifying "="; any later "=" is copied as part of a comparison.
    bool assigned = false;
    std::array<std::int32_t, MaxVars + 1> index;
    std::array<std::int32_t, MaxVars + 1> order;
    index.fill(-1);
    order.fill(-1);
    std::int32_t outIndex = -1;
    std::int32_t outOrder = 0;

    const std::size_t n = Source.size();
    SharedNames.clear();

    // PI, E, LIMIT and FACT are the evaluator's only where no variable has
    // that name; LIMIT and FACT followed by "(" are always its functions.
    auto isEvaluatorWord = [&](const std::string& name, std::size_t end) {
        const std::string upper = upperAscii(name);
        const bool reserved = isReservedWord(upper);
        const bool constant = isEvaluatorConstant(upper);
        const bool function = isEvaluatorFunction(upper);
        if (!reserved && !constant && !function)
            return false;
        bool called = false;
        if (function) {
            std::size_t q = end;
            while (q < n && Source[q] == ' ')
                ++q;
            called = q < n && Source[q] == '(';
        }
        const bool variable = Processor && Processor->IndexOfVarByName(name) >= 0;
        const bool evaluator = reserved || called || !variable;
        // Each colliding variable name is recorded once, compared upper-cased, with true when the
        // variable won. A reserved word that a variable also has as its name is recorded with
        // false.
        if (variable && std::none_of(SharedNames.begin(), SharedNames.end(),
                                     [&](const auto& s) { return upperAscii(s.first) == upper; }))
            SharedNames.emplace_back(name, !evaluator);
        return evaluator;
    };

    // end: the position in Source just after the token.
    auto flush = [&](std::size_t end) {
        // Number texts are copied as scanned, with their separator already replaced.
        if (kind == Token::Number) {
            text += token;
        } else if (kind == Token::Name) {
            if (isEvaluatorWord(token, end)) {
                text += token;
            } else {
                text += '$';
                ++count;
                std::int32_t i = -1;
                // Without a Processor no name can be bound, so every name is reported missing.
                if (count <= MaxVars && Processor) {
                    i = Processor->IndexOfVarByName(token);
                    index[count] = i;
                    order[count] = Processor->OrderOfVarByName(token);
                }
                // Names beyond the last slot cannot be bound.
                if (i < 0)
                    missing += token + ", ";
            }
        }
        // Reset after each flush so the next character starts a fresh token.
        token.clear();
        kind = Token::None;
        decimalSeen = false;
    };

    for (std::size_t p = 0; p < n; ++p) {
        const char c = Source[p];
        switch (c) {
        case ' ': case '(': case ')': case '*': case '+': case '-':
            // These characters end the current token and are copied; those in the next case also
            // mark the text Nonlinear.
            flush(p);
            text += c;
            break;
        case '!': case '&': case '/': case ';': case '<': case '>': case '^': case '|':
            flush(p);
            text += c;
            Nonlinear = true;
            break;
        case ',': case '.':
            // Only the first separator inside a number is kept, written as runtime().decimalSep. A
            // second separator, or one outside a number, is dropped, so "1.2.3" reads as 1.23 and
            // "A.B" as the name "AB".
            if (kind == Token::Number && !decimalSeen) {
                token += runtime().decimalSep;
                decimalSeen = true;
            }
            break;
        case '=': {
            flush(p);
            const char prev = p > 0 ? Source[p - 1] : '\0';
            const char next = p + 1 < n ? Source[p + 1] : '\0';
            // An "=" next to <, >, ! or another "=" belongs to a comparison such as "<=" or "==",
            // and is never an assignment.
            const bool inOperator = prev == '<' || prev == '>' || prev == '!' || prev == '=' || next == '=';
            if (!assigned && !inOperator && count == 1 && isBlankOnlyDollar(text)) {
                // "Y = ...": Y is the output, the rest is the expression.
                assigned = true;
                // The output takes the first binding. The tables are then cleared so the
                // expression's own names restart at slot 1. An unknown output name is already in
                // missing and makes the compilation invalid.
                outIndex = index[1];
                outOrder = order[1];
                index.fill(-1);
                order.fill(-1);
                text.clear();
                count = 0;
            } else {
                text += c;
                Nonlinear = true;
            }
            break;
        }
        default:
            // Neither branch flushes, so a dropped byte such as '#' between two letters joins them
            // into one name.
            if (isDigit(c)) {
                if (kind == Token::None) {
                    kind = Token::Number;
                    decimalSeen = false;
                }
                token += c;
            } else if (isLetter(c)) {
                if (kind == Token::None)
                    kind = Token::Name;
                token += c;
            }
            // Anything else is dropped.
            break;
        }
    }
    // Flushes the last token; end n means nothing follows, so a trailing LIMIT or FACT counts as
    // not called.
    flush(n);

    Prepared = PrepareExpression(text);
    // count only exceeds MaxVars when names past it were reported missing, which makes the
    // compilation invalid.
    VarCount = count < MaxVars ? count : MaxVars;
    VarIndex = index;
    VarOrder = order;
    OutIndex = outIndex;
    OutOrder = outOrder;
    // Rebuilt even when names are missing, so Prepared and the compiled form always match.
    rebuildPieces();
    if (missing.empty()) {
        message = "OK!";
        Valid = true;
    } else {
        message = "Не найдены переменные: " + missing;
        Valid = false;
    }
}

void TExpression::Recompile()
{
    std::string message;
    Compile(message);
}

std::string TExpression::Fault() const
{
    // Without stand-alone slots the compiled form cannot judge the text, so no fault is given.
    if (!compiled_.SlotsStandAlone())
        return {};
    if (compiled_.FailsAlways()) {
        // Rejoined exactly as rebuildPieces compiled it, so the message quotes the text with slot
        // marks where the variables stand.
        std::string joined = pieces_.front();
        for (std::size_t k = 1; k < pieces_.size(); ++k)
            joined += TCompiledExpression::SlotMark + pieces_[k];
        return EvaluationFault(joined);
    }
    long double value = 0;
    // Only a text without variables has a fixed value to test; e.g. a constant text that evaluates
    // to infinity is reported as giving no number.
    if (compiled_.SlotCount() == 0 && compiled_.Evaluate(value) && !std::isfinite(value))
        return "значение выражения не число";
    return {};
}

std::string TExpression::Check()
{
    std::string message;
    Compile(message);
    if (message != "OK!")
        return message;
    if (const std::string why = Fault(); !why.empty())
        return "Выражение не вычисляется: " + why;
    // Peek evaluates at the present corrected values without writing the output or Substituted.
    const double value = Peek();
    if (LastOk && std::isfinite(value))
        return "OK!";
    // The values it was given, each variable once.
    std::string values;
    std::vector<std::int32_t> named;
    for (std::int32_t k = 1; k <= VarCount; ++k) {
        const std::int32_t i = VarIndex[k];
        // Unbound slots and repeats are skipped, so a variable written twice is listed once.
        if (i < 0 || i >= Processor->GetVarCount() || std::find(named.begin(), named.end(), i) != named.end())
            continue;
        named.push_back(i);
        const TVar& var = *Processor->Vars[i];
        values += (values.empty() ? "" : ", ") + var.Name + " = " + FloatToText(valueOf(var, Source_::Corr));
    }
    if (values.empty())
        return "Выражение не даёт числа";
    return "При текущих значениях переменных (" + values + ") выражение не даёт числа";
}

void TExpression::rebuildPieces()
{
    pieces_.clear();
    std::string piece;
    for (char c : Prepared) {
        if (c == '$') {
            pieces_.push_back(piece);
            piece.clear();
        } else {
            // Decimal commas become points, so the compiled text reads numbers the same whatever
            // runtime().decimalSep wrote.
            piece += c == ',' ? '.' : c;
        }
    }
    // pieces_ always holds one more element than there are '$', and at least one, so
    // pieces_.size() - 1 never wraps.
    pieces_.push_back(piece);
    std::string joined = pieces_.front();
    for (std::size_t k = 1; k < pieces_.size(); ++k) {
        joined += TCompiledExpression::SlotMark;
        joined += pieces_[k];
    }
    // Compiled with slots, each SlotMark standing for the bound variable of the same position.
    compiled_.Compile(joined);
    slots_.assign(pieces_.size() - 1, 0.0L);
    // Values from before no longer match the new pieces.
    lastValues_.clear();
}

double TExpression::valueOf(const TVar& var, Source_ from) const
{
    if (ModelInputs)
        return from == Source_::Corr ? var.ModelInput() : var.SteadyInput();
    return from == Source_::Corr ? var.corrvalue : var.ssvalue;
}

// False when a bound variable is gone or holds no finite value.
bool TExpression::readSlots(Source_ from)
{
    for (std::size_t k = 0; k < slots_.size(); ++k) {
        // Slots past MaxVars have no binding and fail the read.
        const std::int32_t i = k + 1 <= static_cast<std::size_t>(MaxVars) ? VarIndex[k + 1] : -1;
        if (i < 0 || i >= Processor->GetVarCount())
            return false;
        const TVar& var = *Processor->Vars[i];
        const double v = valueOf(var, from);
        if (!std::isfinite(v))
            return false;
        // A value that IsZero accepts enters as exactly 0, just as substitute writes "0" for it,
        // so both paths see the same number.
        slots_[k] = IsZero(v) ? 0.0L : static_cast<long double>(v);
    }
    return true;
}

std::string TExpression::Substituted() const
{
    // Holds only after an Evaluate that read every value; with no '$', this is Prepared's text as
    // one piece.
    if (lastValues_.size() + 1 != pieces_.size())
        return {};
    std::string out;
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
        out += pieces_[k];
        if (k == lastValues_.size())
            break;
        out += IsZero(lastValues_[k]) ? std::string("0") : ExactNumberText(lastValues_[k]);
    }
    return out;
}

// Leaves out empty when a bound variable is gone or holds no finite value.
void TExpression::substitute(std::string& out, Source_ from) const
{
    out.clear();
    const std::size_t marks = pieces_.size() - 1;
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
        out += pieces_[k];
        if (k == marks)
            break;
        const std::int32_t i = k + 1 <= static_cast<std::size_t>(MaxVars) ? VarIndex[k + 1] : -1;
        // A missing binding or a non-finite value empties out, which run turns into NaN with
        // LastOk false.
        if (i < 0 || i >= Processor->GetVarCount()) {
            out.clear();
            return;
        }
        const TVar& var = *Processor->Vars[i];
        const double v = valueOf(var, from);
        if (!std::isfinite(v)) {
            out.clear();
            return;
        }
        if (IsZero(v))
            out += '0';
        else
            out += ExactNumberText(v);
    }
}

double TExpression::finish(bool ok, long double value, bool writeOut)
{
    LastOk = ok;
    const double result = static_cast<double>(value);
    // The output is written only after a successful evaluation that may write, and only when its
    // index lies within the processor's variables.
    if (LastOk && writeOut && OutIndex >= 0 && OutIndex < Processor->GetVarCount())
        Processor->Vars[OutIndex]->calcvalue = result;
    return result;
}

double TExpression::run(const std::string& text, bool writeOut)
{
    // An empty text comes from substitute finding a missing or non-finite value.
    if (text.empty()) {
        LastOk = false;
        return std::numeric_limits<double>::quiet_NaN();
    }
    long double value = 0;
    const bool ok = EvaluateExpression(text, value);
    return finish(ok, value, writeOut);
}

double TExpression::runCompiled(Source_ from, bool writeOut)
{
    // Compiled slots are used only when no slot would merge with its neighbouring characters.
    // Otherwise each value is written into the text as a number and the whole text is evaluated
    // anew.
    if (!compiled_.SlotsStandAlone()) {
        // A number would join the text around it: evaluated as text.
        substitute(buffer_, from);
        return run(buffer_, writeOut);
    }
    if (!readSlots(from)) {
        LastOk = false;
        return std::numeric_limits<double>::quiet_NaN();
    }
    long double value = 0;
    const bool ok = compiled_.Evaluate(value, slots_.data());
    return finish(ok, value, writeOut);
}

double TExpression::Evaluate()
{
    if (!Valid || !Processor) {
        LastOk = false;
        return 0.0;
    }
    // Filled before evaluating so Substituted can rebuild the text. It is cleared at the first
    // missing or non-finite value, which makes Substituted return empty.
    lastValues_.clear();
    for (std::size_t k = 0; k < slots_.size(); ++k) {
        const std::int32_t i = k + 1 <= static_cast<std::size_t>(MaxVars) ? VarIndex[k + 1] : -1;
        const double v = i >= 0 && i < Processor->GetVarCount() ? valueOf(*Processor->Vars[i], Source_::Corr)
                                                               : std::numeric_limits<double>::quiet_NaN();
        if (!std::isfinite(v)) {
            lastValues_.clear();
            break;
        }
        lastValues_.push_back(v);
    }
    return runCompiled(Source_::Corr, true);
}

double TExpression::Peek()
{
    if (!Valid || !Processor) {
        LastOk = false;
        return 0.0;
    }
    return runCompiled(Source_::Corr, false);
}

double TExpression::EvaluateSteadyState()
{
    if (!Valid || !Processor) {
        LastOk = false;
        return 0.0;
    }
    return runCompiled(Source_::Steady, true);
}

double TExpression::EvaluateAtZero()
{
    // No Processor is needed here, since no variable is read and nothing is written.
    if (!Valid) {
        LastOk = false;
        return 0.0;
    }
    if (compiled_.SlotsStandAlone()) {
        // Every slot is 0, the same as the '0' put in place of each '$' in the text branch below.
        std::fill(slots_.begin(), slots_.end(), 0.0L);
        long double value = 0;
        const bool ok = compiled_.Evaluate(value, slots_.data());
        return finish(ok, value, false);
    }
    buffer_.clear();
    for (std::size_t k = 0; k < pieces_.size(); ++k) {
        if (k > 0)
            buffer_ += '0';
        buffer_ += pieces_[k];
    }
    return run(buffer_, false);
}

double TExpression::Gain(std::int32_t varIndex)
{
    if (!Valid || !Processor)
        return 0.0;
    if (varIndex == -1) {
        if (VarCount <= 0)
            return 0.0;
        varIndex = VarIndex[1];
    }
    if (varIndex < 0 || varIndex >= Processor->GetVarCount())
        return 0.0;
    TVar& var = *Processor->Vars[varIndex];
    // The slope at the value the evaluation reads: a model cell reads an
    // input that is off at its held reading.
    double& read = ModelInputs && var.ActMode == cmInactive ? var.HeldValue : var.corrvalue;
    // f0 is taken at the unchanged value; every '$' bound to this variable sees the step together.
    const double f0 = Evaluate();
    const double x = read;
    const double x1 = x + kGainStep;
    read = x1;
    const double f1 = Evaluate();
    // Restored so the variable holds its own value again.
    read = x;
    // Equals (f1 - f0) divided by the actual difference between x1 and x. E.g. for 3*A at A = 2,
    // f0 = 6 and f1 = 6.0003, giving a gain of 3. A variable not bound in the text gives 0.
    return (f0 - f1) / (x - x1);
}

void TExpression::Linearise(std::int32_t& count, std::vector<std::int32_t>& indices, std::vector<double>& gains,
                            double& constant)
{
    // The constant is the value with every variable at 0, while the gains are taken at the present
    // values. So for a linear text, constant plus the sum of gain times value equals Evaluate.
    constant = EvaluateAtZero();
    count = VarCount;
    indices.assign(static_cast<std::size_t>(count), -1);
    gains.assign(static_cast<std::size_t>(count), 0.0);
    for (std::int32_t k = 1; k <= count; ++k) {
        // One entry per '$', in slot order.
        indices[k - 1] = VarIndex[k];
        gains[k - 1] = Gain(VarIndex[k]);
    }
}

} // namespace mivo
