#pragma once
// Numbers and texts: conversions, small text routines, list parsers and the
// fixed-size vectors they fill.
#include "core/mcError.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

namespace mivo {

// A text that does not read as a number.
class EConvertError : public EMivoError {
public:
    using EMivoError::EMivoError;
};

// Vectors of 101 elements, index 0 to 100.
constexpr int VectorHigh = 100;
constexpr std::size_t VectorSize = VectorHigh + 1;
using NumVector = std::array<double, VectorSize>;
using IntVector = std::array<std::int32_t, VectorSize>;
using CardinalVector = std::array<std::uint32_t, VectorSize>;
using StrVector = std::array<std::string, VectorSize>;
using ByteVector = std::array<std::uint8_t, VectorSize>;

// Short texts (formula inputs, laboratory times) hold at most this many bytes.
using shortstr = std::string;
constexpr std::size_t ShortStrMax = 30;

// The text cut to at most maxBytes bytes, never inside a UTF-8 character.
std::string CutUtf8(const std::string& text, std::size_t maxBytes);
// The text with its Latin letters lower-cased; other bytes unchanged.
std::string asciiLower(const std::string& text);

// Number to text.
std::string FloatToText(double x);
// Shortest text that reads back to the same double (stored and sent values).
std::string FloatToValueText(double x);
std::string IntToText(std::int32_t n);
std::string BoolToText(bool b);
int BoolToInt(bool b);
double IntToFloat(std::int32_t n);
// Nearest integer, a half going to the even neighbour; saturates, NaN gives 0.
std::int64_t FloatToInt(double x);
std::string ValueToText(double x);
std::string ValueToText(std::int32_t n);
std::string ValueToText(bool b);
std::string SignedTermText(double x);
void ValueDigits(double x, int& digits, int& decimals);

// Text to number.
double TextToFloat(const std::string& text);
std::int32_t TextToInt(const std::string& text);
bool TextToBool(const std::string& text);

// Tests and text routines.
bool IsNearZero(double x);
bool IsDigit(char c);
bool IsNumberStart(const std::string& text);
std::string CollapseBlanks(const std::string& text);
std::string RemoveBlanks(const std::string& text);
void SplitAtChar(const std::string& text, char c, std::string& head, std::string& tail);
// Reads the decimal separator of the user's locale into runtime().decimalSep.
void LoadDecimalSeparator();

// List parsers; each clears its count first. Storing past element 100
// raises EListIndexError; what was stored before stays.
void ParseNumberList(const std::string& text, NumVector& v, std::int32_t& count);
void ParseNumbersText(const std::string& text, NumVector& v, std::int32_t& count, std::string& numbers);
void ParseIndexList(const std::string& text, IntVector& v, std::int32_t& count);
void SplitAtBlanks(const std::string& text, StrVector& v, std::int32_t& count);
void SplitAtChars(const std::string& text, const std::string& separators, StrVector& v, std::int32_t& count);

} // namespace mivo
