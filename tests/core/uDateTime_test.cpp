#include "core/uDateTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace mivo {
namespace {

// 2024-03-05 07:08:09.045 on the date-time scale.
const TDateTime kT = 45356.0 + ((7 * 60 + 8) * 60 + 9.045) / 86400.0;

TEST(DateTimePattern, TokensSeparatorsAndLiterals)
{
    const TFormatRecord fmt = {' ', ',', '-', '.', "yyyy/MM/dd", "yyyy/MM/dd", "HH:mm", "HH:mm:ss"};
    const std::pair<const char*, const char*> cases[] = {
        {"dd.MM.yyyy HH:mm:ss", "05.03.2024 07.08.09"},
        {"d/m/yy", "5-3-24"},
        {"h:m:s", "7.8.9"},
        {"hh:nn", "07.08"},
        {"mm hh:mm", "03 07.08"},   // m is a minute only right after an hour
        {"zzz z", "045 45"},        // both read the milliseconds; z without padding
        {"YYYY-DD", "2024-05"},     // either case
        {"ddd ssss", "ddd ssss"},   // runs longer than two are copied
        {"'dd' \"at\" hh", "dd at 07"},
        {"'open", "open"},          // an unclosed quote runs to the end
        {"x", "x"},
    };
    for (auto [pattern, text] : cases)
        EXPECT_EQ(FormatDateTimePattern(pattern, kT, fmt), text) << pattern;
}

TEST(DateTimePattern, NoTextForTimesOffTheScale)
{
    for (TDateTime t : {std::nan(""), std::numeric_limits<double>::infinity(), 4.0e6, -4.0e6})
        EXPECT_EQ(FormatDateTimePattern("dd.MM.yyyy", t, LocalFormat), "") << t;
}

} // namespace
} // namespace mivo
