#include "calc/uEvaluator.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>

namespace mivo {

namespace {

// Recursion depth and count of sub-evaluations of one top-level call.
// Far above what any formula needs; a text beyond them fails instead of
// exhausting the stack or the time of a cycle.
constexpr int kMaxDepth = 1000;
constexpr long kMaxSteps = 200000;

constexpr long double kDivisionFailValue = 1e13L;

struct Run {
    int depth = 0;
    long steps = 0;
    bool aborted = false;
};

bool isBlank(char c)
{
    return static_cast<unsigned char>(c) <= 32;
}

std::string_view trim(std::string_view s)
{
    while (!s.empty() && isBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && isBlank(s.back()))
        s.remove_suffix(1);
    return s;
}

// Operator class, 1 binding loosest to 4; 0 for any other character.
int opClass(char c)
{
    switch (c) {
    case '+': case '-': case '|':
        return 1;
    case '*': case '/': case '%': case '&': case ';':
        return 2;
    case '<': case '>': case 'L': case 'R': case 'N': case 'P': case '^':
        return 3;
    case '!':
        return 4;
    default:
        return 0;
    }
}

// Comparison codes that are also letters of function names and PI.
bool isLetterCode(char c)
{
    return c == 'L' || c == 'R' || c == 'N' || c == 'P';
}

// True when PrepareExpression would return the text unchanged, so a
// sub-text can be evaluated in place instead of being rewritten again.
bool isPrepared(std::string_view s)
{
    const std::size_t n = s.size();
    for (std::size_t i = 0; i < n; ++i) {
        const char c = s[i];
        if ((c >= 'a' && c <= 'z') || c == '=')
            return false;
        const char next = i + 1 < n ? s[i + 1] : '\0';
        if (c == '<' && next == '>')
            return false;
        if (c == 'O' && next == 'R') // also XOR
            return false;
        if (c == 'A' && next == 'N' && i + 2 < n && s[i + 2] == 'D')
            return false;
    }
    return true;
}

void replaceAll(std::string& s, std::string_view from, std::string_view to)
{
    std::string out;
    std::size_t pos = 0;
    std::size_t hit = s.find(from);
    if (hit == std::string::npos)
        return;
    out.reserve(s.size());
    while (hit != std::string::npos) {
        out.append(s, pos, hit - pos);
        out.append(to);
        pos = hit + from.size();
        hit = s.find(from, pos);
    }
    out.append(s, pos, std::string::npos);
    s.swap(out);
}

// Position of the "(" matching the ")" at close, or -1.
std::ptrdiff_t matchLeft(std::string_view s, std::ptrdiff_t close)
{
    int depth = 1;
    for (std::ptrdiff_t j = close - 1; j >= 0; --j) {
        if (s[j] == ')') {
            ++depth;
        } else if (s[j] == '(') {
            if (--depth == 0)
                return j;
        }
    }
    return -1;
}

// The "(" at the start closes at the last character.
bool enclosedInBrackets(std::string_view s)
{
    if (s.size() < 2 || s.front() != '(' || s.back() != ')')
        return false;
    int depth = 1;
    for (std::size_t i = 1; i < s.size(); ++i) {
        if (s[i] == '(') {
            ++depth;
        } else if (s[i] == ')') {
            if (--depth == 0)
                return i == s.size() - 1;
        }
    }
    return false;
}

long double power(long double base, long double exponent)
{
    if (exponent == 0)
        return 1;
    if (base == 0 && exponent > 0)
        return 0;
    if (exponent == std::floor(exponent) && std::fabs(exponent) <= 2147483647.0L) {
        auto n = static_cast<std::uint32_t>(std::fabs(exponent));
        long double result = 1;
        while (n != 0) {
            if (n % 2 == 0) {
                n /= 2;
                base *= base;
            } else {
                result *= base;
                n -= 1;
            }
        }
        return exponent < 0 ? 1 / result : result;
    }
    return std::exp(exponent * std::log(base));
}

long double truth(bool b)
{
    return b ? 1 : 0;
}

// Applies a binary or postfix operator to evaluated sides. False when the
// operator's sides do not suit it; value is then 0, or 1e13 for "/".
bool applyOperator(char op, bool leftEmpty, long double l, bool rightEmpty, long double r,
                   long double& value)
{
    value = 0;
    const bool both = !leftEmpty && !rightEmpty;
    switch (op) {
    case '+':
        if (rightEmpty)
            return false;
        value = l + r;
        return true;
    case '-':
        if (rightEmpty)
            return false;
        value = l - r;
        return true;
    case '|':
        if (rightEmpty)
            return false;
        value = truth(l > 0.5L || r > 0.5L);
        return true;
    case '*':
        if (!both)
            return false;
        value = l * r;
        return true;
    case '/':
        // A NaN divisor is not small: it divides and gives NaN.
        if (!both || std::fabs(r) < 1e-13L) {
            value = kDivisionFailValue;
            return false;
        }
        value = l / r;
        return true;
    case '%':
        if (!both || std::fabs(r) < 1e-13L)
            return false;
        value = std::trunc(l / r);
        return true;
    case '&':
        if (!both)
            return false;
        value = truth(l > 0.5L && r > 0.5L);
        return true;
    case ';':
        if (!both)
            return false;
        value = truth((l > 0.5L && r < 0.5L) || (l < 0.5L && r > 0.5L));
        return true;
    case '<':
        if (!both)
            return false;
        value = truth(l - r < -1e-5L);
        return true;
    case '>':
        if (!both)
            return false;
        value = truth(l - r > 1e-5L);
        return true;
    case 'L':
        if (!both)
            return false;
        value = truth(l < r || IsNegligible(static_cast<double>(l - r)));
        return true;
    case 'R':
        if (!both)
            return false;
        value = truth(l > r || IsNegligible(static_cast<double>(l - r)));
        return true;
    case 'P':
        if (!both)
            return false;
        value = truth(IsNegligible(static_cast<double>(l - r)));
        return true;
    case 'N':
        if (!both)
            return false;
        value = truth(!IsNegligible(static_cast<double>(l - r)));
        return true;
    case '^':
        if (!both)
            return false;
        value = power(l, r);
        return true;
    case '!':
        if (!rightEmpty)
            return false;
        try {
            value = Factorial(l); // an empty left side is 0
        } catch (const EInvalidArgument&) {
            value = 0;
            return false;
        }
        return true;
    default:
        return false;
    }
}

// fixed: the text holds nothing that preparation would rewrite, and so
// does every part of it.
bool evalPrepared(std::string_view s, long double& value, Run& run, bool fixed);

// A sub-text is rewritten again before it is evaluated; most already are
// in prepared form and are evaluated in place.
[[gnu::noinline]] bool evalRewritten(std::string_view s, long double& value, Run& run)
{
    const std::string prepared = PrepareExpression(s);
    return evalPrepared(prepared, value, run, isPrepared(prepared));
}

// s is trimmed.
bool evalSide(std::string_view s, long double& value, Run& run, bool fixed)
{
    if (fixed || isPrepared(s))
        return evalPrepared(s, value, run, true);
    return evalRewritten(s, value, run);
}

enum class Function { Sin, Cos, Sqr, Sqrt, Abs, Fact, Ln, Exp, Log, Limit, Not, Unknown };

Function functionByName(std::string_view name)
{
    struct Entry {
        std::string_view name;
        Function f;
    };
    static constexpr Entry table[] = {
        {"SIN", Function::Sin}, {"COS", Function::Cos}, {"SQR", Function::Sqr},
        {"SQRT", Function::Sqrt}, {"ABS", Function::Abs}, {"FACT", Function::Fact},
        {"LN", Function::Ln}, {"EXP", Function::Exp}, {"LOG", Function::Log},
        {"LIMIT", Function::Limit}, {"NOT", Function::Not},
    };
    for (const Entry& e : table) {
        if (e.name == name)
            return e.f;
    }
    return Function::Unknown;
}

bool evalFunction(std::string_view s, long double& value, Run& run, bool fixed)
{
    value = 0;
    s = trim(s);
    const std::size_t open = s.find('(');
    if (open == std::string_view::npos || open + 1 >= s.size() || s.back() != ')')
        return false;
    const std::string_view arg = trim(s.substr(open + 1, s.size() - open - 2));
    if (arg.empty())
        return false;
    // The name is checked before the argument is evaluated: the result is
    // the same and the letters of names fail here cheaply.
    const Function f = functionByName(trim(s.substr(0, open)));
    if (f == Function::Unknown)
        return false;
    long double a = 0;
    if (!evalSide(arg, a, run, fixed))
        return false;
    switch (f) {
    case Function::Sin: value = std::sin(a); break;
    case Function::Cos: value = std::cos(a); break;
    case Function::Sqr: value = a * a; break;
    case Function::Sqrt:
        if (a < 0)
            return false;
        value = std::sqrt(a);
        break;
    case Function::Abs: value = std::fabs(a); break;
    case Function::Fact:
        try {
            value = Factorial(a);
        } catch (const EInvalidArgument&) {
            value = 0;
            return false;
        }
        break;
    case Function::Ln: value = std::log(a); break;
    case Function::Exp: value = std::exp(a); break;
    case Function::Log: value = std::log(a) / std::log(10.0L); break;
    case Function::Limit: value = a < 0 ? 0 : (a > 100 ? 100 : a); break;
    case Function::Not: value = truth(!(a > 0.5L)); break;
    case Function::Unknown: return false;
    }
    return true;
}

bool evalOperand(std::string_view s, long double& value, Run& run, bool fixed)
{
    return EvaluateConstant(s, value) || evalFunction(s, value, run, fixed)
        || ParseNumberLiteral(s, value);
}

enum class Split { Success, Failure, Continue };

bool evalFrom(std::string_view s, int firstClass, long double& value, Run& run, bool fixed);

// Splits s at position p and evaluates both sides and the operator.
Split evalSplit(std::string_view s, std::size_t p, long double& value, Run& run, bool fixed)
{
    value = 0;
    const char op = s[p];
    const std::string_view left = trim(s.substr(0, p));
    const std::string_view right = trim(s.substr(p + 1));
    const bool letter = isLetterCode(op);

    if (letter && left.empty()) {
        // Nothing lies to the left, so going on means the next class and the
        // operand. When that fails the text fails whatever the right side
        // gives, and the right side need not be evaluated.
        long double rest = 0;
        if (!evalFrom(s, 4, rest, run, fixed))
            return Split::Failure;
        long double r = 0;
        if (evalSide(right, r, run, fixed) || run.aborted)
            return Split::Failure; // both sides evaluate, but the left is empty
        value = rest;
        return Split::Success;
    }

    // A side that fails fails the text, so the other need not be evaluated;
    // at a letter code the letter belongs to a name and the scan goes on.
    long double l = 0;
    if (!left.empty() && !evalSide(left, l, run, fixed))
        return letter && !run.aborted ? Split::Continue : Split::Failure;
    long double r = 0;
    if (!right.empty() && !evalSide(right, r, run, fixed))
        return letter && !run.aborted ? Split::Continue : Split::Failure;
    return applyOperator(op, left.empty(), l, right.empty(), r, value) ? Split::Success
                                                                        : Split::Failure;
}

// Next operator of class cls at or left of i outside brackets, or -1.
// A ")" without its "(", or with it at the start, ends the walk.
std::ptrdiff_t findLeft(std::string_view s, int cls, std::ptrdiff_t i)
{
    while (i >= 0) {
        const char c = s[i];
        if (c == ')') {
            const std::ptrdiff_t open = matchLeft(s, i);
            if (open <= 0)
                return -1;
            i = open - 1;
            continue;
        }
        if (opClass(c) == cls)
            return i;
        --i;
    }
    return -1;
}

// Operator scan from class firstClass on, each class from right to left
// outside brackets; the text is an operand when no class splits it.
bool evalFrom(std::string_view s, int firstClass, long double& value, Run& run, bool fixed)
{
    value = 0;
    // One walk finds the rightmost operator of every class; the walk ends at
    // the first class tried, which never goes on to the left.
    std::ptrdiff_t rightmost[5] = {-1, -1, -1, -1, -1};
    std::ptrdiff_t i = static_cast<std::ptrdiff_t>(s.size()) - 1;
    while (i >= 0) {
        const char c = s[i];
        if (c == ')') {
            const std::ptrdiff_t open = matchLeft(s, i);
            if (open <= 0)
                break;
            i = open - 1;
            continue;
        }
        const int cls = opClass(c);
        if (cls >= firstClass && rightmost[cls] < 0) {
            rightmost[cls] = i;
            if (cls == firstClass)
                break;
        }
        --i;
    }
    for (int cls = firstClass; cls <= 4; ++cls) {
        std::ptrdiff_t p = rightmost[cls];
        while (p >= 0) {
            const Split res = evalSplit(s, static_cast<std::size_t>(p), value, run, fixed);
            if (res == Split::Success)
                return true;
            if (res == Split::Failure)
                return false;
            p = findLeft(s, cls, p - 1);
        }
    }
    return evalOperand(s, value, run, fixed);
}

bool evalPrepared(std::string_view s, long double& value, Run& run, bool fixed)
{
    value = 0;
    if (run.aborted)
        return false;
    if (++run.steps > kMaxSteps || run.depth >= kMaxDepth) {
        run.aborted = true;
        return false;
    }
    struct DepthGuard {
        Run& run;
        explicit DepthGuard(Run& r) : run(r) { ++run.depth; }
        ~DepthGuard() { --run.depth; }
    } guard(run);

    if (s.empty())
        return true;
    while (!s.empty() && s.front() == '+')
        s.remove_prefix(1);
    // Blanks are trimmed before each look at the brackets so that
    // "( (1) )" loses both pairs.
    s = trim(s);
    while (enclosedInBrackets(s))
        s = trim(s.substr(1, s.size() - 2));
    if (s.empty())
        return false;

    std::ptrdiff_t balance = 0;
    for (const char c : s) {
        if (c == '(')
            ++balance;
        else if (c == ')')
            --balance;
    }
    if (balance != 0)
        return false;

    return evalFrom(s, 1, value, run, fixed);
}

int digitValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return 99;
}

bool isHexDigit(char c)
{
    return digitValue(c) < 16;
}

// Digit string of base 2, 8 or 16: optional sign, integer digits, optional
// point and fraction digits; maxLength counts sign and point.
bool parseBased(std::string_view d, int bitsPerDigit, std::size_t maxLength, long double& value)
{
    if (d.empty() || d.size() > maxLength)
        return false;
    const int base = 1 << bitsPerDigit;
    bool negative = false;
    std::size_t i = 0;
    if (d[0] == '+' || d[0] == '-') {
        negative = d[0] == '-';
        i = 1;
    }
    std::uint64_t whole = 0;
    std::uint64_t fraction = 0;
    int fractionDigits = 0;
    bool point = false;
    for (; i < d.size(); ++i) {
        if (d[i] == '.') {
            if (point)
                return false;
            point = true;
            continue;
        }
        const int v = digitValue(d[i]);
        if (v >= base)
            return false;
        // The length limits keep both parts within 64 bits.
        if (point) {
            fraction = fraction * base + v;
            ++fractionDigits;
        } else {
            whole = whole * base + v;
        }
    }
    long double result = static_cast<long double>(whole)
        + std::ldexp(static_cast<long double>(fraction), -bitsPerDigit * fractionDigits);
    value = negative ? -result : result;
    return true;
}

// Powers of ten that long double holds exactly (5^27 < 2^64).
constexpr long double kExactPow10[] = {
    1e0L, 1e1L, 1e2L, 1e3L, 1e4L, 1e5L, 1e6L, 1e7L, 1e8L, 1e9L, 1e10L, 1e11L, 1e12L, 1e13L,
    1e14L, 1e15L, 1e16L, 1e17L, 1e18L, 1e19L, 1e20L, 1e21L, 1e22L, 1e23L, 1e24L, 1e25L, 1e26L,
    1e27L,
};

// Decimal: optional sign, digits with at most one point (at least one
// digit), optional exponent "E" with optional sign and digits.
bool parseDecimal(std::string_view s, long double& value)
{
    std::size_t i = 0;
    const std::size_t n = s.size();
    bool negative = false;
    if (i < n && (s[i] == '+' || s[i] == '-')) {
        negative = s[i] == '-';
        ++i;
    }
    const std::size_t numberStart = i;
    std::uint64_t mantissa = 0;
    int significant = 0;
    int digits = 0;
    int fractionDigits = 0;
    bool point = false;
    for (; i < n; ++i) {
        const char c = s[i];
        if (c == '.') {
            if (point)
                return false;
            point = true;
        } else if (c >= '0' && c <= '9') {
            ++digits;
            if (point)
                ++fractionDigits;
            if (significant > 0 || c != '0') {
                ++significant;
                if (significant <= 19)
                    mantissa = mantissa * 10 + static_cast<unsigned>(c - '0');
            }
        } else {
            break;
        }
    }
    if (digits == 0)
        return false;
    long exponent = 0;
    if (i < n && (s[i] == 'E' || s[i] == 'e')) {
        ++i;
        bool expNegative = false;
        if (i < n && (s[i] == '+' || s[i] == '-')) {
            expNegative = s[i] == '-';
            ++i;
        }
        if (i == n)
            return false;
        for (; i < n; ++i) {
            if (s[i] < '0' || s[i] > '9')
                return false;
            if (exponent < 1000000)
                exponent = exponent * 10 + (s[i] - '0');
        }
        if (expNegative)
            exponent = -exponent;
    }
    if (i != n)
        return false;

    // Exact mantissa and exact power of ten: one rounding, the same as the
    // full conversion, without its cost.
    const long scale = exponent - fractionDigits;
    if (significant <= 19 && scale >= -27 && scale <= 27) {
        long double v = static_cast<long double>(mantissa);
        if (scale >= 0)
            v *= kExactPow10[scale];
        else
            v /= kExactPow10[-scale];
        value = negative ? -v : v;
        return true;
    }
    long double v = 0;
    const char* first = s.data() + numberStart;
    const char* last = s.data() + n;
    const auto res = std::from_chars(first, last, v, std::chars_format::general);
    if (res.ec != std::errc() || res.ptr != last)
        return false;
    value = negative ? -v : v;
    return true;
}

} // namespace

std::string PrepareExpression(std::string_view text)
{
    std::string s(text);
    for (char& c : s) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    replaceAll(s, "AND", "&");
    replaceAll(s, "XOR", ";");
    replaceAll(s, "OR", "|");
    replaceAll(s, ">=", "R");
    replaceAll(s, "<=", "L");
    replaceAll(s, "<>", "N");
    replaceAll(s, "!=", "N");
    replaceAll(s, "==", "P");
    replaceAll(s, "=", "P");
    const std::string_view t = trim(s);
    return std::string(t);
}

bool EvaluateExpression(std::string_view prepared, long double& value)
{
    Run run;
    const bool ok = evalPrepared(prepared, value, run, isPrepared(prepared));
    if (run.aborted) {
        value = 0;
        return false;
    }
    return ok;
}

bool EvaluateText(std::string_view text, long double& value)
{
    return EvaluateExpression(PrepareExpression(text), value);
}

bool EvaluateFunction(std::string_view prepared, long double& value)
{
    Run run;
    const bool ok = evalFunction(prepared, value, run, isPrepared(prepared));
    if (run.aborted) {
        value = 0;
        return false;
    }
    return ok;
}

bool EvaluateConstant(std::string_view prepared, long double& value)
{
    if (prepared == "PI") {
        value = std::numbers::pi_v<long double>;
        return true;
    }
    if (prepared == "E") {
        value = std::numbers::e_v<long double>;
        return true;
    }
    return false;
}

bool ParseNumberLiteral(std::string_view s, long double& value)
{
    value = 0;
    if (s.empty())
        return false;
    const std::size_t n = s.size();
    const char first = s.front();
    const char last = s.back();
    if (last == 'H' && isHexDigit(first))
        return parseBased(s.substr(0, n - 1), 4, 15, value);
    if (first == '$')
        return parseBased(s.substr(1), 4, 15, value);
    if (n > 2 && first == '0' && s[1] == 'X')
        return parseBased(s.substr(2), 4, 15, value);
    if (last == 'O' || last == 'Q')
        return parseBased(s.substr(0, n - 1), 3, 21, value);
    if (n > 2 && first == '0' && (s[1] == 'O' || s[1] == 'Q'))
        return parseBased(s.substr(2), 3, 21, value);
    if (last == 'B')
        return parseBased(s.substr(0, n - 1), 1, 64, value);
    if (n > 2 && first == '0' && s[1] == 'B')
        return parseBased(s.substr(2), 1, 64, value);
    return parseDecimal(s, value);
}

long double Factorial(long double x)
{
    if (!(x >= 0) || x != std::floor(x))
        throw EInvalidArgument("Invalid factorial argument");
    // 1755! and above are beyond the long double range.
    if (x > 1754)
        return std::numeric_limits<long double>::infinity();
    const int n = static_cast<int>(x);
    long double result = 1;
    for (int k = 2; k <= n; ++k)
        result *= k;
    return result;
}

bool IsNegligible(double x)
{
    return std::fabs(x) < 1e-7;
}

} // namespace mivo
