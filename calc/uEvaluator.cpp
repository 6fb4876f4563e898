#include "calc/uEvaluator.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <unordered_map>
#include <vector>
#include <algorithm>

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

// A byte that would join a number's text next to it. The comparison
// letters split the text before any operand is read.
bool isSlotGlue(char c)
{
    if (isLetterCode(c))
        return false;
    return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_' || c == '.'
        || c == '$' || c == TCompiledExpression::SlotMark;
}

bool isDigitChar(char c)
{
    return c >= '0' && c <= '9';
}

// The sign of a decimal number's exponent ("1E-1", "2.5E+3"): digits with
// at most one point, "E", the sign and digits, nothing joined to either
// end. It belongs to the number; every other sign is an operator ("0X1E-5"
// is a hexadecimal number minus 5).
bool isExponentSign(std::string_view s, std::size_t i)
{
    if ((s[i] != '+' && s[i] != '-') || i < 2 || s[i - 1] != 'E' || i + 1 >= s.size() || !isDigitChar(s[i + 1]))
        return false;
    std::size_t end = i + 1;
    while (end < s.size() && isDigitChar(s[end]))
        ++end;
    if (end < s.size() && isSlotGlue(s[end]))
        return false;
    std::size_t start = i - 1;
    int digits = 0;
    int points = 0;
    while (start > 0 && (isDigitChar(s[start - 1]) || s[start - 1] == '.')) {
        --start;
        (s[start] == '.' ? points : digits) += 1;
    }
    return digits > 0 && points <= 1 && (start == 0 || !isSlotGlue(s[start - 1]));
}

// The operator class of the character at i of s.
int opClassAt(std::string_view s, std::size_t i)
{
    return isExponentSign(s, i) ? 0 : opClass(s[i]);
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

bool applyFunction(Function f, long double a, long double& value)
{
    value = 0;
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
    return applyFunction(f, a, value);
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
        if (opClassAt(s, static_cast<std::size_t>(i)) == cls)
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
        const int cls = opClassAt(s, static_cast<std::size_t>(i));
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


// ---- Compiled form ----

enum class NodeKind : std::uint8_t { Const, Slot, Binary, Function, Choice };

struct CNode {
    NodeKind kind = NodeKind::Const;
    char op = 0;
    Function fn = Function::Unknown;
    bool ok = false;
    bool shared = false;
    // Binary: left, right (-1 for an empty side). Function: argument.
    // Choice: first alternative, count, tail. Slot: its number.
    std::int32_t a = -1;
    std::int32_t b = -1;
    std::int32_t c = -1;
    long double value = 0;
};

// One letter comparison of a choice: a side that fails sends the scan on to
// the next alternative. With nothing on its left, a right side that
// evaluates fails the text, one that fails goes on.
struct CAlt {
    char op = 0;
    bool emptyLeft = false;
    std::int32_t l = -1;
    std::int32_t r = -1; // -1: right side empty
};

} // namespace

struct TCompiledExpression::Impl {
    std::vector<CNode> nodes;
    std::vector<CAlt> alts;
    std::int32_t root = -1;
    // Results of shared nodes within one evaluation.
    mutable std::vector<std::uint32_t> stamp;
    mutable std::vector<std::uint8_t> cachedOk;
    mutable std::vector<long double> cachedValue;
    mutable std::uint32_t epoch = 0;
};

namespace {

constexpr int kMaxCompileDepth = kMaxDepth;

using Impl = TCompiledExpression::Impl;

// A text with its tables: every question the scan asks about a span of it
// (trimmed ends, outer brackets, balance, the next operator of a class
// outside brackets) is answered in constant time.
struct CText {
    std::string s;
    bool fixed = true;
    std::int32_t n = 0;
    std::vector<std::int32_t> nextNonBlank; // first non-blank at or after i
    std::vector<std::int32_t> endNonBlank;  // one past the last non-blank before i
    std::vector<std::int32_t> nextNonPlus;
    std::vector<std::int32_t> balance;      // "(" minus ")" before i
    std::vector<std::int32_t> match;        // partner of a bracket, -1 none
    std::vector<std::int32_t> nextOpen;     // first "(" at or after i
    std::vector<std::int32_t> chain[5];     // operator of the class at or left of i outside brackets
    std::vector<std::int32_t> slotsBefore;
    // Positions of texts preparation would rewrite: one, two and three bytes long.
    std::vector<std::int32_t> bad1, bad2, bad3;
    std::unordered_map<std::uint64_t, std::int32_t> memo;
    std::unordered_map<std::uint64_t, std::int32_t> skip;

    // Tables are reused from one text to the next (see TextPool).
    void reset(std::string_view text)
    {
        s.assign(text);
        fixed = isPrepared(text);
        n = static_cast<std::int32_t>(text.size());
        // A map left large by a long text would cost its size at each clear.
        if (memo.bucket_count() > 4096)
            memo = {};
        memo.clear();
        if (skip.bucket_count() > 4096)
            skip = {};
        skip.clear();
        const std::size_t size = static_cast<std::size_t>(n);
        nextNonBlank.assign(size + 1, n);
        nextNonPlus.assign(size + 1, n);
        nextOpen.assign(size + 1, n);
        for (std::int32_t i = n - 1; i >= 0; --i) {
            nextNonBlank[i] = isBlank(s[i]) ? nextNonBlank[i + 1] : i;
            nextNonPlus[i] = s[i] == '+' ? nextNonPlus[i + 1] : i;
            nextOpen[i] = s[i] == '(' ? i : nextOpen[i + 1];
        }
        endNonBlank.assign(size + 1, 0);
        balance.assign(size + 1, 0);
        slotsBefore.assign(size + 1, 0);
        for (std::int32_t i = 0; i < n; ++i) {
            endNonBlank[i + 1] = isBlank(s[i]) ? endNonBlank[i] : i + 1;
            balance[i + 1] = balance[i] + (s[i] == '(' ? 1 : (s[i] == ')' ? -1 : 0));
            slotsBefore[i + 1] = slotsBefore[i] + (s[i] == TCompiledExpression::SlotMark ? 1 : 0);
        }
        match.assign(size, -1);
        std::vector<std::int32_t> open;
        for (std::int32_t i = 0; i < n; ++i) {
            if (s[i] == '(') {
                open.push_back(i);
            } else if (s[i] == ')' && !open.empty()) {
                match[i] = open.back();
                match[open.back()] = i;
                open.pop_back();
            }
        }
        for (int cls = 1; cls <= 4; ++cls) {
            std::vector<std::int32_t>& ch = chain[cls];
            ch.assign(size, -1);
            for (std::int32_t i = 0; i < n; ++i) {
                if (opClassAt(s, static_cast<std::size_t>(i)) == cls)
                    ch[i] = i;
                else if (s[i] == ')')
                    ch[i] = match[i] > 0 ? ch[match[i] - 1] : -1;
                else
                    ch[i] = i > 0 ? ch[i - 1] : -1;
            }
        }
        if (!fixed) {
            bad1.assign(size + 1, 0);
            bad2.assign(size + 1, 0);
            bad3.assign(size + 1, 0);
            for (std::int32_t i = 0; i < n; ++i) {
                const char c = s[i];
                const char next = i + 1 < n ? s[i + 1] : '\0';
                bad1[i + 1] = bad1[i] + (((c >= 'a' && c <= 'z') || c == '=') ? 1 : 0);
                bad2[i + 1] = bad2[i] + (((c == '<' && next == '>') || (c == 'O' && next == 'R')) ? 1 : 0);
                bad3[i + 1] = bad3[i] + ((c == 'A' && next == 'N' && i + 2 < n && s[i + 2] == 'D') ? 1 : 0);
            }
        }
    }

    // isPrepared of the span [a, b).
    bool spanPrepared(std::int32_t a, std::int32_t b) const
    {
        if (fixed)
            return true;
        if (bad1[b] != bad1[a])
            return false;
        if (b - a >= 2 && bad2[b - 1] != bad2[a])
            return false;
        if (b - a >= 3 && bad3[b - 2] != bad3[a])
            return false;
        return true;
    }

    struct Span {
        std::int32_t a;
        std::int32_t b;
    };

    // Returned by value: the recursion keeps no addressable locals, which
    // keeps its frames small in the sanitizer build too.
    Span trimmed(std::int32_t a, std::int32_t b) const
    {
        a = nextNonBlank[a];
        if (a >= b)
            return {b, b};
        return {a, endNonBlank[b]};
    }

    bool enclosed(std::int32_t a, std::int32_t b) const
    {
        return b - a >= 2 && s[a] == '(' && s[b - 1] == ')' && match[a] == b - 1;
    }

    // Rightmost operator of the class in [a, i] as the scan's walk finds it.
    std::int32_t find(int cls, std::int32_t a, std::int32_t i) const
    {
        if (i < a)
            return -1;
        const std::int32_t p = chain[cls][i];
        return p >= a ? p : -1;
    }

    static std::uint64_t key(std::int32_t a, std::int32_t b)
    {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(a)) << 32) | static_cast<std::uint32_t>(b);
    }
};

// Texts with their tables, kept for the next compilation: the tables of a
// long text are large, and allocating and freeing them each time costs more
// than filling them. Only texts up to kPooledText bytes are kept.
constexpr std::size_t kPooledText = 65536;

struct TextPool {
    std::vector<std::unique_ptr<CText>> items;
    std::size_t used = 0;
};

TextPool& textPool()
{
    thread_local TextPool pool;
    return pool;
}

class Compiler {
public:
    Compiler(Impl& out, bool withSlots, long limit = TCompiledExpression::MaxCompileWork)
        : out_(out), withSlots_(withSlots), limit_(limit)
    {
    }

    ~Compiler() { textPool().used = poolStart_; }
    Compiler(const Compiler&) = delete;
    Compiler& operator=(const Compiler&) = delete;

    long Spent() const { return work_; }

    std::int32_t compileTop(std::string_view text)
    {
        CText& t = newText(text);
        const std::int32_t root = compileText(t, 0, t.n);
        return aborted_ ? fail() : root;
    }

    std::int32_t compileFunctionTop(std::string_view text)
    {
        CText& t = newText(text);
        const auto [a, b] = t.trimmed(0, t.n);
        const std::int32_t node = functionNode(t, a, b);
        return aborted_ || node < 0 ? fail() : node;
    }

private:
    Impl& out_;
    bool withSlots_ = true;
    long limit_ = TCompiledExpression::MaxCompileWork;
    std::size_t poolStart_ = textPool().used;
    // Texts of this compilation: pooled ones, or owned when long.
    std::vector<std::unique_ptr<CText>> owned_;

    CText& newText(std::string_view text)
    {
        TextPool& pool = textPool();
        if (text.size() > kPooledText || pool.used != poolStartEnd()) {
            owned_.push_back(std::make_unique<CText>());
            owned_.back()->reset(text);
            return *owned_.back();
        }
        if (pool.used == pool.items.size())
            pool.items.push_back(std::make_unique<CText>());
        CText& t = *pool.items[pool.used++];
        ++pooled_;
        t.reset(text);
        return t;
    }
    std::size_t pooled_ = 0;
    std::size_t poolStartEnd() const { return poolStart_ + pooled_; }
    // Stacks shared by the levels of the recursion: each level uses the
    // entries above those it found and leaves them as it found them.
    std::vector<CAlt> alts_;
    std::vector<std::int32_t> passed_;
    std::unordered_map<std::string, std::int32_t> rewritten_;
    long work_ = 0;
    int depth_ = 0;
    bool aborted_ = false;
    std::int32_t fail_ = -1;

    std::int32_t constant(bool ok, long double value)
    {
        if (!ok && value == 0 && fail_ >= 0)
            return fail_;
        CNode n;
        n.kind = NodeKind::Const;
        n.ok = ok;
        n.value = value;
        out_.nodes.push_back(n);
        const auto id = static_cast<std::int32_t>(out_.nodes.size() - 1);
        if (!ok && value == 0)
            fail_ = id;
        return id;
    }

    std::int32_t fail() { return constant(false, 0); }

    std::int32_t add(const CNode& n)
    {
        out_.nodes.push_back(n);
        return static_cast<std::int32_t>(out_.nodes.size() - 1);
    }

    bool isConst(std::int32_t id) const { return out_.nodes[id].kind == NodeKind::Const; }
    bool isFail(std::int32_t id) const { return isConst(id) && !out_.nodes[id].ok; }

    bool spend()
    {
        if (++work_ > limit_)
            aborted_ = true;
        return !aborted_;
    }

    // A trimmed, non-empty side: evaluated in place, or rewritten again
    // when preparation would change it.
    [[gnu::noinline]] std::int32_t compileSide(CText& t, std::int32_t a, std::int32_t b)
    {
        if (t.spanPrepared(a, b))
            return compileText(t, a, b);
        std::string prepared = PrepareExpression(std::string_view(t.s).substr(a, b - a));
        const auto hit = rewritten_.find(prepared);
        if (hit != rewritten_.end())
            return hit->second;
        CText& r = newText(prepared);
        const std::int32_t node = compileText(r, 0, r.n);
        rewritten_.emplace(std::move(prepared), node);
        return node;
    }

    // The whole evaluation of the span [a, b).
    std::int32_t compileText(CText& t, std::int32_t a, std::int32_t b)
    {
        if (aborted_ || !spend())
            return fail();
        if (depth_ >= kMaxCompileDepth) {
            aborted_ = true;
            return fail();
        }
        if (a == b)
            return constant(true, 0);
        a = std::min(t.nextNonPlus[a], b);
        CText::Span span = t.trimmed(a, b);
        while (t.enclosed(span.a, span.b))
            span = t.trimmed(span.a + 1, span.b - 1);
        a = span.a;
        b = span.b;
        if (a == b || t.balance[b] != t.balance[a])
            return fail();
        const std::uint64_t key = CText::key(a, b);
        const auto hit = t.memo.find(key);
        if (hit != t.memo.end())
            return hit->second;
        ++depth_;
        const std::int32_t node = compileFrom(t, a, b, 1);
        --depth_;
        if (aborted_)
            return fail();
        t.memo.emplace(key, node);
        return node;
    }

    [[gnu::noinline]] std::int32_t split(CText& t, std::int32_t a, std::int32_t b, std::int32_t p)
    {
        const char op = t.s[p];
        const auto [la, lb] = t.trimmed(a, p);
        const auto [ra, rb] = t.trimmed(p + 1, b);
        std::int32_t l = -1;
        if (la < lb) {
            l = compileSide(t, la, lb);
            if (isFail(l) || aborted_)
                return fail();
        }
        std::int32_t r = -1;
        if (ra < rb) {
            r = compileSide(t, ra, rb);
            if (isFail(r) || aborted_)
                return fail();
        }
        if ((l < 0 || isConst(l)) && (r < 0 || isConst(r))) {
            long double v = 0;
            const bool ok = applyOperator(op, l < 0, l < 0 ? 0 : out_.nodes[l].value, r < 0,
                                          r < 0 ? 0 : out_.nodes[r].value, v);
            return constant(ok, v);
        }
        // An operator that an empty side fails whatever the other holds
        // ("$*", "-$" after "*") fails here, as the text does at every value
        // (but "/", whose failure leaves 1e13 where the text ends there).
        if ((l < 0 || r < 0) && !isLetterCode(op) && op != '/') {
            long double v = 0;
            if (!applyOperator(op, l < 0, 0, r < 0, 0, v))
                return fail();
        }
        CNode n;
        n.kind = NodeKind::Binary;
        n.op = op;
        n.a = l;
        n.b = r;
        return add(n);
    }

    // True when the letter at p has a left side, and it fails whatever the
    // values: the scan passes over it.
    [[gnu::noinline]] bool leftAlwaysFails(CText& t, std::int32_t a, std::int32_t p)
    {
        if (!isLetterCode(t.s[p]))
            return false;
        const auto [la, lb] = t.trimmed(a, p);
        if (la == lb)
            return false;
        return isFail(compileSide(t, la, lb));
    }

    // The first operator of class 3 at or left of p whose left side does not
    // always fail. The answers are kept per start of span, so a run of
    // failing letters is passed over once.
    [[gnu::noinline]] std::int32_t nextLive(CText& t, std::int32_t a, std::int32_t p)
    {
        const std::size_t passedStart = passed_.size();
        while (p >= a) {
            const auto hit = t.skip.find(CText::key(a, p));
            if (hit != t.skip.end()) {
                p = hit->second;
                break;
            }
            if (!spend() || !leftAlwaysFails(t, a, p) || aborted_)
                break;
            passed_.push_back(p);
            p = p > a ? t.find(3, a, p - 1) : -1;
        }
        if (!aborted_)
            for (std::size_t k = passedStart; k < passed_.size(); ++k)
                t.skip[CText::key(a, passed_[k])] = p;
        passed_.resize(passedStart);
        return aborted_ ? -1 : p;
    }

    // The scan of the span from the class firstClass on. Each class has its
    // own function so that the frames of the recursion stay small.
    std::int32_t compileFrom(CText& t, std::int32_t a, std::int32_t b, int firstClass)
    {
        for (int cls = firstClass; cls <= 2; ++cls) {
            const std::int32_t p = t.find(cls, a, b - 1);
            if (p >= 0)
                return split(t, a, b, p);
        }
        if (firstClass <= 3)
            return compileComparisons(t, a, b);
        return compileRest(t, a, b);
    }

    // Class 4 and the operand.
    [[gnu::noinline]] std::int32_t compileRest(CText& t, std::int32_t a, std::int32_t b)
    {
        const std::int32_t p = t.find(4, a, b - 1);
        if (p >= 0)
            return split(t, a, b, p);
        return operand(t, a, b);
    }

    // Class 3: the comparison letters go on to the left when a side fails.
    [[gnu::noinline]] std::int32_t compileComparisons(CText& t, std::int32_t a, std::int32_t b)
    {
        const std::size_t altStart = alts_.size();
        std::int32_t tail = -1;
        std::int32_t p = nextLive(t, a, t.find(3, a, b - 1));
        while (p >= 0 && !aborted_) {
            const char op = t.s[p];
            if (!isLetterCode(op)) {
                tail = split(t, a, b, p);
                break;
            }
            const auto [la, lb] = t.trimmed(a, p);
            const auto [ra, rb] = t.trimmed(p + 1, b);
            if (la == lb) {
                if (ra == rb) {
                    tail = fail(); // the empty right side evaluates: the letter has no left side
                    break;
                }
                // The right side only chooses between failing and the
                // rest of the scan; when that fails too it is not needed.
                tail = compileRest(t, a, b);
                if (isFail(tail) && out_.nodes[tail].value == 0)
                    break;
                const std::int32_t r = compileSide(t, ra, rb);
                if (isConst(r)) {
                    if (out_.nodes[r].ok)
                        tail = fail();
                    break;
                }
                pushAlt(op, true, -1, r);
                break;
            }
            const std::int32_t l = compileSide(t, la, lb);
            const std::int32_t next = p > a ? nextLive(t, a, t.find(3, a, p - 1)) : -1;
            if (isFail(l)) {
                p = next;
                continue;
            }
            std::int32_t r = -1;
            if (ra < rb) {
                r = compileSide(t, ra, rb);
                if (isFail(r)) {
                    p = next;
                    continue;
                }
            }
            if (isConst(l) && (r < 0 || isConst(r))) {
                tail = folded(op, l, r);
                break;
            }
            pushAlt(op, false, l, r);
            p = next;
        }
        if (!aborted_ && tail < 0)
            tail = compileRest(t, a, b);
        if (aborted_) {
            alts_.resize(altStart);
            return fail();
        }
        if (alts_.size() == altStart)
            return tail;
        return choice(altStart, tail);
    }

    [[gnu::noinline]] void pushAlt(char op, bool emptyLeft, std::int32_t l, std::int32_t r)
    {
        alts_.push_back({op, emptyLeft, l, r});
    }

    // A comparison letter with both sides constant.
    [[gnu::noinline]] std::int32_t folded(char op, std::int32_t l, std::int32_t r)
    {
        long double v = 0;
        const bool ok = applyOperator(op, false, out_.nodes[l].value, r < 0, r < 0 ? 0 : out_.nodes[r].value, v);
        return constant(ok, v);
    }

    // The alternatives from altStart on, and the tail after them.
    [[gnu::noinline]] std::int32_t choice(std::size_t altStart, std::int32_t tail)
    {
        CNode n;
        n.kind = NodeKind::Choice;
        n.a = static_cast<std::int32_t>(out_.alts.size());
        n.b = static_cast<std::int32_t>(alts_.size() - altStart);
        n.c = tail;
        out_.alts.insert(out_.alts.end(), alts_.begin() + static_cast<std::ptrdiff_t>(altStart), alts_.end());
        alts_.resize(altStart);
        return add(n);
    }

    // NAME(argument); -1 when the span has not that form or the name is unknown.
    [[gnu::noinline]] std::int32_t functionNode(CText& t, std::int32_t a, std::int32_t b)
    {
        if (a >= b)
            return -1;
        const std::int32_t open = t.nextOpen[a];
        if (open >= b - 1 || t.s[b - 1] != ')')
            return -1;
        const auto [aa, ab] = t.trimmed(open + 1, b - 1);
        if (aa == ab)
            return -1;
        const auto [na, nb] = t.trimmed(a, open);
        const Function f = functionByName(std::string_view(t.s).substr(na, nb - na));
        if (f == Function::Unknown)
            return -1;
        const std::int32_t arg = compileSide(t, aa, ab);
        if (isConst(arg)) {
            if (!out_.nodes[arg].ok)
                return -1;
            long double v = 0;
            return applyFunction(f, out_.nodes[arg].value, v) ? constant(true, v) : -1;
        }
        CNode n;
        n.kind = NodeKind::Function;
        n.fn = f;
        n.a = arg;
        return add(n);
    }

    // PI or E; -1 for any other text.
    [[gnu::noinline]] std::int32_t constantOperand(const CText& t, std::int32_t a, std::int32_t b)
    {
        long double v = 0;
        if (EvaluateConstant(std::string_view(t.s).substr(a, b - a), v))
            return constant(true, v);
        return -1;
    }

    [[gnu::noinline]] std::int32_t numberOperand(const CText& t, std::int32_t a, std::int32_t b)
    {
        long double v = 0;
        const bool ok = ParseNumberLiteral(std::string_view(t.s).substr(a, b - a), v);
        return constant(ok, v);
    }

    [[gnu::noinline]] std::int32_t operand(CText& t, std::int32_t a, std::int32_t b)
    {
        const std::int32_t c = constantOperand(t, a, b);
        if (c >= 0)
            return c;
        const std::int32_t f = functionNode(t, a, b);
        if (f >= 0)
            return f; // a text of that form is no number
        if (withSlots_ && b - a == 1 && t.s[a] == TCompiledExpression::SlotMark) {
            CNode n;
            n.kind = NodeKind::Slot;
            n.a = t.slotsBefore[a];
            return add(n);
        }
        return numberOperand(t, a, b);
    }
};

// Evaluation work units: one per node; the functions of the maths library
// and long factorials weigh more.
constexpr long kHeavyUnits = 8;
constexpr long kCompileUnit = 4;

long functionUnits(Function f, long double a)
{
    switch (f) {
    case Function::Sin: case Function::Cos: case Function::Ln: case Function::Exp: case Function::Log:
        return kHeavyUnits;
    case Function::Fact:
        return a > 0 && a < 2000 ? static_cast<long>(a) / 4 : 0;
    default:
        return 0;
    }
}

long operatorUnits(char op, long double l)
{
    if (op == '^')
        return kHeavyUnits;
    if (op == '!')
        return l > 0 && l < 2000 ? static_cast<long>(l) / 4 : 0;
    return 0;
}

struct EvalRun {
    const Impl& m;
    const long double* slots;
    long work;

    // Constants and slots inline, anything else through eval.
    [[gnu::always_inline]] bool operand(std::int32_t id, long double& value)
    {
        const CNode& n = m.nodes[static_cast<std::size_t>(id)];
        if (n.kind == NodeKind::Const) {
            value = n.value;
            return n.ok;
        }
        if (n.kind == NodeKind::Slot) {
            value = slots[n.a];
            return true;
        }
        return eval(id, value);
    }

    bool eval(std::int32_t id, long double& value)
    {
        const CNode& n = m.nodes[static_cast<std::size_t>(id)];
        switch (n.kind) {
        case NodeKind::Const:
            value = n.value;
            return n.ok;
        case NodeKind::Slot:
            value = slots[n.a];
            return true;
        default:
            break;
        }
        if (--work < 0) {
            value = 0;
            return false;
        }
        if (n.shared && m.stamp[id] == m.epoch) {
            value = m.cachedValue[id];
            return m.cachedOk[id] != 0;
        }
        const bool ok = compute(n, value);
        if (n.shared) {
            m.stamp[id] = m.epoch;
            m.cachedValue[id] = value;
            m.cachedOk[id] = ok ? 1 : 0;
        }
        return ok;
    }

    bool compute(const CNode& n, long double& value)
    {
        value = 0;
        switch (n.kind) {
        case NodeKind::Binary: {
            long double l = 0;
            long double r = 0;
            if (n.a >= 0 && !operand(n.a, l)) {
                value = 0;
                return false;
            }
            if (n.b >= 0 && !operand(n.b, r)) {
                value = 0;
                return false;
            }
            if (n.a >= 0 && n.b >= 0) {
                // The common operators without the general table.
                switch (n.op) {
                case '+': value = l + r; return true;
                case '-': value = l - r; return true;
                case '*': value = l * r; return true;
                default: break;
                }
            }
            work -= operatorUnits(n.op, l);
            return applyOperator(n.op, n.a < 0, l, n.b < 0, r, value);
        }
        case NodeKind::Function: {
            long double x = 0;
            if (!operand(n.a, x)) {
                value = 0;
                return false;
            }
            work -= functionUnits(n.fn, x);
            return applyFunction(n.fn, x, value);
        }
        case NodeKind::Choice:
            for (std::int32_t k = n.a; k < n.a + n.b; ++k) {
                const CAlt& alt = m.alts[static_cast<std::size_t>(k)];
                long double r = 0;
                if (alt.emptyLeft) {
                    if (eval(alt.r, r)) {
                        value = 0;
                        return false;
                    }
                    if (work < 0)
                        return false;
                    continue;
                }
                long double l = 0;
                if (!operand(alt.l, l) || (alt.r >= 0 && !operand(alt.r, r))) {
                    if (work < 0)
                        return false;
                    continue;
                }
                work -= operatorUnits(alt.op, l);
                return applyOperator(alt.op, false, l, alt.r < 0, r, value);
            }
            return eval(n.c, value);
        default:
            return false;
        }
    }
};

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

bool EvaluateExpressionScan(std::string_view prepared, long double& value, bool* aborted)
{
    Run run;
    const bool ok = evalPrepared(prepared, value, run, isPrepared(prepared));
    if (aborted)
        *aborted = run.aborted;
    if (run.aborted) {
        value = 0;
        return false;
    }
    return ok;
}

TCompiledExpression::TCompiledExpression() : impl_(std::make_unique<Impl>())
{
    Compile("");
}

TCompiledExpression::TCompiledExpression(std::string_view prepared, bool withSlots) : impl_(std::make_unique<Impl>())
{
    Compile(prepared, withSlots);
}

TCompiledExpression::~TCompiledExpression() = default;

TCompiledExpression::TCompiledExpression(const TCompiledExpression& other)
    : impl_(std::make_unique<Impl>(*other.impl_)), slotCount_(other.slotCount_), standAlone_(other.standAlone_)
{
}

TCompiledExpression& TCompiledExpression::operator=(const TCompiledExpression& other)
{
    if (this != &other) {
        impl_ = std::make_unique<Impl>(*other.impl_);
        slotCount_ = other.slotCount_;
        standAlone_ = other.standAlone_;
    }
    return *this;
}

namespace {

void finish(Impl& m, std::int32_t root)
{
    m.root = root;
    std::vector<std::uint8_t> refs(m.nodes.size(), 0);
    auto ref = [&](std::int32_t id) {
        if (id >= 0 && refs[static_cast<std::size_t>(id)] < 2)
            ++refs[static_cast<std::size_t>(id)];
    };
    for (const CNode& n : m.nodes) {
        if (n.kind == NodeKind::Binary) {
            ref(n.a);
            ref(n.b);
        } else if (n.kind == NodeKind::Function) {
            ref(n.a);
        } else if (n.kind == NodeKind::Choice) {
            ref(n.c);
        }
    }
    for (const CAlt& alt : m.alts) {
        ref(alt.l);
        ref(alt.r);
    }
    for (std::size_t i = 0; i < m.nodes.size(); ++i)
        m.nodes[i].shared = refs[i] > 1;
    m.stamp.assign(m.nodes.size(), 0);
    m.cachedOk.assign(m.nodes.size(), 0);
    m.cachedValue.assign(m.nodes.size(), 0);
    m.epoch = 0;
}

} // namespace

void TCompiledExpression::Compile(std::string_view prepared, bool withSlots, long* work)
{
    impl_ = std::make_unique<Impl>();
    slotCount_ = 0;
    standAlone_ = true;
    for (std::size_t i = 0; withSlots && i < prepared.size(); ++i) {
        if (prepared[i] != SlotMark)
            continue;
        ++slotCount_;
        if ((i > 0 && isSlotGlue(prepared[i - 1])) || (i + 1 < prepared.size() && isSlotGlue(prepared[i + 1])))
            standAlone_ = false;
    }
    if (slotCount_ > 0 && !isPrepared(prepared))
        standAlone_ = false;
    const long limit = work ? std::min(*work / kCompileUnit, MaxCompileWork) : MaxCompileWork;
    Compiler compiler(*impl_, withSlots, limit);
    finish(*impl_, compiler.compileTop(prepared));
    if (work) {
        *work -= compiler.Spent() * kCompileUnit;
        if (compiler.Spent() > limit && limit < MaxCompileWork)
            *work = -1;
    }
}

bool TCompiledExpression::Evaluate(long double& value, const long double* slots, long* work) const
{
    if (slotCount_ > 0 && !slots) {
        value = 0;
        return false;
    }
    if (++impl_->epoch == 0) {
        std::fill(impl_->stamp.begin(), impl_->stamp.end(), 0);
        impl_->epoch = 1;
    }
    EvalRun run{*impl_, slots, work ? *work : std::numeric_limits<long>::max()};
    const bool ok = run.eval(impl_->root, value);
    if (work)
        *work = run.work;
    if (run.work < 0) {
        value = 0;
        return false;
    }
    return ok;
}

std::size_t TCompiledExpression::Size() const
{
    return impl_->nodes.size();
}

bool TCompiledExpression::FailsAlways() const
{
    const Impl& m = *impl_;
    if (m.root < 0)
        return false;
    const CNode& root = m.nodes[static_cast<std::size_t>(m.root)];
    return root.kind == NodeKind::Const && !root.ok;
}

namespace {

// An operand as the scan takes it: a function name before "(", otherwise a
// slot, a constant or a number. A comparison letter inside the word may be
// an operator between two such operands ("1R2" is 1 >= 2).
bool validOperand(std::string_view word, bool called)
{
    long double x = 0;
    if (called ? functionByName(word) != Function::Unknown
               : (word.size() == 1 && word[0] == TCompiledExpression::SlotMark) || EvaluateConstant(word, x) ||
                     ParseNumberLiteral(word, x))
        return true;
    for (std::size_t p = 1; p + 1 < word.size(); ++p)
        if (isLetterCode(word[p]) && validOperand(word.substr(0, p), false) &&
            validOperand(word.substr(p + 1), called))
            return true;
    return false;
}

// Where the literal that starts at i ends as typed: a word that is a decimal
// mantissa and "E" runs on over its exponent's sign, which the scan took for
// an operator since a suffix sticks to the exponent ("1E-1O").
template <typename Boundary>
std::size_t literalEnd(std::string_view s, std::size_t i, std::size_t end, const Boundary& boundary)
{
    if (end - i < 2 || s[end - 1] != 'E' || end + 1 >= s.size() || (s[end] != '+' && s[end] != '-') ||
        !isDigitChar(s[end + 1]))
        return end;
    bool digit = false;
    for (std::size_t k = i; k + 1 < end; ++k) {
        if (!isDigitChar(s[k]) && s[k] != '.')
            return end;
        digit = digit || isDigitChar(s[k]);
    }
    if (!digit)
        return end;
    std::size_t e = end + 1;
    while (e < s.size() && !boundary(e))
        ++e;
    return e;
}

} // namespace

std::string EvaluationFault(std::string_view s)
{
    int depth = 0;
    for (const char c : s) {
        depth += c == '(' ? 1 : (c == ')' ? -1 : 0);
        if (depth < 0)
            break;
    }
    if (depth != 0)
        return "скобки без пары";
    // Words run between blanks, brackets and the operators that are no letters.
    auto boundary = [&](std::size_t i) {
        const char c = s[i];
        return isBlank(c) || c == '(' || c == ')' || (opClassAt(s, i) != 0 && !isLetterCode(c));
    };
    for (std::size_t i = 0; i < s.size();) {
        if (boundary(i)) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < s.size() && !boundary(end))
            ++end;
        std::size_t next = end;
        while (next < s.size() && isBlank(s[next]))
            ++next;
        const bool called = next < s.size() && s[next] == '(';
        const std::string_view word = s.substr(i, end - i);
        if (!validOperand(word, called)) {
            // Only a call makes a variable's slot fail.
            if (word.find(TCompiledExpression::SlotMark) != std::string_view::npos)
                return "переменная перед «(» не функция";
            if (!called)
                return "«" + std::string(s.substr(i, literalEnd(s, i, end, boundary) - i)) + "» не число";
            return "«" + std::string(word) + "» не функция";
        }
        i = end;
    }
    return "пропущен операнд, деление на 0 или аргумент функции вне её области";
}

bool EvaluateExpression(std::string_view prepared, long double& value)
{
    TCompiledExpression compiled;
    compiled.Compile(prepared, false);
    return compiled.Evaluate(value);
}

bool EvaluateText(std::string_view text, long double& value)
{
    return EvaluateExpression(PrepareExpression(text), value);
}

bool EvaluateFunction(std::string_view prepared, long double& value)
{
    TCompiledExpression::Impl m;
    Compiler compiler(m, false);
    finish(m, compiler.compileFunctionTop(prepared));
    EvalRun run{m, nullptr, std::numeric_limits<long>::max()};
    m.epoch = 1;
    return run.eval(m.root, value);
}

bool EvaluateFunctionScan(std::string_view prepared, long double& value)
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
