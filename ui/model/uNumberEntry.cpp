/*
 * Judges typed keys and finished entries for number fields, and builds the Russian refusal
 * messages the fields show. NumberKey decides each key from the field's kind, the text around the
 * caret and any exponent mark already typed. The *Refusal functions judge a finished value and
 * return an empty string when it stands. Bounds and values go through shown, so whole values print
 * as plain digits.
 */
#include "ui/model/uNumberEntry.h"

#include "core/mcComponent.h"
#include "core/uUtils.h"

#include <algorithm>
#include <cmath>

namespace mivo {

namespace {

// Integer kinds take neither separator nor exponent; only signed kinds take a leading minus.
bool isInteger(TNumberKind kind) { return kind == TNumberKind::Integer || kind == TNumberKind::UnsignedInteger; }
bool isSigned(TNumberKind kind) { return kind == TNumberKind::Real || kind == TNumberKind::Integer; }

// What the field takes, for a key it cannot.
std::string takes(TNumberKind kind)
{
    switch (kind) {
    case TNumberKind::Real:
        return "Здесь вводится число: цифры, один десятичный разделитель, знак «-» в начале и порядок «E».";
    case TNumberKind::UnsignedReal:
        return "Здесь вводится число не меньше 0: цифры, один десятичный разделитель и порядок «E».";
    case TNumberKind::Integer:
        return "Здесь вводится целое число: цифры и знак «-» в начале.";
    default:
        return "Здесь вводится целое число не меньше 0: только цифры.";
    }
}

TNumberKey refused(std::string why) { return {0, std::move(why)}; }

// Whole numbers as their digits (a 32-bit bound is not "2.147E9"), others as shown everywhere.
std::string shown(double x)
{
    // Example: 2147483647.0 prints as "2147483647", while 0.5, infinities and values from 1e15 up
    // go to FloatToText. Below 1e15 a whole double converts to long long exactly.
    if (std::isfinite(x) && x == std::trunc(x) && std::fabs(x) < 1e15)
        return std::to_string(static_cast<long long>(x));
    return FloatToText(x);
}

} // namespace

const char* const InputErrorText = "Ошибка ввода значения!";
const char* const EmptyEntryText = "Ошибка ввода значения! Значение не введено: введите число.";

std::string NotNumberRefusal(const std::string& text)
{
    // Only spaces and tabs, or nothing at all, count as blank.
    return text.find_first_not_of(" \t") == std::string::npos ? EmptyEntryText : InputErrorText;
}

std::string MoveLimitsRefusal(double up, double down, double minMove, bool minTyped)
{
    // A minimum move IsZero counts as zero puts no bound on the move limits.
    if (IsZero(minMove))
        return {};
    // Example: up 0.5, down 2, minMove 1. Typed as the minimum, MinMove is refused against
    // MaxMoveUp; typed as a limit, MaxMoveUp is refused against MinMove. Up is checked before down
    // either way.
    if (minTyped) {
        if (minMove > up)
            return BoundRefusal("MinMove", minMove, true, "MaxMoveUp", up);
        if (minMove > down)
            return BoundRefusal("MinMove", minMove, true, "MaxMoveDown", down);
        return {};
    }
    if (up < minMove)
        return BoundRefusal("MaxMoveUp", up, false, "MinMove", minMove);
    if (down < minMove)
        return BoundRefusal("MaxMoveDown", down, false, "MinMove", minMove);
    return {};
}

TNumberKey NumberKey(TNumberKind kind, const std::string& rest, std::size_t caret, char32_t key, char decimalSep)
{
    if (key >= U'0' && key <= U'9')
        return {static_cast<char>(key), {}};
    // A real number takes an exponent as the files and the other readers do:
    // "1E308" is typed as it is read, never left as "1308".
    const std::size_t mark = isInteger(kind) ? std::string::npos : rest.find_first_of("Ee");
    // The caret is in the exponent when it sits past an E already typed.
    const bool inExponent = mark != std::string::npos && caret > mark;
    if (key == U',' || key == U'.') {
        if (isInteger(kind))
            return refused("Здесь вводится целое число: десятичный разделитель не вводится.");
        if (inExponent)
            return refused("Порядок «E» — целое число: десятичный разделитель в нем не вводится.");
        if (rest.find(decimalSep) != std::string::npos)
            return refused("В числе уже есть десятичный разделитель.");
        // Either separator key enters the process separator, and it is refused if that separator
        // is already in the text.
        return {decimalSep, {}};
    }
    if ((key == U'e' || key == U'E') && !isInteger(kind)) {
        const std::string before = rest.substr(0, std::min(caret, rest.size()));
        const std::string after = rest.substr(before.size());
        // E needs a digit before the caret, only digits after it, and no E yet. Example: rest
        // "1,5" with caret 3 gives "1,5E"; caret 1 in "1,5" is refused, because ",5" follows.
        if (mark != std::string::npos || before.find_first_of("0123456789") == std::string::npos ||
            after.find_first_not_of("0123456789") != std::string::npos)
            return refused("Порядок «E» ставится после цифр числа, один раз.");
        return {'E', {}};
    }
    if (key == U'-') {
        // The exponent's sign, right after its mark; an unsigned number takes it too (1E-3).
        if (inExponent && caret == mark + 1 && rest.compare(caret, 1, "-") != 0)
            return {'-', {}};
        if (!isSigned(kind))
            return refused("Значение здесь не может быть отрицательным: знак «-» не вводится.");
        // A leading minus goes in only at caret 0, and only when the text has none yet.
        if (caret != 0 || (!rest.empty() && rest.front() == '-'))
            return refused(isInteger(kind) ? "Знак «-» ставится только в начале числа, один раз."
                                           : "Знак «-» ставится только в начале числа или сразу после «E», один раз.");
        return {'-', {}};
    }
    return refused(takes(kind));
}

std::string BoundRefusal(const std::string& name, double x, bool above, const std::string& boundName, double bound)
{
    std::string bounded = shown(bound);
    if (!boundName.empty())
        bounded = boundName + " = " + bounded;
    return std::string(InputErrorText) + " " + name + " = " + shown(x) + (above ? " больше " : " меньше ") +
           bounded + ". Значение не изменено.";
}

std::string SettingRefusal(const std::string& name, const std::string& text, const std::string& why)
{
    return std::string(InputErrorText) + " " + name + " = " + text + ": " + why + ". Значение не изменено.";
}

std::string MoveControlRefusal(const std::string& name, double x, const std::string& flag)
{
    if (!IsZero(x))
        return {};
    return std::string(InputErrorText) + " " + name + " = " + shown(x) + " меньше 1E-6, а при таком шаге подготовка MV " +
           "выключает " + flag + ". Значение не изменено.";
}

std::string KindRefusal(TNumberKind kind, const std::string& name, double x)
{
    // Text fields and NaN are not judged here. Example: in an Integer field 3E9 is refused as
    // above 2147483647 and 2.5 as a fraction; in an unsigned integer field -1 is refused against 0
    // before any range check.
    if (kind == TNumberKind::Text || std::isnan(x))
        return {};
    if (!isSigned(kind) && x < 0)
        return BoundRefusal(name, x, false, "", 0);
    if (!isInteger(kind))
        return {};
    if (x < -2147483648.0)
        return BoundRefusal(name, x, false, "", -2147483648.0);
    if (x > 2147483647.0)
        return BoundRefusal(name, x, true, "", 2147483647.0);
    if (x != std::trunc(x))
        return std::string(InputErrorText) + " " + name + " = " + FloatToText(x) +
               " — здесь вводится целое число. Значение не изменено.";
    return {};
}

} // namespace mivo
