// Differential fuzzing of the expression evaluator: every input is evaluated
// by the compiled form and by the text scan, as given and prepared, and
// with slots against the text of their numbers. Any difference in success
// or value (NaN equal to NaN) stops the run, unless the scan's own guards
// ended the scan first.
//
// Input: the text up to the first zero byte; the bytes after it give the
// slot values, two per value, and every '#' of the text is a slot.
#include "calc/uEvaluator.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

bool same(long double a, long double b)
{
    return (std::isnan(a) && std::isnan(b)) || a == b;
}

[[noreturn]] void differ(const std::string& text, bool scanOk, long double scan, bool ok, long double value)
{
    std::fprintf(stderr, "compiled form differs from the scan on \"%s\": scan %d %.21Lg, compiled %d %.21Lg\n",
                 text.c_str(), scanOk, scan, ok, value);
    std::abort();
}

void compare(const std::string& text)
{
    long double scan = 0;
    bool aborted = false;
    const bool scanOk = mivo::EvaluateExpressionScan(text, scan, &aborted);
    if (aborted)
        return;
    long double value = 0;
    const bool ok = mivo::EvaluateExpression(text, value);
    if (ok != scanOk || !same(value, scan))
        differ(text, scanOk, scan, ok, value);
}

// The number's full decimal expansion, negatives in brackets.
std::string exactText(double x)
{
    if (x == 0)
        return "0";
    char buffer[2000];
    const auto res = std::to_chars(buffer, buffer + sizeof buffer, std::fabs(x), std::chars_format::fixed, 1100);
    std::string digits(buffer, res.ptr);
    while (digits.back() == '0')
        digits.pop_back();
    if (digits.back() == '.')
        digits.pop_back();
    return x < 0 ? "(-" + digits + ")" : digits;
}

void compareSlots(const std::string& text, const std::uint8_t* data, std::size_t size)
{
    std::string marked = mivo::PrepareExpression(text);
    std::size_t count = 0;
    for (char& c : marked)
        if (c == '#')
            c = mivo::TCompiledExpression::SlotMark;
    for (const char c : marked)
        if (c == mivo::TCompiledExpression::SlotMark)
            ++count;
    if (count == 0)
        return;
    const mivo::TCompiledExpression compiled(marked);
    if (!compiled.SlotsStandAlone())
        return;
    std::vector<long double> slots(count, 0);
    std::string substituted;
    std::size_t k = 0;
    for (const char c : marked) {
        if (c != mivo::TCompiledExpression::SlotMark) {
            substituted += c;
            continue;
        }
        const std::size_t at = 2 * k;
        const auto raw = static_cast<std::int16_t>(at + 1 < size ? (data[at] | (data[at + 1] << 8)) : 0);
        const double x = raw / 8.0;
        slots[k++] = x;
        substituted += exactText(x);
    }
    long double scan = 0;
    bool aborted = false;
    const bool scanOk = mivo::EvaluateExpressionScan(substituted, scan, &aborted);
    if (aborted)
        return;
    long double value = 0;
    const bool ok = compiled.Evaluate(value, slots.data());
    if (ok != scanOk || !same(value, scan))
        differ(substituted, scanOk, scan, ok, value);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    std::size_t end = 0;
    while (end < size && data[end] != 0)
        ++end;
    const std::string text(reinterpret_cast<const char*>(data), end);
    const std::size_t rest = end < size ? end + 1 : size;
    compare(text);
    compare(mivo::PrepareExpression(text));
    compareSlots(text, data + rest, size - rest);
    return 0;
}
