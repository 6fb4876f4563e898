#pragma once
// Date-time texts: the separators and patterns of a format, the local format,
// and writing and reading TDateTime values with them.
#include "core/mcCreate.h"

#include <string>

namespace mivo {

// Separators and patterns for number and date-time texts.
struct TFormatRecord {
    char ThousandSeparator;
    char DecimalSeparator;
    char DateSeparator;
    char TimeSeparator;
    std::string ShortDateFormat;
    std::string LongDateFormat;
    std::string ShortTimeFormat;
    std::string LongTimeFormat;
};

// The one local format: local date-time and number texts are read and
// written with it, and new servers start from it.
extern const TFormatRecord LocalFormat;

// Date-time texts. Patterns take d, dd, m, mm (minutes right after an hour),
// yy, yyyy, h, hh, n, nn, s, ss, z, zzz in either case; "/" and ":" stand for
// the record's date and time separators; quoted text is copied.
std::string FormatDateTimePattern(const std::string& pattern, TDateTime t, const TFormatRecord& fmt);
// The date pattern, a blank and the time pattern; the date alone at midnight.
std::string DateTimeToText(TDateTime t, const TFormatRecord& fmt);
// Reads day, month and year in the order of the date pattern, cut at the date
// separator, then an optional time h:m[:s[.zzz]] cut at the time separator.
// Two-digit years lie in 2000..2099.
bool TryTextToDateTime(const std::string& text, const TFormatRecord& fmt, TDateTime& result);

} // namespace mivo
