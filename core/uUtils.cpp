/*
 * Converts between text and numbers, checks and escapes UTF-8, and handles fixed-size vectors
 * (NumVector, IntVector, StrVector, ByteVector) indexed 0 to VectorHigh. Number text is read and
 * written with the decimal separator held in runtime().decimalSep, which LoadDecimalSeparator sets
 * from the locale environment, so it should run before any conversion. Parsing runs text through
 * NumberText, which keeps only number characters, and then through readKept, which validates and
 * converts. The used length of a vector is found by scanning down from VectorHigh for the last
 * non-zero, not-near-zero or non-empty element. Helpers that fill a vector from text raise
 * EListIndexError past VectorHigh and EConvertError on malformed numbers.
 */
#include "core/uUtils.h"

#include "core/mcCreate.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <langinfo.h>
#include <limits>
#include <locale.h>

namespace mivo {

namespace {

// Reads the shared separator on every call, so a later LoadDecimalSeparator changes every
// conversion that follows it.
char sep() { return runtime().decimalSep; }

// Lead bytes 0xF8 and above, and continuation bytes met on their own, count as one-byte
// characters, so a walk over malformed text still moves forward.
std::size_t utf8Len(unsigned char lead)
{
    if (lead < 0x80)
        return 1;
    if ((lead & 0xE0) == 0xC0)
        return 2;
    if ((lead & 0xF0) == 0xE0)
        return 3;
    if ((lead & 0xF8) == 0xF0)
        return 4;
    return 1; // stray byte: a character of its own
}

// Length of the UTF-8 character starting at pos, never past the end.
std::size_t charLenAt(const std::string& s, std::size_t pos)
{
    // pos must be below s.size(); a three-byte lead with only one byte left gives 1, not 3.
    const std::size_t n = utf8Len(static_cast<unsigned char>(s[pos]));
    return std::min(n, s.size() - pos);
}

[[noreturn]] void throwInvalidFloat(const std::string& text)
{
    throw EConvertError("\"" + text + "\" is an invalid float");
}

[[noreturn]] void throwInvalidInt(const std::string& text)
{
    throw EConvertError("\"" + text + "\" is an invalid integer");
}

// The error carries the index that fell outside 0 to VectorHigh.
[[noreturn]] void throwVectorIndex(std::int64_t index)
{
    throw EListIndexError("Индекс вне границ вектора (" + std::to_string(index) + ")");
}

// Half to even, saturated to the 64-bit range; NaN gives 0.
std::int64_t roundHalfEven(double x)
{
    if (std::isnan(x))
        return 0;
    // Any double at or beyond this magnitude cannot fit in int64, so it saturates before the cast
    // below.
    constexpr double lim = 9223372036854775807.0; // 2^63
    if (x >= lim)
        return std::numeric_limits<std::int64_t>::max();
    if (x <= -lim)
        return std::numeric_limits<std::int64_t>::min();
    // 2.5 has floor 2 and diff 0.5, and 2 is even, so it gives 2; 3.5 gives 4; -2.5 has floor -3,
    // which is odd, so it gives -2.
    const double f = std::floor(x);
    const double diff = x - f;
    double r;
    if (diff > 0.5)
        r = f + 1.0;
    else if (diff < 0.5)
        r = f;
    else
        r = std::fmod(f, 2.0) == 0.0 ? f : f + 1.0;
    return static_cast<std::int64_t>(r);
}

// General format with prec significant digits; exponent form when the
// decimal exponent is at least expFrom or below -5, the exponent with at
// least expDigits digits.
std::string formatGeneral(double x, int prec, int expFrom, char separator, int expDigits = 0)
{
    // These spellings are the ones TryNonFiniteText reads back. Negative zero also compares equal
    // to 0.0 and gives "0".
    if (std::isnan(x))
        return "Nan";
    if (std::isinf(x))
        return x > 0 ? "+Inf" : "-Inf";
    if (x == 0.0)
        return "0";

    // 17 significant digits, correctly rounded: d.dddddddddddddddde±xx
    char buf[64];
    // With 16 digits after the point the mantissa always has 17 digits, the sign is dropped by
    // fabs, and the exponent follows 'e' with its own sign.
    const auto res = std::to_chars(buf, buf + sizeof buf, std::fabs(x), std::chars_format::scientific, 16);
    const std::string sci(buf, res.ptr);
    const std::size_t epos = sci.find('e');
    // Joins the leading digit to the 16 after the point, giving a 17-digit string with no point,
    // which is then rounded by hand.
    std::string digits = sci.substr(0, 1) + sci.substr(2, epos - 2);
    int e = 0;
    {
        const char* p = sci.data() + epos + 1;
        if (*p == '+')
            ++p;
        std::from_chars(p, sci.data() + sci.size(), e);
    }

    // prec must be 1 to 17; substr would raise for a larger value. Rounding is half-up on the
    // decimal digits, not on the binary value.
    std::string kept = digits.substr(0, static_cast<std::size_t>(prec));
    const std::string dropped = digits.substr(static_cast<std::size_t>(prec));
    const std::size_t m = dropped.size();
    bool up = m > 0 && dropped[0] >= '5';
    if (!up && m >= 4 && dropped[0] == '4' && (dropped[m - 2] == '8' || dropped[m - 2] == '9')) {
        // 4, then only 9s, then 8 or 9, then any digit: the tail of a value
        // just below a half in binary, rounded up as the decimal text suggests.
        up = true;
        for (std::size_t i = 1; i + 2 < m; ++i)
            if (dropped[i] != '9')
                up = false;
    }
    // Carries through trailing 9s; when every kept digit is 9 the result is 1 followed by zeros
    // and the exponent grows, so 9999 rounded up becomes 1000 with e one higher.
    if (up) {
        int i = prec - 1;
        while (i >= 0 && kept[static_cast<std::size_t>(i)] == '9') {
            kept[static_cast<std::size_t>(i)] = '0';
            --i;
        }
        if (i < 0) {
            kept = "1" + std::string(static_cast<std::size_t>(prec - 1), '0');
            ++e;
        } else {
            ++kept[static_cast<std::size_t>(i)];
        }
    }

    std::string out = x < 0 ? "-" : "";
    auto stripZeros = [](std::string s) {
        while (!s.empty() && s.back() == '0')
            s.pop_back();
        return s;
    };
    // FloatToText uses prec 4 and expFrom 4: 12345 keeps 1234, drops a leading 5, rounds to 1235
    // and prints "1.235E4" with a point separator.
    if (e >= expFrom || e < -5) {
        out += kept[0];
        const std::string frac = stripZeros(kept.substr(1));
        if (!frac.empty())
            out += separator + frac;
        out += 'E';
        if (e < 0)
            out += '-';
        const std::string exp = std::to_string(std::abs(e));
        if (static_cast<int>(exp.size()) < expDigits)
            out += std::string(static_cast<std::size_t>(expDigits) - exp.size(), '0');
        out += exp;
    } else if (e >= 0) {
        // Every caller passes expFrom no greater than prec, so here e + 1 never exceeds the kept
        // digits.
        out += kept.substr(0, static_cast<std::size_t>(e) + 1);
        const std::string frac = stripZeros(kept.substr(static_cast<std::size_t>(e) + 1));
        if (!frac.empty())
            out += separator + frac;
    } else {
        out += '0';
        out += separator;
        // Kept 1230 at e = -3 gives "0" then the separator, two zeros and "123", that is 0.00123.
        out += std::string(static_cast<std::size_t>(-e - 1), '0') + stripZeros(kept);
    }
    return out;
}

// Builds the kept text of one number from its characters.
struct NumberText {
    // Digits, at most one separator written as the runtime one, a leading or exponent minus, and
    // at most one 'E'.
    std::string kept;
    bool sepSeen = false;
    bool expSeen = false;

    // Characters outside these cases, '+' and blanks included, are dropped, so "1.234,5" keeps
    // 1.2345 because the second separator is ignored.
    void feed(char c)
    {
        if (c >= '0' && c <= '9') {
            kept += c;
        } else if (c == ',' || c == '.') {
            if (!sepSeen) {
                kept += sep();
                sepSeen = true;
            }
        } else if (c == '-') {
            // A minus is kept only first or after the exponent mark; elsewhere it is dropped, so
            // "5-3" keeps 53.
            if (kept.empty() || expSeen)
                kept += c;
        } else if (c == 'E' || c == 'e') {
            // An 'E' before any kept character is dropped, so "E5" keeps only 5.
            if (!kept.empty() && !expSeen) {
                kept += 'E';
                expSeen = true;
            }
        }
    }

    void clear()
    {
        kept.clear();
        sepSeen = expSeen = false;
    }

    // A lone minus counts as no number, so it is skipped rather than refused.
    bool empty() const { return kept.empty() || kept == "-"; }
};

// Reads a kept number text: [-]digits[sep digits][E[-]digits], at least one
// mantissa digit. Values outside the double range are refused.
double readKept(const std::string& kept)
{
    std::size_t i = 0;
    const std::size_t n = kept.size();
    if (i < n && kept[i] == '-')
        ++i;
    int mantDigits = 0;
    bool sepFound = false;
    while (i < n && kept[i] != 'E') {
        if (kept[i] >= '0' && kept[i] <= '9')
            ++mantDigits;
        else if ((kept[i] == ',' || kept[i] == '.') && !sepFound)
            sepFound = true;
        else
            throwInvalidFloat(kept);
        ++i;
    }
    if (mantDigits == 0)
        throwInvalidFloat(kept);
    // An exponent mark must be followed by at least one digit after an optional minus; "1E" and
    // "1E-" are refused.
    if (i < n) {
        ++i; // 'E'
        if (i < n && kept[i] == '-')
            ++i;
        if (i == n)
            throwInvalidFloat(kept);
        for (; i < n; ++i)
            if (kept[i] < '0' || kept[i] > '9')
                throwInvalidFloat(kept);
    }
    // from_chars reads only a point, so a comma separator is turned into one here.
    std::string plain = kept;
    for (char& c : plain)
        if (c == ',')
            c = '.';
    double v = 0.0;
    // Out-of-range values make from_chars set an error code, so they are refused rather than
    // turned into infinity.
    const auto r = std::from_chars(plain.data(), plain.data() + plain.size(), v, std::chars_format::general);
    if (r.ec != std::errc() || r.ptr != plain.data() + plain.size())
        throwInvalidFloat(kept);
    return v;
}

// Writes at index count and advances it, so items land from index 0; count must be within 0 to
// VectorHigh before each store.
template <typename V, typename T>
void store(V& v, std::int32_t& count, T value)
{
    if (count < 0 || count > VectorHigh)
        throwVectorIndex(count);
    v[static_cast<std::size_t>(count)] = value;
    ++count;
}

// isSep marks the characters that end a number; characters that are neither separators nor number
// characters vanish inside NumberText.
void parseNumbers(const std::string& text, NumVector& v, std::int32_t& count, std::string* numbers,
    bool (*isSep)(char))
{
    count = 0;
    // Empty text leaves v untouched and reports no numbers, but numbers reads "0".
    if (text.empty()) {
        if (numbers)
            *numbers = "0";
        return;
    }
    if (numbers)
        numbers->clear();
    NumberText num;
    // Each kept number is validated, stored and appended to numbers with a trailing space; an
    // invalid one raises EConvertError and stops the parse.
    auto flush = [&] {
        if (!num.empty()) {
            const double x = readKept(num.kept);
            store(v, count, x);
            if (numbers)
                *numbers += num.kept + ' ';
        }
        num.clear();
    };
    for (char c : text) {
        if (isSep(c))
            flush();
        else
            num.feed(c);
    }
    flush();
}

// The fallback when the named locale is missing on this system: the separator is chosen from a
// list of language codes.
char languageDecimalSep(const std::string& name)
{
    // Languages whose numbers use a decimal comma.
    static const char* const comma[] = {"ru", "uk", "be", "kk", "uz", "ky", "tg", "az", "hy", "ka", "ro", "bg",
        "sr", "hr", "bs", "sl", "mk", "cs", "sk", "pl", "hu", "lt", "lv", "et", "fi", "sv", "da", "nb", "nn", "no",
        "is", "de", "nl", "fr", "es", "it", "pt", "ca", "gl", "eu", "el", "tr", "id", "vi"};
    // The language is the part before the first '_', '.' or '@', lowercased, so "de_DE.UTF-8"
    // gives "de" and a comma; "C" gives a point.
    const std::string lang = asciiLower(name.substr(0, name.find_first_of("_.@")));
    for (const char* c : comma)
        if (lang == c)
            return ',';
    return '.';
}

} // namespace

// Returns at most maxBytes bytes without splitting a UTF-8 character.
std::string CutUtf8(const std::string& text, std::size_t maxBytes)
{
    if (text.size() <= maxBytes)
        return text;
    std::size_t n = maxBytes;
    // text[n] is the first byte dropped; while it is a continuation byte, the character it belongs
    // to is dropped whole, so "aé" cut at 2 bytes gives "a".
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80)
        --n;
    return text.substr(0, n);
}

namespace {

// Length of the well-formed UTF-8 character at pos, 0 where none starts.
std::size_t wellFormedAt(const std::string& s, std::size_t pos)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
    const unsigned char c = at(0);
    if (c < 0x80)
        return 1;
    std::size_t n = 0;
    // The second byte's range is narrowed for E0, ED, F0 and F4 so that overlong forms, surrogates
    // and code points above U+10FFFF are refused.
    unsigned char lo = 0x80, hi = 0xBF; // the second byte's range
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        lo = c == 0xE0 ? 0xA0 : 0x80;
        hi = c == 0xED ? 0x9F : 0xBF;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        lo = c == 0xF0 ? 0x90 : 0x80;
        hi = c == 0xF4 ? 0x8F : 0xBF;
    } else {
        return 0;
    }
    // The length check comes before reading any byte after the lead, so a character cut off at the
    // end gives 0.
    if (s.size() - pos < n || at(1) < lo || at(1) > hi)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if ((at(k) & 0xC0) != 0x80)
            return 0;
    return n;
}

} // namespace

// Empty text counts as UTF-8.
bool IsUtf8(const std::string& text)
{
    for (std::size_t pos = 0; pos < text.size();) {
        const std::size_t n = wellFormedAt(text, pos);
        if (n == 0)
            return false;
        pos += n;
    }
    return true;
}

namespace {

// A control character of n bytes at pos: C0 and DEL, C1 (U+0080 to U+009F),
// U+2028 and U+2029.
bool isControlAt(const std::string& s, std::size_t pos, std::size_t n)
{
    const auto at = [&](std::size_t k) { return static_cast<unsigned char>(s[pos + k]); };
    if (n == 1)
        return at(0) < 0x20 || at(0) == 0x7F;
    // A well-formed two-byte character starting with C2 has a second byte of at least 0x80, so
    // this test matches U+0080 to U+009F.
    if (n == 2)
        return at(0) == 0xC2 && at(1) <= 0x9F;
    return n == 3 && at(0) == 0xE2 && at(1) == 0x80 && (at(2) == 0xA8 || at(2) == 0xA9);
}

// Copies well-formed characters and writes every other byte as \xHH in uppercase hex; oneLine also
// escapes control characters, each of their bytes in turn.
std::string shownBytes(const std::string& text, bool oneLine)
{
    static const char digits[] = "0123456789ABCDEF";
    std::string shown;
    for (std::size_t pos = 0; pos < text.size();) {
        // A NUL would end the message where it is shown.
        std::size_t n = text[pos] == '\0' ? 0 : wellFormedAt(text, pos);
        // A malformed byte gives n = 0, so exactly one byte is escaped and the scan resumes at the
        // next byte.
        if (n > 0 && !(oneLine && isControlAt(text, pos, n))) {
            shown.append(text, pos, n);
            pos += n;
            continue;
        }
        for (const std::size_t end = pos + std::max<std::size_t>(n, 1); pos < end; ++pos) {
            const auto c = static_cast<unsigned char>(text[pos]);
            shown += "\\x";
            shown += digits[c >> 4];
            shown += digits[c & 15];
        }
    }
    return shown;
}

} // namespace

// Keeps line breaks and tabs; only NUL and malformed bytes are escaped.
std::string ShownUtf8(const std::string& text) { return shownBytes(text, false); }

// Escapes control characters too, so "a\nb" becomes a\x0Ab on one line.
std::string OneLineText(const std::string& text) { return shownBytes(text, true); }

std::string asciiLower(const std::string& text)
{
    std::string r = text;
    for (char& c : r)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return r;
}

// Four significant digits, exponent form from 1E4 up and below 1E-5.
std::string FloatToText(double x) { return formatGeneral(x, 4, 4, sep()); }

std::string FloatToGeneralText(double x, int precision, char separator, int expDigits)
{
    // The precision is clamped to the 17 digits formatGeneral can supply, and the same value sets
    // where exponent form begins.
    precision = std::clamp(precision, 1, 17);
    return formatGeneral(x, precision, precision, separator, expDigits);
}

// Writes the shortest text that reads back to the same double, using the runtime separator and an
// 'E' exponent.
std::string FloatToValueText(double x)
{
    if (std::isnan(x) || std::isinf(x) || x == 0.0)
        return formatGeneral(x, 4, 4, sep());
    char buf[64];
    // With no format given, to_chars picks the shortest round-trip form, fixed or scientific.
    const auto res = std::to_chars(buf, buf + sizeof buf, x);
    std::string out;
    const char* p = buf;
    while (p < res.ptr) {
        const char c = *p++;
        if (c == '.') {
            out += sep();
        } else if (c == 'e') {
            out += 'E';
            if (*p == '+')
                ++p;
            else if (*p == '-')
                out += *p++;
            // Drops the '+' and the leading zeros of the exponent but keeps its last digit, so
            // 1e-07 becomes 1E-7.
            while (p + 1 < res.ptr && *p == '0')
                ++p;
        } else {
            out += c;
        }
    }
    return out;
}

std::string IntToText(std::int32_t n) { return std::to_string(n); }

std::string BoolToText(bool b) { return b ? "true" : "false"; }

int BoolToInt(bool b) { return b ? 1 : 0; }

double IntToFloat(std::int32_t n) { return static_cast<double>(n); }

// Half to even with saturation, so 0.5 gives 0, 1.5 gives 2 and NaN gives 0.
std::int64_t FloatToInt(double x) { return roundHalfEven(x); }

std::string ValueToText(double x) { return FloatToText(x); }
std::string ValueToText(std::int32_t n) { return IntToText(n); }
std::string ValueToText(bool b) { return BoolToText(b); }

// Gives the sign as a separate spaced operator and the magnitude with 15 significant digits; zero
// is not above 0, so it gives " - 0".
std::string SignedTermText(double x)
{
    if (x > 0)
        return " + " + formatGeneral(x, 15, 15, sep());
    return " - " + formatGeneral(std::fabs(x), 15, 15, sep());
}

// Near-zero values (magnitude at most 1e-8), NaN and infinities give one digit and no decimals.
void ValueDigits(double x, int& digits, int& decimals)
{
    if (!(std::fabs(x) > 1e-8) || std::isinf(x)) {
        digits = 1;
        decimals = 0;
        return;
    }
    // The step starts one decade below the value, then is halved or doubled to keep x/step between
    // 3 and 10: for 250, log10 gives about 2.4, rounded after subtracting 1 gives step 10, 25 is
    // above 10 so the step becomes 20, which yields digits 2 and decimals raised to 4.
    const auto n = static_cast<int>(roundHalfEven(std::log10(std::fabs(x)) - 1.0));
    double step = std::pow(10.0, n);
    if (x / step < 3)
        step /= 2;
    if (x / step > 10)
        step *= 2;
    digits = static_cast<int>(roundHalfEven(std::fabs(std::log10(step))));
    if (step > 1) {
        decimals = 0;
        digits += 1;
    } else {
        decimals = digits;
    }
    // Whatever the step, no fewer than 4 decimals are reported.
    if (decimals < 4)
        decimals = 4;
}

// Case-insensitive, so it reads the "Nan", "+Inf" and "-Inf" written by formatGeneral as well as
// "inf".
bool TryNonFiniteText(const std::string& text, double& x)
{
    const std::string t = asciiLower(text);
    if (t == "nan")
        x = std::numeric_limits<double>::quiet_NaN();
    else if (t == "+inf" || t == "inf")
        x = std::numeric_limits<double>::infinity();
    else if (t == "-inf")
        x = -std::numeric_limits<double>::infinity();
    else
        return false;
    return true;
}

// Reads text written by the formatters: non-finite spellings first, since TextToFloat would turn
// "nan" into 0.
double StoredTextToFloat(const std::string& text)
{
    double x = 0.0;
    return TryNonFiniteText(text, x) ? x : TextToFloat(text);
}

// Lenient: characters that cannot be part of a number are dropped, and text with no digits gives
// 0.0, but a kept text such as "1E" raises EConvertError.
double TextToFloat(const std::string& text)
{
    NumberText num;
    for (char c : text)
        num.feed(c);
    if (num.empty())
        return 0.0;
    return readKept(num.kept);
}

// Strict: the whole text must be one number after commas become points and one leading '+' is
// skipped; blanks or an out-of-range value give false.
bool TryTextToNumber(const std::string& text, double& x)
{
    std::string s = text;
    for (char& c : s)
        if (c == ',')
            c = '.';
    if (s.empty())
        return false;
    const char* first = s.data();
    if (*first == '+')
        ++first;
    const auto res = std::from_chars(first, s.data() + s.size(), x);
    return res.ec == std::errc() && res.ptr == s.data() + s.size();
}

// Checks only the shape: an optional sign, digits with at most one ',' or '.', then an optional
// 'E' or 'e' with an optional sign and at least one digit; ".5" and "5." pass.
bool IsNumberText(const std::string& text)
{
    const std::size_t n = text.size();
    std::size_t i = 0;
    auto sign = [&] {
        if (i < n && (text[i] == '-' || text[i] == '+'))
            ++i;
    };
    sign();
    int digits = 0;
    bool sepSeen = false;
    for (; i < n && text[i] != 'E' && text[i] != 'e'; ++i) {
        if (IsDigit(text[i]))
            ++digits;
        else if ((text[i] == ',' || text[i] == '.') && !sepSeen)
            sepSeen = true;
        else
            return false;
    }
    if (digits == 0)
        return false;
    if (i == n)
        return true;
    ++i;
    sign();
    if (i == n)
        return false;
    for (; i < n; ++i)
        if (!IsDigit(text[i]))
            return false;
    return true;
}

namespace {

// The text without the blanks around it.
std::string unpadded(const std::string& text)
{
    // Only spaces are trimmed; text of spaces alone gives an empty string.
    const std::size_t b = text.find_first_not_of(' ');
    return b == std::string::npos ? std::string() : text.substr(b, text.find_last_not_of(' ') - b + 1);
}

} // namespace

// The shape check comes first so the lenient TextToFloat never sees stray characters; a value
// outside the double range still gives false through the caught EConvertError.
bool TryNumberText(const std::string& text, double& x)
{
    const std::string t = unpadded(text);
    if (!IsNumberText(t))
        return false;
    try {
        x = TextToFloat(t);
    } catch (const EConvertError&) {
        return false;
    }
    return true;
}

// Pieces are split at single spaces and empty pieces are skipped, so empty text or text of blanks
// alone counts as a list.
bool IsNumberListText(const std::string& text)
{
    std::size_t from = 0;
    while (from < text.size()) {
        std::size_t to = text.find(' ', from);
        if (to == std::string::npos)
            to = text.size();
        if (to > from && !IsNumberText(text.substr(from, to - from)))
            return false;
        from = to + 1;
    }
    return true;
}

// Allows only decimal digits after one optional sign, so the base prefixes TextToInt accepts are
// refused here; x is left unchanged on false.
bool TryIntegerText(const std::string& text, std::int32_t& n)
{
    const std::string t = unpadded(text);
    if (t.empty())
        return false;
    const std::size_t digits = t.front() == '+' || t.front() == '-' ? 1 : 0;
    if (digits == t.size() || t.find_first_not_of("0123456789", digits) != std::string::npos)
        return false;
    try {
        n = TextToInt(t);
    } catch (const EConvertError&) {
        return false;
    }
    return true;
}

// Also accepts real number text with an integral value in the int32 range, so "12,0" and "1E3"
// give 12 and 1000.
bool TryWholeText(const std::string& text, std::int32_t& n)
{
    if (TryIntegerText(text, n))
        return true;
    double x = 0.0;
    if (!TryNumberText(text, x) || x != std::trunc(x) || x < INT32_MIN || x > INT32_MAX)
        return false;
    n = static_cast<std::int32_t>(x);
    return true;
}

// Reads an int32 after leading spaces or tabs and an optional sign, in base 16 after '$', 'x' or
// "0x", base 8 after '&' and base 2 after '%'; anything after the digits, trailing blanks
// included, raises EConvertError.
std::int32_t TextToInt(const std::string& text)
{
    std::size_t i = 0;
    const std::size_t n = text.size();
    while (i < n && (text[i] == ' ' || text[i] == '\t'))
        ++i;
    bool neg = false;
    if (i < n && (text[i] == '+' || text[i] == '-')) {
        neg = text[i] == '-';
        ++i;
    }
    // 'x' alone is tested before "0x", so "0x1F" reaches the "0x" branch only because its first
    // character is '0'.
    int base = 10;
    if (i < n && text[i] == '$') {
        base = 16;
        ++i;
    } else if (i < n && (text[i] == 'x' || text[i] == 'X')) {
        base = 16;
        ++i;
    } else if (i + 1 < n && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
        base = 16;
        i += 2;
    } else if (i < n && text[i] == '&') {
        base = 8;
        ++i;
    } else if (i < n && text[i] == '%') {
        base = 2;
        ++i;
    }
    if (i == n)
        throwInvalidInt(text);
    std::int64_t value = 0;
    for (; i < n; ++i) {
        const char c = text[i];
        int d;
        if (c >= '0' && c <= '9')
            d = c - '0';
        else if (c >= 'a' && c <= 'z')
            d = c - 'a' + 10;
        else if (c >= 'A' && c <= 'Z')
            d = c - 'A' + 10;
        else
            throwInvalidInt(text);
        if (d >= base)
            throwInvalidInt(text);
        value = value * base + d;
        // Capping the magnitude at 2147483648 lets "-2147483648" through while stopping any larger
        // text before int64 could overflow.
        if (value > 2147483648LL)
            throwInvalidInt(text);
    }
    if (neg)
        value = -value;
    // Only the positive side can exceed the range here, so "2147483648" is refused while its
    // negative passes.
    if (value > std::numeric_limits<std::int32_t>::max())
        throwInvalidInt(text);
    return static_cast<std::int32_t>(value);
}

// Only the first character decides, or a leading two-byte UTF-8 letter; "true", "yes" and "1" give
// true, and empty text gives false.
bool TextToBool(const std::string& text)
{
    if (text.empty())
        return false;
    switch (text[0]) {
    case '+':
    case '1':
    case 'T':
    case 't':
    case 'Y':
    case 'y':
        return true;
    default:
        break;
    }
    // "Д" and "д"
    return text.rfind("\xD0\x94", 0) == 0 || text.rfind("\xD0\xB4", 0) == 0;
}

// The same 1e-8 bound marks unused NumVector elements and the near-zero case of ValueDigits.
bool IsNearZero(double x) { return std::fabs(x) < 1e-8; }

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Looks at the first byte alone, so "-" or "." on its own counts as a start.
bool IsNumberStart(const std::string& text)
{
    if (text.empty())
        return false;
    const char c = text[0];
    return c == ',' || c == '-' || c == '.' || IsDigit(c);
}

// Only spaces are touched: leading ones are skipped, each run inside becomes one space, and
// trailing ones are never written, so "  a   b  " gives "a b".
std::string CollapseBlanks(const std::string& text)
{
    std::string out;
    std::size_t i = 0;
    while (i < text.size() && text[i] == ' ')
        ++i;
    bool held = false;
    for (; i < text.size(); ++i) {
        if (text[i] == ' ') {
            held = true;
            continue;
        }
        // A held space is written only once a non-space follows it, which is what drops trailing
        // blanks.
        if (held)
            out += ' ';
        held = false;
        out += text[i];
    }
    return out;
}

std::string RemoveBlanks(const std::string& text)
{
    std::string out;
    for (char c : text)
        if (c != ' ')
            out += c;
    return out;
}

// c is a single byte and both outputs are cleared first; a text of one UTF-8 character or less
// leaves both empty.
void SplitAtChar(const std::string& text, char c, std::string& head, std::string& tail)
{
    head.clear();
    tail.clear();
    if (text.empty() || charLenAt(text, 0) == text.size())
        return; // fewer than two characters
    // Splits at the first c only; without one the whole text goes to head.
    const std::size_t p = text.find(c);
    if (p == std::string::npos) {
        head = text;
        return;
    }
    head = text.substr(0, p);
    tail = text.substr(p + 1);
}

// Sets runtime().decimalSep, which every later conversion in this file reads.
void LoadDecimalSeparator()
{
    const char* name = nullptr;
    // The first non-empty variable wins, in the POSIX order LC_ALL, LC_NUMERIC, LANG; with none
    // set the separator stays a point.
    for (const char* var : {"LC_ALL", "LC_NUMERIC", "LANG"}) {
        const char* v = std::getenv(var);
        if (v && *v) {
            name = v;
            break;
        }
    }
    char result = '.';
    if (name) {
        // A private locale object: the process locale is never switched.
        if (locale_t loc = newlocale(LC_NUMERIC_MASK, name, static_cast<locale_t>(nullptr))) {
            const char* radix = nl_langinfo_l(RADIXCHAR, loc);
            // Any radix other than exactly "," keeps the point.
            if (radix && std::strcmp(radix, ",") == 0)
                result = ',';
            freelocale(loc);
        } else {
            // Locale not installed here: judge by its language.
            result = languageDecimalSep(name);
        }
    }
    runtime().decimalSep = result;
}

// Numbers are split only at spaces, and the kept texts are not collected.
void ParseNumberList(const std::string& text, NumVector& v, std::int32_t& count)
{
    parseNumbers(text, v, count, nullptr, [](char c) { return c == ' '; });
}

// Tabs, spaces, '*', '+' and '/' all end a number, so "2*3" gives two numbers; numbers receives
// each kept text followed by a space.
void ParseNumbersText(const std::string& text, NumVector& v, std::int32_t& count, std::string& numbers)
{
    parseNumbers(text, v, count, &numbers,
        [](char c) { return c == '\t' || c == ' ' || c == '*' || c == '+' || c == '/'; });
}

// Unlike the other parsers, items land from index 1: count is advanced before each store, so v[0]
// is never written.
void ParseIndexList(const std::string& text, IntVector& v, std::int32_t& count)
{
    count = 0;
    std::string digits;
    bool range = false;
    auto endItem = [&] {
        if (digits.empty())
            return;
        const std::int32_t n = TextToInt(digits);
        digits.clear();
        auto add = [&](std::int32_t value) {
            // A store past VectorHigh raises before count moves.
            if (count >= VectorHigh)
                throwVectorIndex(count + 1);
            ++count;
            v[static_cast<std::size_t>(count)] = value;
        };
        // A range adds every integer after the element stored before the dash up to n, so "1 3-5"
        // stores 1, 3, 4, 5 at indexes 1 to 4 with count 4; when n is not above that element
        // nothing is added.
        if (range) {
            range = false;
            const std::int64_t last = v[static_cast<std::size_t>(count)];
            for (std::int64_t k = last + 1; k <= n; ++k)
                add(static_cast<std::int32_t>(k));
        } else {
            add(n);
        }
    };
    for (char c : text) {
        if (IsDigit(c)) {
            digits += c;
        } else if (c == ' ' || c == ',' || c == '.') {
            endItem();
        } else if (c == '-' && !digits.empty() && !range) {
            endItem();
            range = true;
        }
    }
    endItem();
}

// Splits at spaces and tabs, skips empty pieces and stores from index 0.
void SplitAtBlanks(const std::string& text, StrVector& v, std::int32_t& count)
{
    count = 0;
    std::string piece;
    for (char c : text) {
        if (c == ' ' || c == '\t') {
            if (!piece.empty())
                store(v, count, piece);
            piece.clear();
        } else {
            piece += c;
        }
    }
    if (!piece.empty())
        store(v, count, piece);
}

// separators is a set of UTF-8 characters; both strings are walked character by character, so a
// multi-byte separator matches only as a whole character.
void SplitAtChars(const std::string& text, const std::string& separators, StrVector& v, std::int32_t& count)
{
    count = 0;
    // With separators ";," the text "a;;b" yields "a" and "b", as empty pieces are skipped.
    auto isSeparator = [&](const std::string& ch) {
        for (std::size_t i = 0; i < separators.size();) {
            const std::size_t len = charLenAt(separators, i);
            if (separators.compare(i, len, ch) == 0)
                return true;
            i += len;
        }
        return false;
    };
    std::string piece;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t len = charLenAt(text, i);
        const std::string ch = text.substr(i, len);
        i += len;
        if (isSeparator(ch)) {
            if (!piece.empty())
                store(v, count, piece);
            piece.clear();
        } else {
            piece += ch;
        }
    }
    if (!piece.empty())
        store(v, count, piece);
}

// ---- Vectors ----

namespace {

// Gives one past the last used index, scanning from VectorHigh down; unused elements before it
// still count, and an unused vector gives 0.
template <typename V, typename Used>
std::int32_t usedLength(const V& v, Used used)
{
    for (int i = VectorHigh; i >= 0; --i)
        if (used(v[static_cast<std::size_t>(i)]))
            return i + 1;
    return 0;
}

bool numUsed(double x) { return !IsNearZero(x); }
bool intUsed(std::int32_t n) { return n != 0; }
bool strUsed(const std::string& s) { return !s.empty(); }

std::string elemText(double x) { return FloatToText(x); }
std::string elemText(std::int32_t n) { return IntToText(n); }
std::string elemText(std::uint8_t b) { return IntToText(b); }
std::string elemText(const std::string& s) { return s; }

// Elements from to last (inclusive), each followed by the separator.
template <typename V>
std::string joined(const V& v, std::int32_t from, std::int32_t last, char separator)
{
    // Each element, the last included, is followed by the separator, and last below from gives
    // empty text.
    std::string out;
    for (std::int32_t i = from; i <= last; ++i) {
        out += elemText(v[static_cast<std::size_t>(i)]);
        out += separator;
    }
    return out;
}

// Elements 1 to length - 1, or element 1 alone when there are none.
template <typename V>
std::string joinedFrom1(const V& v, std::int32_t length, char separator)
{
    // length is one past the last used index, so this ends at the last used element; a vector used
    // only at index 0 gives v[1]'s text with no separator, "0" for a NumVector.
    const std::int32_t n = length - 1;
    if (n < 1)
        return elemText(v[1]);
    return joined(v, 1, n, separator);
}

// A negative bound gives empty text, bounds in either order give the same range, and a bound past
// VectorHigh raises EListIndexError.
template <typename V>
std::string rangeText(const V& v, std::int32_t a, std::int32_t b)
{
    if (a < 0 || b < 0)
        return "";
    if (a > VectorHigh || b > VectorHigh)
        throwVectorIndex(std::max(a, b));
    return joined(v, std::min(a, b), std::max(a, b), ' ');
}

// Only the first n elements are reversed; dst elements from n on are left as they were.
template <typename V>
void reverseUsed(const V& src, V& dst, std::int32_t n)
{
    // The copy lets src and dst be the same vector without reading elements already overwritten.
    const V copy = src;
    for (std::int32_t j = 0; j < n; ++j)
        dst[static_cast<std::size_t>(j)] = copy[static_cast<std::size_t>(n - 1 - j)];
}

// Each element from first up to the last one equal to 1 is added at weight 2 to the power of its
// distance from first; elements past that last 1 and bits past 32 positions are ignored.
std::uint32_t toMask(const ByteVector& v, int first)
{
    int last = -1;
    for (int j = VectorHigh; j >= first; --j)
        if (v[static_cast<std::size_t>(j)] == 1) {
            last = j;
            break;
        }
    std::uint32_t mask = 0;
    // Stops after 32 positions so the shift never reaches the width of the mask.
    for (int j = first; j <= last && j - first < 32; ++j)
        mask += static_cast<std::uint32_t>(v[static_cast<std::size_t>(j)]) << (j - first);
    return mask;
}

// Clears everything from first up, then writes one bit per element until the mask runs out of set
// bits.
void fromMask(std::uint32_t mask, ByteVector& v, int first)
{
    for (int j = first; j <= VectorHigh; ++j)
        v[static_cast<std::size_t>(j)] = 0;
    for (int j = first; mask != 0; ++j, mask >>= 1)
        v[static_cast<std::size_t>(j)] = mask & 1u;
}

} // namespace

std::int32_t NumVectorLength(const NumVector& v) { return usedLength(v, numUsed); }
std::int32_t IntVectorLength(const IntVector& v) { return usedLength(v, intUsed); }
std::int32_t StrVectorLength(const StrVector& v) { return usedLength(v, strUsed); }

// Unlike the other lengths this is the last non-zero index itself, not one past it, and index 0 is
// never looked at.
std::int32_t ByteVectorLength(const ByteVector& v)
{
    for (int i = VectorHigh; i >= 1; --i)
        if (v[static_cast<std::size_t>(i)] != 0)
            return i;
    return 0;
}

std::string NumVectorToText(const NumVector& v) { return joined(v, 0, NumVectorLength(v) - 1, ' '); }
std::string IntVectorToText(const IntVector& v) { return joined(v, 0, IntVectorLength(v) - 1, ' '); }
std::string StrVectorToText(const StrVector& v) { return joined(v, 0, StrVectorLength(v) - 1, '|'); }
// The range ends at the length itself, since ByteVectorLength already gives the last used index.
std::string ByteVectorToText(const ByteVector& v) { return joined(v, 0, ByteVectorLength(v), ' '); }

std::string NumVectorToTextFrom1(const NumVector& v) { return joinedFrom1(v, NumVectorLength(v), ' '); }
std::string IntVectorToTextFrom1(const IntVector& v) { return joinedFrom1(v, IntVectorLength(v), ' '); }
std::string StrVectorToTextFrom1(const StrVector& v) { return joinedFrom1(v, StrVectorLength(v), '|'); }
std::string ByteVectorToTextFrom1(const ByteVector& v) { return joined(v, 1, ByteVectorLength(v), ' '); }

std::string NumVectorRangeText(const NumVector& v, std::int32_t a, std::int32_t b) { return rangeText(v, a, b); }
std::string IntVectorRangeText(const IntVector& v, std::int32_t a, std::int32_t b) { return rangeText(v, a, b); }
std::string StrVectorRangeText(const StrVector& v, std::int32_t a, std::int32_t b) { return rangeText(v, a, b); }
std::string ByteVectorRangeText(const ByteVector& v, std::int32_t a, std::int32_t b) { return rangeText(v, a, b); }

void CopyNumVector(const NumVector& src, NumVector& dst) { dst = src; }
void CopyIntVector(const IntVector& src, IntVector& dst) { dst = src; }
void CopyStrVector(const StrVector& src, StrVector& dst) { dst = src; }

// Copies from index 1 only, so dst[0] keeps its value.
void CopyByteVector(const ByteVector& src, ByteVector& dst)
{
    for (std::size_t i = 1; i < VectorSize; ++i)
        dst[i] = src[i];
}

void ClearNumVector(NumVector& v) { v.fill(0.0); }
void ClearIntVector(IntVector& v) { v.fill(0); }
void ClearStrVector(StrVector& v) { v.fill(std::string()); }
void ClearByteVector(ByteVector& v) { v.fill(0); }

// Each element is rounded half to even and then clamped to the int32 range; NaN gives 0.
void NumToIntVector(const NumVector& src, IntVector& dst)
{
    for (std::size_t i = 0; i < VectorSize; ++i) {
        const std::int64_t n = FloatToInt(src[i]);
        dst[i] = static_cast<std::int32_t>(std::clamp<std::int64_t>(
            n, std::numeric_limits<std::int32_t>::min(), std::numeric_limits<std::int32_t>::max()));
    }
}

void IntToNumVector(const IntVector& src, NumVector& dst)
{
    for (std::size_t i = 0; i < VectorSize; ++i)
        dst[i] = static_cast<double>(src[i]);
}

// Zero becomes "0", not empty text, so every element of dst counts as used afterwards.
void NumToStrVector(const NumVector& src, StrVector& dst)
{
    for (std::size_t i = 0; i < VectorSize; ++i)
        dst[i] = FloatToText(src[i]);
}

void StrToNumVector(const StrVector& src, NumVector& dst)
{
    for (std::size_t i = 0; i < VectorSize; ++i)
        dst[i] = TextToFloat(src[i]);
}

void IntToStrVector(const IntVector& src, StrVector& dst)
{
    for (std::size_t i = 0; i < VectorSize; ++i)
        dst[i] = IntToText(src[i]);
}

// Every element must be integer text for TextToInt; an empty string raises EConvertError and
// leaves dst written only up to that element.
void StrToIntVector(const StrVector& src, IntVector& dst)
{
    for (std::size_t i = 0; i < VectorSize; ++i)
        dst[i] = TextToInt(src[i]);
}

void ReverseNumVector(const NumVector& src, NumVector& dst) { reverseUsed(src, dst, NumVectorLength(src)); }
void ReverseIntVector(const IntVector& src, IntVector& dst) { reverseUsed(src, dst, IntVectorLength(src)); }
void ReverseStrVector(const StrVector& src, StrVector& dst) { reverseUsed(src, dst, StrVectorLength(src)); }

// Moves every element one index up and drops the one at VectorHigh; v[0] stays, so it now also
// sits at v[1].
void ShiftNumVector(NumVector& v)
{
    for (std::size_t i = VectorHigh; i >= 1; --i)
        v[i] = v[i - 1];
}

// The From-1 pair keeps index 0 out of the mask; the pair ending in 0 starts the mask at index 0.
std::uint32_t ByteVectorToMask(const ByteVector& v) { return toMask(v, 1); }
void MaskToByteVector(std::uint32_t mask, ByteVector& v) { fromMask(mask, v, 1); }
std::uint32_t ByteVector0ToMask(const ByteVector& v) { return toMask(v, 0); }
void MaskToByteVector0(std::uint32_t mask, ByteVector& v) { fromMask(mask, v, 0); }

void TextToNumVector(const std::string& text, NumVector& v, std::int32_t& count)
{
    std::string numbers;
    ParseNumbersText(text, v, count, numbers);
}

// The leading "0 " puts a 0 at index 0 so the numbers start at index 1; count includes that 0, so
// "5 6" gives count 3.
void TextToNumVectorFrom1(const std::string& text, NumVector& v, std::int32_t& count)
{
    TextToNumVector("0 " + text, v, count);
}

// Items start at index 1, as ParseIndexList stores them.
void TextToIntVector(const std::string& text, IntVector& v, std::int32_t& count) { ParseIndexList(text, v, count); }

void WordsToStrVector(const std::string& text, StrVector& v, std::int32_t& count) { SplitAtBlanks(text, v, count); }

// The leading ". " puts "." at index 0 so the words start at index 1; count includes it.
void WordsToStrVectorFrom1(const std::string& text, StrVector& v, std::int32_t& count)
{
    SplitAtBlanks(". " + text, v, count);
}

// Any character of separators ends a piece; empty pieces are skipped.
void TextToStrVector(const std::string& text, const std::string& separators, StrVector& v, std::int32_t& count)
{
    SplitAtChars(text, separators, v, count);
}

} // namespace mivo
