/*
 * Converts TDateTime values (whole days from the TDateTime epoch, with the fraction as time of
 * day) to and from text under a TFormatRecord. decode turns a value into calendar fields through
 * civilFromDays and the epoch shift. FormatDateTimePattern then writes those fields token by
 * token, and DateTimeToText joins the date and time patterns. TryTextToDateTime goes the other
 * way: it splits the text at the first blank, reads the date fields in the order the date pattern
 * gives, checks them, and builds the value through daysFromCivil. LocalFormat is the only shared
 * data, and it is constant.
 */
#include "core/uDateTime.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <vector>

namespace mivo {

// Its date pattern gives the parse order "dmy", so local texts are read as day, month, year.
const TFormatRecord LocalFormat = {' ', ',', '.', ':', "dd.MM.yyyy", "dd.MM.yyyy", "HH:mm:ss", "HH:mm:ss"};

namespace {

constexpr std::int64_t MsPerDay = 86400000;
// Day 0 of TDateTime (1899-12-30) counted from 1970-01-01.
constexpr std::int64_t DateTimeEpochShift = -25569;

// Counts days from 1970-01-01 in the proleptic Gregorian calendar, with years starting in March so
// the leap day falls last. Eras are 400 years of 146097 days. Traced: 1970-01-01 gives y=1969,
// era=4, yoe=369, doy=306, doe=135080, and 4*146097+135080-719468 = 0.
std::int64_t daysFromCivil(std::int64_t y, unsigned m, unsigned d)
{
    y -= m <= 2;
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const unsigned yoe = static_cast<unsigned>(y - era * 400);
    const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

// The inverse of daysFromCivil: days since 1970-01-01 back to year, month and day.
void civilFromDays(std::int64_t z, int& y, int& m, int& d)
{
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const unsigned doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = static_cast<int>(static_cast<std::int64_t>(yoe) + era * 400 + (m <= 2));
}

bool isLeap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int daysInMonth(int y, int m)
{
    static const int days[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    // m must be 1..12; callers check the month before asking.
    return m == 2 && isLeap(y) ? 29 : days[m - 1];
}

struct DateTimeParts {
    int year, month, day, hour, minute, second, ms;
};

bool decode(TDateTime t, DateTimeParts& p)
{
    // Refuses non-finite values and anything over 3e6 days, so the integer casts and the int year
    // stay in range.
    if (!std::isfinite(t) || std::fabs(t) > 3.0e6)
        return false;
    // floor keeps the fraction non-negative for negative values: -1.25 becomes day -2 at 18:00.
    double dayf = std::floor(t);
    std::int64_t days = static_cast<std::int64_t>(dayf);
    std::int64_t ms = std::llround((t - dayf) * static_cast<double>(MsPerDay));
    // Rounding can reach a full day, as with fraction 0.99999999999, which then becomes
    // 00:00:00.000 of the next day.
    if (ms >= MsPerDay) {
        ++days;
        ms -= MsPerDay;
    }
    civilFromDays(days + DateTimeEpochShift, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.ms = static_cast<int>(ms % 1000);
    return true;
}

void appendNumber(std::string& out, int value, int width)
{
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    (void)ec;
    // Pads with zeros up to width but never cuts, so year 12345 under "yyyy" gives five digits.
    for (int n = static_cast<int>(end - buf); n < width; ++n)
        out += '0';
    out.append(buf, end);
}

char lowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool allDigits(const std::string& s, std::size_t maxLen)
{
    // At most maxLen ASCII digits, so the later from_chars for up to four digits cannot overflow
    // an int.
    return !s.empty() && s.size() <= maxLen &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

int digitsValue(const std::string& s)
{
    int v = 0;
    // Errors are ignored here; callers pass only text that allDigits accepted.
    std::from_chars(s.data(), s.data() + s.size(), v);
    return v;
}

std::vector<std::string> splitAt(const std::string& text, char sep)
{
    std::vector<std::string> parts;
    std::string cur;
    for (char c : text) {
        if (c == sep) {
            parts.push_back(cur);
            cur.clear();
        } else {
            cur += c;
        }
    }
    // Empty fields are kept: "1..2" gives three parts and an empty text gives one, and the
    // callers' count checks rely on this.
    parts.push_back(cur);
    return parts;
}

std::string trimBlanks(const std::string& text)
{
    std::size_t a = text.find_first_not_of(" \t");
    if (a == std::string::npos)
        return {};
    std::size_t b = text.find_last_not_of(" \t");
    return text.substr(a, b - a + 1);
}

// Order of day, month and year in a date pattern, as "dmy", "mdy", ...
std::string dateOrder(const std::string& pattern)
{
    std::string order;
    for (char c : pattern) {
        char l = lowerAscii(c);
        if ((l == 'd' || l == 'm' || l == 'y') && order.find(l) == std::string::npos)
            order += l;
    }
    // Falls back to "dmy" when a letter is missing. Letters are case-folded, so "MM/dd/yyyy" gives
    // "mdy".
    return order.size() == 3 ? order : "dmy";
}

bool parseTime(const std::string& text, const TFormatRecord& fmt, std::int64_t& ms)
{
    std::vector<std::string> parts = splitAt(text, fmt.TimeSeparator);
    if (parts.size() < 2 || parts.size() > 3)
        return false;
    int millis = 0;
    std::string& last = parts.back();
    std::size_t dot = last.find_first_of(std::string(".") + fmt.DecimalSeparator);
    // A fraction is split off only when seconds are given, so "12:30.5" fails the digit check
    // below.
    if (dot != std::string::npos && parts.size() == 3) {
        std::string frac = last.substr(dot + 1);
        if (!allDigits(frac, 3))
            return false;
        millis = digitsValue(frac);
        // One to three digits are scaled to milliseconds: ".5" gives 500 and ".05" gives 50.
        for (std::size_t n = frac.size(); n < 3; ++n)
            millis *= 10;
        last.resize(dot);
    }
    for (const std::string& p : parts)
        if (!allDigits(p, 2))
            return false;
    int h = digitsValue(parts[0]);
    int m = digitsValue(parts[1]);
    int s = parts.size() == 3 ? digitsValue(parts[2]) : 0;
    // The hour is bounded by 23, so a day's text never reaches 24:00.
    if (h > 23 || m > 59 || s > 59)
        return false;
    ms = ((static_cast<std::int64_t>(h) * 60 + m) * 60 + s) * 1000 + millis;
    return true;
}

} // namespace

std::string FormatDateTimePattern(const std::string& pattern, TDateTime t, const TFormatRecord& fmt)
{
    DateTimeParts p{};
    // An undecodable value formats as empty text.
    if (!decode(t, p))
        return {};
    std::string out;
    // An 'm' run means minutes only right after an h token, and any other token clears the flag.
    // In "HH:mm" the ':' is no token, so mm is minutes; in "dd.MM" it is the month.
    bool afterHour = false;
    std::size_t i = 0;
    while (i < pattern.size()) {
        char c = pattern[i];
        if (c == '"' || c == '\'') {
            std::size_t close = pattern.find(c, i + 1);
            // An unclosed quote copies the rest of the pattern as text.
            if (close == std::string::npos)
                close = pattern.size();
            out.append(pattern, i + 1, close - i - 1);
            i = close + 1;
            continue;
        }
        if (c == '/') {
            out += fmt.DateSeparator;
            ++i;
            continue;
        }
        if (c == ':') {
            out += fmt.TimeSeparator;
            ++i;
            continue;
        }
        char l = lowerAscii(c);
        std::size_t run = 1;
        while (i + run < pattern.size() && lowerAscii(pattern[i + run]) == l)
            ++run;
        bool token = true;
        switch (l) {
        case 'y':
            if (run <= 2)
                appendNumber(out, p.year % 100, 2);
            else
                appendNumber(out, p.year, 4);
            break;
        case 'd':
        case 'm':
        case 'h':
        case 'n':
        case 's': {
            const int value = l == 'd'   ? p.day
                              : l == 'm' ? (afterHour ? p.minute : p.month)
                              : l == 'h' ? p.hour
                              : l == 'n' ? p.minute
                                         : p.second;
            // Runs longer than two, such as "ddd", are copied as literal letters.
            if (run > 2)
                token = false;
            else
                appendNumber(out, value, static_cast<int>(run));
            break;
        }
        case 'z':
            // "z" writes milliseconds without padding, and since appendNumber never cuts, 45 ms
            // still shows as "45".
            appendNumber(out, p.ms, run >= 2 ? 3 : 1);
            break;
        default:
            token = false;
        }
        if (token)
            afterHour = l == 'h';
        else
            out.append(pattern, i, run);
        i += run;
    }
    return out;
}

std::string DateTimeToText(TDateTime t, const TFormatRecord& fmt)
{
    DateTimeParts p{};
    if (!decode(t, p))
        return {};
    std::string text = FormatDateTimePattern(fmt.ShortDateFormat, t, fmt);
    // At exact midnight the time is left off, so the text holds the date alone.
    if (p.hour != 0 || p.minute != 0 || p.second != 0 || p.ms != 0)
        text += ' ' + FormatDateTimePattern(fmt.LongTimeFormat, t, fmt);
    return text;
}

bool TryTextToDateTime(const std::string& text, const TFormatRecord& fmt, TDateTime& result)
{
    std::string all = trimBlanks(text);
    if (all.empty())
        return false;
    // Only the first blank separates date from time; further blanks stay in the time part and fail
    // parseTime.
    std::size_t blank = all.find_first_of(" \t");
    std::string datePart = all.substr(0, blank);
    std::string timePart = blank == std::string::npos ? std::string() : trimBlanks(all.substr(blank));

    std::vector<std::string> parts = splitAt(datePart, fmt.DateSeparator);
    if (parts.size() != 3)
        return false;
    std::string order = dateOrder(fmt.ShortDateFormat);
    int y = 0, m = 0, d = 0;
    for (std::size_t k = 0; k < 3; ++k) {
        if (!allDigits(parts[k], 4))
            return false;
        int v = digitsValue(parts[k]);
        switch (order[k]) {
        case 'd': d = v; break;
        case 'm': m = v; break;
        default:
            // One- or two-digit years are 2000+v ("5" gives 2005); three digits are taken as
            // written ("999" gives year 999).
            y = parts[k].size() <= 2 ? 2000 + v : v;
        }
    }
    // Year 0 and impossible days such as 29.02 of a non-leap year are rejected.
    if (y < 1 || m < 1 || m > 12 || d < 1 || d > daysInMonth(y, m))
        return false;

    std::int64_t ms = 0;
    if (!timePart.empty() && !parseTime(timePart, fmt, ms))
        return false;
    // Subtracting the negative shift adds 25569, so 1970-01-01 becomes 25569.0.
    const std::int64_t days = daysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - DateTimeEpochShift;
    result = static_cast<double>(days) + static_cast<double>(ms) / static_cast<double>(MsPerDay);
    return true;
}

} // namespace mivo
