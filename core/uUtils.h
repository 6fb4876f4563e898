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
// Whether the text is well-formed UTF-8 (no stray, overlong or surrogate
// sequence), as a JSON file must hold it.
bool IsUtf8(const std::string& text);
// The text with each byte outside a well-formed UTF-8 character, and each
// NUL, shown as \xNN, for a message.
std::string ShownUtf8(const std::string& text);
// As ShownUtf8, and every byte of a control character (line breaks, tabs,
// the C1 controls, the line and paragraph separators) shown as \xNN too, so
// that the text is one line wherever it is shown: a log record.
std::string OneLineText(const std::string& text);
// The text with its Latin letters lower-cased; other bytes unchanged.
std::string asciiLower(const std::string& text);

// Number to text.
std::string FloatToText(double x);
// General format with up to precision significant digits (1..17) and the
// given decimal separator; exponent form from 1E<precision> and below 1E-5,
// the exponent with at least expDigits digits.
std::string FloatToGeneralText(double x, int precision, char separator, int expDigits = 0);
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
// The texts FloatToText writes for NaN and the infinities ("Nan", "+Inf",
// "-Inf", Latin letters in any case) read back as those values; false for
// every other text.
bool TryNonFiniteText(const std::string& text, double& x);
// A stored number: TextToFloat, except that the texts written for NaN and
// the infinities read back as those values.
double StoredTextToFloat(const std::string& text);
// A whole text that reads as a number, either decimal separator; false otherwise.
bool TryTextToNumber(const std::string& text, double& x);
// A text that TextToFloat reads whole, dropping nothing: an optional sign,
// digits with at most one "," or ".", and an optional exponent ("E" or "e",
// an optional sign, digits). Empty, blank and lettered texts are not.
bool IsNumberText(const std::string& text);
// A number as a person or this program writes it: IsNumberText, blanks
// around allowed, and inside the double's range (an overflow or an underflow
// to zero is no number). False otherwise, x untouched.
bool TryNumberText(const std::string& text, double& x);
// Numbers separated by blanks, each a number text; an empty text holds none.
bool IsNumberListText(const std::string& text);
// An integer as the program writes it: decimal digits, a sign allowed,
// blanks around allowed, within 32 bits. False otherwise, n untouched.
bool TryIntegerText(const std::string& text, std::int32_t& n);
// A whole number as the program writes it: an integer text, or a number
// text of a whole value within 32 bits (a large one such as "1E5"). False
// otherwise, n untouched.
bool TryWholeText(const std::string& text, std::int32_t& n);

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

// ---- Vectors ----

// Used length: index of the last element that is not (near) zero or empty, plus one.
std::int32_t NumVectorLength(const NumVector& v);
std::int32_t IntVectorLength(const IntVector& v);
std::int32_t StrVectorLength(const StrVector& v);
// Index of the last element among 1 to 100 that is not 0; 0 when none is.
std::int32_t ByteVectorLength(const ByteVector& v);

// Text forms: each element followed by its separator.
std::string NumVectorToText(const NumVector& v);
std::string IntVectorToText(const IntVector& v);
std::string StrVectorToText(const StrVector& v);
std::string ByteVectorToText(const ByteVector& v);
std::string NumVectorToTextFrom1(const NumVector& v);
std::string IntVectorToTextFrom1(const IntVector& v);
std::string StrVectorToTextFrom1(const StrVector& v);
std::string ByteVectorToTextFrom1(const ByteVector& v);
// Elements min(a, b) to max(a, b); empty when either is negative.
// An index above 100 raises EListIndexError.
std::string NumVectorRangeText(const NumVector& v, std::int32_t a, std::int32_t b);
std::string IntVectorRangeText(const IntVector& v, std::int32_t a, std::int32_t b);
std::string StrVectorRangeText(const StrVector& v, std::int32_t a, std::int32_t b);
std::string ByteVectorRangeText(const ByteVector& v, std::int32_t a, std::int32_t b);

void CopyNumVector(const NumVector& src, NumVector& dst);
void CopyIntVector(const IntVector& src, IntVector& dst);
void CopyStrVector(const StrVector& src, StrVector& dst);
// Elements 1 to 100 only.
void CopyByteVector(const ByteVector& src, ByteVector& dst);
void ClearNumVector(NumVector& v);
void ClearIntVector(IntVector& v);
void ClearStrVector(StrVector& v);
void ClearByteVector(ByteVector& v);

// Nearest integers, a half to the even neighbour, saturated to 32 bits.
void NumToIntVector(const NumVector& src, IntVector& dst);
void IntToNumVector(const IntVector& src, NumVector& dst);
void NumToStrVector(const NumVector& src, StrVector& dst);
void StrToNumVector(const StrVector& src, NumVector& dst);
void IntToStrVector(const IntVector& src, StrVector& dst);
// Stops at the first element that is no integer, raising EConvertError.
void StrToIntVector(const StrVector& src, IntVector& dst);

// The used part reversed into dst; src and dst may be the same vector.
void ReverseNumVector(const NumVector& src, NumVector& dst);
void ReverseIntVector(const IntVector& src, IntVector& dst);
void ReverseStrVector(const StrVector& src, StrVector& dst);
// v[i] := v[i - 1] for i from 100 down to 1.
void ShiftNumVector(NumVector& v);

// Bit masks: element j (1 to 100) is bit j - 1; the forms with 0 start at element 0.
std::uint32_t ByteVectorToMask(const ByteVector& v);
void MaskToByteVector(std::uint32_t mask, ByteVector& v);
std::uint32_t ByteVector0ToMask(const ByteVector& v);
void MaskToByteVector0(std::uint32_t mask, ByteVector& v);

// Readers from text.
void TextToNumVector(const std::string& text, NumVector& v, std::int32_t& count);
void TextToNumVectorFrom1(const std::string& text, NumVector& v, std::int32_t& count);
void TextToIntVector(const std::string& text, IntVector& v, std::int32_t& count);
void WordsToStrVector(const std::string& text, StrVector& v, std::int32_t& count);
void WordsToStrVectorFrom1(const std::string& text, StrVector& v, std::int32_t& count);
void TextToStrVector(const std::string& text, const std::string& separators, StrVector& v, std::int32_t& count);

} // namespace mivo
