/*
 * Turns a line-based script into a flat list of TScriptOp and runs that list. Compile sends each
 * line to a handler. "if", "for" and "end" lines become assignments to "_if" plus Jump ops, and
 * "tf" reads a transfer-function block. Other lines become Step ops when they call a block by
 * name, or Expression ops otherwise. Variables live in Vars from index 1 on and appear inside
 * expressions as "$" plus a three-digit index. stack_ and loops_ pair each open if or for with its
 * end. Execute walks the ops under a work budget, taking a Jump when "_if" is zero.
 */
#include "calc/uScriptLang.h"

#include "calc/uEvaluator.h"
#include "core/mcError.h"
#include "core/uUtils.h"

#include <algorithm>
#include <charconv>
#include <cmath>

namespace mivo {

namespace {

// Work units of one transfer-function step and of compiling a statement
// whose text must be evaluated as text.
constexpr long kStepUnits = 8;
constexpr long kCompileUnits = 200;

// A source the compiler refuses; the message names the line.
class EScriptCompile : public EMivoError {
public:
    using EMivoError::EMivoError;
};

// A refusal the loader names too: a tf block whose transfer function cannot
// run as written, a name that would lose letters.
class ERefusedAtLoad : public EScriptCompile {
public:
    using EScriptCompile::EScriptCompile;
};

// Matched case-insensitively by isReserved; these stay as literal words in the expression instead
// of becoming variables.
constexpr const char* kReserved[] = {"SIN", "COS", "EXP", "SQR", "SQRT", "ABS",
                                     "LN",  "LOG", "AND", "OR",  "NOT",  "XOR"};

bool isReserved(const std::string& name)
{
    // Only ASCII letters are upper-cased, so "Sqrt" matches while a name with other letters can
    // never equal a reserved word.
    std::string upper = name;
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    for (const char* w : kReserved)
        if (upper == w)
            return true;
    return false;
}

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }

// A byte of a name or number as written: what the tokens keep, and every
// byte outside ASCII, which they drop.
bool inWord(char c) { return static_cast<unsigned char>(c) >= 0x80 || isLetter(c) || IsDigit(c) || c == '.' || c == ','; }

bool isOperatorChar(char c)
{
    switch (c) {
    case ' ':
    case '!':
    case '&':
    case '(':
    case ')':
    case '*':
    case '+':
    case '-':
    case '/':
    case ';':
    case '<':
    case '>':
    case '^':
    case '|':
        return true;
    default:
        return false;
    }
}

// Counts UTF-8 characters by skipping continuation bytes (10xxxxxx): "ая" is four bytes but two
// characters.
std::size_t charCount(const std::string& s)
{
    std::size_t n = 0;
    for (unsigned char c : s)
        if ((c & 0xC0) != 0x80)
            ++n;
    return n;
}

bool startsWith(const std::string& s, const char* prefix) { return s.rfind(prefix, 0) == 0; }

// Pieces of a text cut at any of the separators, empty pieces dropped.
std::vector<std::string> pieces(const std::string& text, const std::string& separators)
{
    std::vector<std::string> out;
    std::string piece;
    for (char c : text) {
        if (separators.find(c) != std::string::npos) {
            if (!piece.empty())
                out.push_back(piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        out.push_back(piece);
    return out;
}

std::string lineText(std::int32_t line) { return "Строка " + IntToText(line) + ": "; }

// A number of a "for" line or a "tf" block by the strict rule: a text that is
// none refuses the source rather than run as some other number ("1O" as 1,
// "abc" as 0). place names the line and the text for the message.
double scriptNumber(const std::string& text, const std::string& place)
{
    double x = 0.0;
    if (!TryNumberText(text, x))
        throw EScriptCompile(place + " не число");
    return x;
}

// The value of a "tf" line: a ";" ends it, and a "//" starts a remark.
std::string blockValue(const std::string& text)
{
    // std::min picks whichever of ';' and "//" comes first. With neither present both finds are
    // npos and the whole text is kept. For example, "[1 2] ; x" becomes "[1 2]" once the trailing
    // blanks are trimmed.
    std::string value = text.substr(0, std::min(text.find(';'), text.find("//")));
    while (!value.empty() && value.back() == ' ')
        value.pop_back();
    return value;
}

bool isNumberChar(char c) { return IsDigit(c) || c == '.' || c == ',' || c == '-' || c == '+'; }

// A coefficient list of a "tf" block: one character on either side that is
// no part of a number ("[1 2]"), between them at least one number, the
// numbers apart at the separators the block reads.
bool isCoefficientList(const std::string& value)
{
    // "[1 2]" passes: its ends are brackets and its inner pieces are "1" and "2". "[]" has no
    // numbers and "1 2]" starts with a digit, so both fail.
    if (value.size() < 2 || isNumberChar(value.front()) || isNumberChar(value.back()))
        return false;
    const std::vector<std::string> numbers = pieces(value.substr(1, value.size() - 2), "\t *+/");
    double x = 0.0;
    for (const std::string& n : numbers)
        if (!TryNumberText(n, x))
            return false;
    return !numbers.empty();
}

// A negative precision asks to_chars for the shortest fixed digits that read back to the same
// double. A given precision writes that many decimals, then trims trailing zeros and a bare point,
// so 0.5 at precision 1074 comes back as "0.5".
std::string digitsOf(double magnitude, int precision)
{
    char buf[1600];
    const auto res = precision < 0 ? std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed)
                                   : std::to_chars(buf, buf + sizeof buf, magnitude, std::chars_format::fixed,
                                                   precision);
    std::string s(buf, res.ptr);
    if (precision > 0 && s.find('.') != std::string::npos) {
        while (s.back() == '0')
            s.pop_back();
        if (s.back() == '.')
            s.pop_back();
    }
    return s;
}

} // namespace

// Pads to the three digits that "$NNN" references use: 7 gives "007".
std::string IndexText(std::int32_t n)
{
    std::string s = IntToText(n);
    while (s.size() < 3)
        s.insert(s.begin(), '0');
    return s;
}

// Reads exactly three digits at pos: "$012" read at 1 gives 12, while a short text or a non-digit
// gives -1.
std::int32_t IndexFromText(const std::string& text, std::size_t pos)
{
    if (pos + 3 > text.size())
        return -1;
    std::int32_t n = 0;
    for (std::size_t i = pos; i < pos + 3; ++i) {
        if (!IsDigit(text[i]))
            return -1;
        n = n * 10 + (text[i] - '0');
    }
    return n;
}

std::string ExactNumberText(double x)
{
    // Non-finite values give an empty text, which runExpression treats as a failed statement.
    if (!std::isfinite(x))
        return {};
    if (x == 0.0)
        return "0";
    const double m = std::fabs(x);
    // The shortest digits, unless the evaluator's reading of them lands on
    // another double; then every digit of the binary value.
    std::string s = digitsOf(m, -1);
    long double back = 0;
    if (!ParseNumberLiteral(s, back) || static_cast<double>(back) != m)
        s = digitsOf(m, 1074);
    // A negative value is wrapped as "(-2.5)" so it can follow any operator in spliced text, as in
    // "x-(-2.5)".
    return x < 0 ? "(-" + s + ")" : s;
}

TScriptProgram::TScriptProgram() { Reset(); }

TScriptProgram::~TScriptProgram() = default;

void TScriptProgram::Reset()
{
    // Slot 0 is a placeholder: FindVariable returns 0 for an unknown name and Target 0 means no
    // store, so real variables start at index 1.
    Vars.assign(1, TScriptVariable{});
    Ops.clear();
    Blocks.clear();
    Message.clear();
    RunMessage.clear();
    LoadRefusal.clear();
    CompileOk = false;
    Compiled = false;
    ifEntry_ = 0;
    stack_.clear();
    for (auto& l : loops_)
        l = Loop{};
    depth_ = 0;
    line_ = 0;
}

std::int32_t TScriptProgram::FindVariable(const std::string& name) const
{
    // The key is cut to ShortStrMax, as stored names are, then compared ASCII case-insensitively,
    // so "X" and "x" are one variable.
    const std::string key = asciiLower(CutUtf8(name, ShortStrMax));
    for (std::size_t i = 1; i < Vars.size(); ++i)
        if (asciiLower(Vars[i].Name) == key)
            return static_cast<std::int32_t>(i);
    return 0;
}

std::int32_t TScriptProgram::variable(const std::string& name)
{
    if (const std::int32_t n = FindVariable(name))
        return n;
    if (VariableCount() >= MaxVariables)
        throw EScriptCompile(lineText(line_) + "больше " + IntToText(MaxVariables) + " переменных");
    TScriptVariable v;
    v.Name = CutUtf8(name, ShortStrMax);
    Vars.push_back(v);
    const std::int32_t n = VariableCount();
    // Whatever its case, the variable named "_if" is the one Jump ops test; until it exists
    // ifEntry_ stays 0.
    if (asciiLower(v.Name) == "_if")
        ifEntry_ = n;
    return n;
}

void TScriptProgram::addExpression(const std::string& prepared, std::int32_t target)
{
    TScriptOp op;
    op.Kind = TScriptOpKind::Expression;
    op.Text = prepared;
    op.Target = target;
    std::string literal;
    // Splits the text at each "$NNN" with NNN above 0: "$001+2*$002" gives literals "", "+2*", ""
    // and refs 1, 2. The literals joined by SlotMark compile once. i += 3 plus the loop's ++i
    // steps past the digits.
    for (std::size_t i = 0; i < prepared.size(); ++i) {
        const std::int32_t ref = prepared[i] == '$' ? IndexFromText(prepared, i + 1) : -1;
        if (ref > 0) {
            op.Literals.push_back(literal);
            op.Refs.push_back(ref);
            literal.clear();
            i += 3;
        } else {
            literal += prepared[i];
        }
    }
    op.Literals.push_back(literal);
    std::string joined = op.Literals.front();
    for (std::size_t k = 1; k < op.Literals.size(); ++k) {
        joined += TCompiledExpression::SlotMark;
        joined += op.Literals[k];
    }
    op.Compiled.Compile(joined);
    Ops.push_back(std::move(op));
}

bool TScriptProgram::compileStep(const std::string& line)
{
    if (Blocks.empty())
        return false;
    // A call line "y=blk(x)" splits into target, block name and input. Every block whose name
    // matches exactly, case included, adds a Step op carrying its 1-based block number. With no
    // match the function returns false and the line is compiled as an expression.
    const std::vector<std::string> p = pieces(line, "=()");
    if (p.size() < 3)
        return false;
    bool found = false;
    for (std::size_t b = 0; b < Blocks.size(); ++b) {
        if (Blocks[b]->Name != p[1])
            continue;
        found = true;
        TScriptOp op;
        op.Kind = TScriptOpKind::Step;
        op.Target = variable(p[0]);
        op.Input = variable(p[2]);
        op.Block = static_cast<std::int32_t>(b) + 1;
        op.Text = "T" + IndexText(op.Block) + "$" + IndexText(op.Input);
        Ops.push_back(std::move(op));
    }
    return found;
}

std::string TScriptProgram::ofScript() const
{
    return ScriptName.empty() ? std::string() : " скрипта «" + ScriptName + "»";
}

void TScriptProgram::refuseLostLetters(const std::string& line) const
{
    // The tokens keep Latin letters, digits, "_" and "." alone: "Расход_1.SV"
    // would write a local "_1.SV", "Расход" would vanish.
    for (std::size_t i = 0; i < line.size();) {
        if (!inWord(line[i])) {
            ++i;
            continue;
        }
        const std::size_t start = i;
        std::string kept;
        bool lost = false;
        for (; i < line.size() && inWord(line[i]); ++i) {
            if (static_cast<unsigned char>(line[i]) >= 0x80)
                lost = true;
            else
                kept += line[i];
        }
        if (!lost)
            continue;
        throw ERefusedAtLoad(lineText(line_) + "«" + line.substr(start, i - start) + "»" + ofScript() +
                             " не из латинских букв: скрипт " +
                             (kept.empty() ? std::string("пропустил бы его") : "прочёл бы «" + kept + "»") +
                             "; имена пишутся латинскими буквами, цифрами и «_»");
    }
}

void TScriptProgram::compileAssignment(const std::string& line)
{
    if (compileStep(line))
        return;
    refuseLostLetters(line);

    // A one-pass tokeniser: letters start names, digits start numbers, and '.' or ',' continue
    // either. Operator characters end a token and pass through, and the first '=' names the target
    // and restarts the expression. Example: "y=2,5*x" gives target y and "2.5*$002" when x holds
    // index 2.
    enum class Token { None, Name, Number };
    Token kind = Token::None;
    std::string token;
    bool separatorSeen = false;
    std::string expr;
    bool equalSeen = false;
    std::int32_t target = 0;

    // The reference text of a finished token; a name enters the table.
    auto tokenText = [&]() -> std::string {
        if (kind == Token::Number || isReserved(token))
            return token;
        return "$" + IndexText(variable(token));
    };
    auto endToken = [&] {
        if (kind != Token::None)
            expr += tokenText();
        kind = Token::None;
        token.clear();
        separatorSeen = false;
    };

    for (char c : line) {
        if (isLetter(c)) {
            if (kind == Token::None)
                kind = Token::Name;
            token += c;
        } else if (IsDigit(c)) {
            if (kind == Token::None)
                kind = Token::Number;
            token += c;
        } else if (c == '.' || c == ',') {
            // Only a number's first separator is kept, written as '.', so "1.2.3" reads 1.23; a
            // separator outside any token is dropped.
            if (kind == Token::Number) {
                if (!separatorSeen)
                    token += '.';
                separatorSeen = true;
            } else if (kind == Token::Name) {
                token += '.';
            }
        } else if (isOperatorChar(c)) {
            endToken();
            expr += c;
        } else if (c == '=') {
            // A second '=' ends the current token and stays in the expression text.
            if (equalSeen) {
                endToken();
                expr += '=';
            } else {
                equalSeen = true;
                // Everything before the first '=' is discarded from the expression. The target is
                // set only when a non-reserved name ends right at the '='; otherwise it stays 0
                // and nothing is stored.
                if (kind == Token::Name && !isReserved(token))
                    target = variable(token);
                kind = Token::None;
                token.clear();
                separatorSeen = false;
                expr.clear();
            }
        }
        // Any other character is dropped.
    }
    endToken();
    // A leading parenthesis gets a "1*" prefix: "(a+b)" becomes "1*(a+b)".
    if (!expr.empty() && expr.front() == '(')
        expr.insert(0, "1*");
    // A line with no '=' stores its value in "_result".
    if (!equalSeen)
        target = variable("_result");
    addExpression(PrepareExpression(expr), target);
}

void TScriptProgram::compileIf(const std::string& condition)
{
    // The condition is stored in "_if", then a Jump is added whose Target stays 0 until the
    // matching end patches it. stack_ records that jump's index with kind 1.
    compileAssignment("_if=" + condition);
    TScriptOp jump;
    jump.Kind = TScriptOpKind::Jump;
    jump.Text = "@";
    Ops.push_back(jump);
    stack_.push_back({1, static_cast<std::int32_t>(Ops.size()) - 1, line_});
}

bool TScriptProgram::compileFor(const std::string& line)
{
    // Pieces are cut at ' ', '=' and ':'. "for i=1:3" gives for, i, 1, 3, meaning step 1 and end
    // 3. "for i=0:0.5:2" reads step 0.5 and end 2. Fewer than four pieces fall back to an
    // assignment.
    const std::vector<std::string> p = pieces(line, " =:");
    if (p.size() < 4)
        return false;
    if (depth_ >= MaxLoopDepth)
        throw EScriptCompile(lineText(line_) + "больше " + IntToText(MaxLoopDepth) + " вложенных циклов for");
    Loop loop;
    loop.Var = p[1];
    if (p.size() >= 5) {
        loop.Step = scriptNumber(p[3], lineText(line_) + "шаг цикла for \"" + p[3] + "\"");
        loop.End = scriptNumber(p[4], lineText(line_) + "конец цикла for \"" + p[4] + "\"");
    } else {
        loop.Step = 1.0;
        loop.End = scriptNumber(p[3], lineText(line_) + "конец цикла for \"" + p[3] + "\"");
    }
    // depth_ is raised before storing, so loops_ uses slots 1 to MaxLoopDepth.
    ++depth_;
    loops_[depth_] = loop;
    compileAssignment(p[1] + "=" + p[2]);
    // The saved position is the index of the first body op, where the closing Jump returns.
    stack_.push_back({2, static_cast<std::int32_t>(Ops.size()), line_});
    return true;
}

void TScriptProgram::compileEnd()
{
    // Every end first emits a no-op "_null=0" as a landing point; an end with nothing open
    // compiles only that.
    compileAssignment("_null=0");
    if (stack_.empty())
        return;
    const Block b = stack_.back();
    stack_.pop_back();
    if (b.Kind == 1) {
        // Pointing the if's Jump at this no-op makes a zero "_if" skip the body: pc becomes Target
        // - 1, and the loop's ++pc lands on the no-op.
        Ops[static_cast<std::size_t>(b.Position)].Target = static_cast<std::int32_t>(Ops.size()) - 1;
        return;
    }
    const Loop& loop = loops_[depth_];
    const std::string& v = loop.Var;
    // A descending loop ends once it has passed its end downwards.
    if (loop.Step < 0) {
        // Step and end go through ExactNumberText so the compiled text keeps their exact double
        // values.
        compileAssignment(v + "=" + v + "-" + ExactNumberText(-loop.Step));
        compileAssignment("_if=" + v + "<" + ExactNumberText(loop.End));
    } else {
        compileAssignment(v + "=" + v + "+" + ExactNumberText(loop.Step));
        compileAssignment("_if=" + v + ">" + ExactNumberText(loop.End));
    }
    TScriptOp jump;
    jump.Kind = TScriptOpKind::Jump;
    jump.Text = "@";
    // The Jump returns to the body while "_if" is 0, so the body always runs at least once. "for
    // i=1:3" runs it with i at 1, 2 and 3. Then i becomes 4, 4>3 sets "_if" to 1, and execution
    // falls through.
    jump.Target = b.Position;
    Ops.push_back(jump);
    --depth_;
}

void TScriptProgram::compileBlock(const std::string& name, const std::vector<std::string>& lines, std::size_t& i)
{
    if (static_cast<std::int32_t>(Blocks.size()) >= MaxBlocks)
        throw EScriptCompile(lineText(line_) + "больше " + IntToText(MaxBlocks) + " блоков tf");
    auto block = std::make_unique<TScriptTF>();
    block->Name = name;
    const std::int32_t first = line_;
    bool closed = false;
    // Consumes lines through the shared index i, so Compile resumes after the block's end line;
    // running out of lines leaves closed false.
    while (!closed && i + 1 < lines.size()) {
        ++i;
        line_ = static_cast<std::int32_t>(i) + 1;
        const std::string written = CollapseBlanks(lines[i]);
        const std::string l = asciiLower(written);
        if (startsWith(l, "end")) {
            closed = true;
            break;
        }
        const std::size_t eq = l.find('=');
        const std::string key = l.substr(0, eq);
        // Keys and values are lower-cased, and a line without '=' gets an empty value. Keys other
        // than the four read below are ignored.
        const std::string value = eq == std::string::npos ? std::string() : blockValue(l.substr(eq + 1));
        const std::string inner = value.size() >= 2 ? value.substr(1, value.size() - 2) : std::string();
        // Messages quote the value as written, before the lower-casing.
        const std::string asWritten = eq == std::string::npos ? std::string() : blockValue(written.substr(eq + 1));
        const std::string what =
            lineText(line_) + "значение \"" + asWritten + "\" ключа \"" + key + "\" блока tf " + name;
        // num and denum keep only what lies inside their end characters, while k, y0 and initial
        // must be plain numbers.
        if ((key == "num" || key == "denum") && !isCoefficientList(value))
            throw EScriptCompile(what + " не список чисел");
        if (key == "num")
            block->NumText = inner;
        else if (key == "denum")
            block->DenText = inner;
        else if (key == "k")
            block->K = scriptNumber(value, what);
        else if (key == "y0" || key == "initial")
            block->Y0 = scriptNumber(value, what);
    }
    if (!closed)
        throw EScriptCompile(lineText(first) + "блок tf " + name + " не закрыт строкой end");
    // Init judges the coefficients as a whole, and its Refusal text becomes part of a load
    // refusal.
    if (!block->Init())
        throw ERefusedAtLoad(lineText(first) + "блок tf " + name + ofScript() + " не задаёт передаточную функцию: " +
                             block->Refusal);
    Blocks.push_back(std::move(block));
}

void TScriptProgram::Compile(const std::vector<std::string>& lines)
{
    // Reset runs first, so nothing of an earlier source survives either outcome.
    Reset();
    // Empty input leaves both CompileOk and Compiled false.
    if (lines.empty()) {
        Message = "Нет текста для проверки";
        return;
    }
    CompileOk = true;
    try {
        for (std::size_t i = 0; i < lines.size(); ++i) {
            line_ = static_cast<std::int32_t>(i) + 1;
            const std::string line = CollapseBlanks(lines[i]);
            // Lines of at most two characters, and lines starting with '/' or '%', are skipped.
            // Keywords match in lower case only, so "IF x" compiles as an assignment.
            if (charCount(line) <= 2 || line.front() == '/' || line.front() == '%')
                continue;
            if (startsWith(line, "if "))
                compileIf(line.substr(3));
            else if (startsWith(line, "for ")) {
                if (!compileFor(line))
                    compileAssignment(line);
            } else if (startsWith(line, "tf "))
                compileBlock(line.substr(3), lines, i);
            else if (startsWith(line, "end"))
                compileEnd();
            else
                compileAssignment(line);
        }
        if (!stack_.empty()) {
            const Block& b = stack_.back();
            throw EScriptCompile(lineText(b.Line) + "блок " + (b.Kind == 1 ? "if" : "for") +
                                 " не закрыт оператором end");
        }
    } catch (const EMivoError& e) {
        // Nothing of a refused source runs or binds.
        const std::string text = dynamic_cast<const EScriptCompile*>(&e) ? e.what() : lineText(line_) + e.what();
        Reset();
        Message = "Ошибка. " + text;
        if (dynamic_cast<const ERefusedAtLoad*>(&e))
            LoadRefusal = text;
        Compiled = true;
        return;
    }
    Message = "Проверено " + IntToText(static_cast<std::int32_t>(lines.size())) + " строк. Успешно!";
    Compiled = true;
}

bool TScriptProgram::runExpression(const TScriptOp& op, std::string& text, long& work)
{
    long double result = 0;
    bool ok = false;
    // When the slots stand alone, variable values go into the once-compiled expression as long
    // double slots. Otherwise they are spliced into the text as exact numbers, and that text is
    // compiled for this run.
    if (op.Compiled.SlotsStandAlone()) {
        slots_.resize(op.Refs.size());
        for (std::size_t k = 0; k < op.Refs.size(); ++k) {
            const double v = Vars[static_cast<std::size_t>(op.Refs[k])].Value;
            if (!std::isfinite(v))
                return false; // NaN or infinite operand
            // v == 0.0 also holds for -0.0, so a negative zero enters as plain zero.
            slots_[k] = v == 0.0 ? 0.0L : static_cast<long double>(v);
        }
        ok = op.Compiled.Evaluate(result, slots_.data(), &work);
    } else {
        // A number would join the text around it: evaluated as text.
        text.clear();
        for (std::size_t k = 0; k < op.Refs.size(); ++k) {
            text += op.Literals[k];
            const std::string number = ExactNumberText(Vars[static_cast<std::size_t>(op.Refs[k])].Value);
            if (number.empty())
                return false;
            text += number;
        }
        text += op.Literals.back();
        // A compilation costs about as much as a few hundred evaluated nodes.
        work -= kCompileUnits + static_cast<long>(text.size());
        TCompiledExpression compiled;
        compiled.Compile(text, false, &work);
        ok = work >= 0 && compiled.Evaluate(result, nullptr, &work);
    }
    // A failed or non-finite result leaves the target's Value and Assigned unchanged, and Target 0
    // stores nothing.
    if (!ok || work < 0)
        return false;
    const double value = static_cast<double>(result);
    if (!std::isfinite(value))
        return false;
    if (op.Target > 0) {
        TScriptVariable& t = Vars[static_cast<std::size_t>(op.Target)];
        t.Value = value;
        t.Assigned = true;
    }
    return true;
}

bool TScriptProgram::Execute()
{
    RunMessage.clear();
    // Only Assigned is cleared. Values stay from the previous run, so a statement that fails or is
    // skipped keeps the old value.
    for (auto& v : Vars)
        v.Assigned = false;
    if (!CompileOk || Ops.empty())
        return true;
    std::string text;
    std::int64_t executed = 0;
    // Every op costs one unit, a Step costs kStepUnits more, and an expression costs whatever its
    // evaluation or compilation charges. Running out stops the walk.
    long work = MaxRunWork;
    const auto count = static_cast<std::int64_t>(Ops.size());
    for (std::int64_t pc = 0; pc >= 0 && pc < count; ++pc) {
        if (--work < 0)
            break;
        ++executed;
        const TScriptOp& op = Ops[static_cast<std::size_t>(pc)];
        switch (op.Kind) {
        case TScriptOpKind::Jump:
            // Without an "_if" variable no jump is ever taken.
            if (ifEntry_ > 0 && Vars[static_cast<std::size_t>(ifEntry_)].Value == 0.0)
                pc = op.Target - 1;
            break;
        case TScriptOpKind::Step: {
            const double x = Vars[static_cast<std::size_t>(op.Input)].Value;
            // A non-finite input or output skips the step and leaves the target as it was.
            if (!std::isfinite(x))
                break;
            work -= kStepUnits;
            const double y = Blocks[static_cast<std::size_t>(op.Block) - 1]->Step(x);
            if (!std::isfinite(y))
                break;
            TScriptVariable& t = Vars[static_cast<std::size_t>(op.Target)];
            t.Value = y;
            t.Assigned = true;
            break;
        }
        case TScriptOpKind::Expression:
            runExpression(op, text, work);
            break;
        }
    }
    if (work < 0) {
        // The statement that ran out of work assigned nothing.
        RunMessage = "Выполнение остановлено: выполнено " + IntToText(static_cast<std::int32_t>(executed)) +
                     " операций без завершения";
        return false;
    }
    return true;
}

} // namespace mivo
