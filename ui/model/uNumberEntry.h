#pragma once
// Number fields typed by a person: the kinds of number a field holds, which
// typed keys it takes, and why a key or a whole entry is refused. Every number
// field of the grids and dialogs judges its keys here.
#include <cstddef>
#include <cstdint>
#include <string>

namespace mivo {

// Text takes every key; the others hold a number of that kind.
enum class TNumberKind : std::uint8_t { Text, Real, UnsignedReal, Integer, UnsignedInteger };

struct TNumberKey {
    // The character to enter (either decimal separator becomes the process
    // one, "e" the exponent's "E"); 0 when the key is refused.
    char Insert = 0;
    // Why the key is refused; empty when it is taken.
    std::string Refusal;
};

// A key typed into a number field of that kind (not Text). rest is the field's text once
// the selection the key replaces is removed, caret where the key goes in it. A
// real field takes an exponent ("1E308", "1,5E-3"), as every reader of numbers does.
TNumberKey NumberKey(TNumberKind kind, const std::string& rest, std::size_t caret, char32_t key, char decimalSep);

// The message of an entry that is no number at all.
extern const char* const InputErrorText;

// The refusal of a value that would not be stored as typed:
// "Ошибка ввода значения! <name> = <x> меньше|больше <bound name> = <bound>. Значение не изменено."
// An empty bound name shows the bound alone.
std::string BoundRefusal(const std::string& name, double x, bool above, const std::string& boundName, double bound);
// The message of an entry left empty: a value is needed.
extern const char* const EmptyEntryText;
// Why a typed text is no number: EmptyEntryText for a blank one,
// InputErrorText otherwise.
std::string NotNumberRefusal(const std::string& text);

// Why the move limits and the minimum move cannot stand together: the
// variable raises a move limit below a minimum move that is not zero. With
// minTyped the refusal is about the minimum move (above a move limit),
// otherwise about the move limit below it. Empty when they can.
std::string MoveLimitsRefusal(double up, double down, double minMove, bool minTyped);

// A setting the variable refuses as the next load would not give it back,
// with its reason as the variable gives it:
// "Ошибка ввода значения! <name> = <text>: <why>. Значение не изменено."
std::string SettingRefusal(const std::string& name, const std::string& text, const std::string& why);

// Why an MV whose move control is on may not take the move limit x: below
// 1E-6 its preparation, and so the next load, switches the move control
// off. flag names the move control as the field shows it. Empty when it may.
std::string MoveControlRefusal(const std::string& name, double x, const std::string& flag);

// Why x, read from a field of that kind named name, is not what the field
// holds (a negative value in an unsigned field, a fraction or a value beyond
// the 32-bit range in an integer field); empty when it is.
std::string KindRefusal(TNumberKind kind, const std::string& name, double x);

} // namespace mivo
