/*
 * Parses integer texts for attribute writes. When TextToInt rejects a text, a plain decimal text
 * (too long for TextToInt) is refused with false. Any other text either raises again or goes to a
 * word parser. Range checks turn numbers outside a range into false and leave the output
 * untouched.
 */
#include "core/uAttrTable.h"

#include "core/uUtils.h"

namespace mivo {

namespace {

// Sign and decimal digits only, blanks around: a number, however long.
bool isDecimalText(const std::string& text)
{
    std::size_t i = text.find_first_not_of(" \t");
    if (i == std::string::npos)
        return false;
    if (text[i] == '+' || text[i] == '-')
        ++i;
    const std::size_t end = text.find_last_not_of(" \t") + 1;
    if (i >= end)
        return false;
    // For example, "  -12 " passes, while "+", "1e3" and an all-blank text fail.
    for (; i < end; ++i)
        if (text[i] < '0' || text[i] > '9')
            return false;
    return true;
}

} // namespace

bool TextToIntIn(const std::string& text, std::int64_t lo, std::int64_t hi, std::int32_t& n)
{
    std::int32_t value = 0;
    try {
        value = TextToInt(text);
    } catch (const EConvertError&) {
        // A number beyond 32 bits lies outside every field: refused like any other.
        if (isDecimalText(text))
            return false;
        throw;
    }
    if (value < lo || value > hi)
        return false;
    n = value;
    return true;
}

bool TryCodeFromAttrText(const std::string& text, std::uint8_t (*parse)(const std::string&), std::uint8_t& code)
{
    std::int32_t n = 0;
    try {
        n = TextToInt(text);
    } catch (const EConvertError&) {
        // A too-long number is refused, and any other non-number, such as a word, is taken from
        // parse. For numbers, "300" gives false and "7" gives code 7.
        if (isDecimalText(text))
            return false;
        code = parse(text);
        return true;
    }
    if (n < 0 || n > 255)
        return false;
    code = static_cast<std::uint8_t>(n);
    return true;
}

} // namespace mivo
