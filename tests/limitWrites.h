#pragma once
// Writes into a variable's limits that the next load would change, for
// every writer of them to be fed: a limit outside the validity range, a
// limit inside the working limits, a soft delta below 0 or wider than the
// working range, a working range narrower than its soft delta, a move limit
// the MV's preparation would switch the move control off for. Each is
// refused with the reason the load would give, or taken as the load takes
// it; either way a save loads back what the write left.
#include "core/mcVar.h"
#include "core/uUtils.h"

#include <string>
#include <utility>
#include <vector>

namespace mivo::test {

struct TLimitWrite {
    const char* what;
    // The variable's settings first, in this order (new variables take the
    // table's: limits and validity ±1000, move limits 100, "limited" on).
    std::vector<std::pair<const char*, const char*>> given;
    const char* attr;
    double value;
    // Where refused: the reason a write from outside is logged with, and
    // the part of the message the variable page shows (nullptr for a key it
    // has no row of); nullptr where taken.
    const char* refusal;
    const char* typedRefusal;
    // The settings after the write that differ from before it.
    std::vector<std::pair<const char*, double>> after;
};

inline const std::vector<TLimitWrite>& LimitWrites()
{
    static const std::vector<TLimitWrite> cases = {
        {"a limit above the validity range", {{"role", "CV"}}, "LimitMax", 1e300,
         "выше значения \"1000\" ключа \"ValidHL\"", "больше ValidHL = 1000", {}},
        {"a limit below the validity range", {{"role", "MV"}}, "LimitMin", -1e300,
         "ниже значения \"-1000\" ключа \"ValidLL\"", "меньше ValidLL = -1000", {}},
        {"a validity range inside the limits", {{"role", "CV"}}, "ValidHL", 500,
         "ниже значения \"1000\" ключа \"LimitMax\"", "меньше LimitMax = 1000", {}},
        {"a limit below the working limits of a limited CV", {{"role", "CV"}}, "LimitMax", 1.0 / 3,
         nullptr, nullptr, {{"LimitMax", 1.0 / 3}, {"ControlH", 1.0 / 3}, {"ControlMax", 1.0 / 3}}},
        {"a limit below both working limits", {{"role", "MV"}, {"ControlL", "500"}}, "LimitMax", 1.0 / 3,
         nullptr, nullptr,
         {{"LimitMax", 1.0 / 3}, {"ControlL", 1.0 / 3}, {"ControlH", 1.0 / 3}, {"ControlMin", 1.0 / 3},
          {"ControlMax", 1.0 / 3}}},
        {"a limit above the low working limits", {{"role", "CV"}}, "LimitMin", 900, nullptr, nullptr,
         {{"LimitMin", 900}, {"ControlL", 900}, {"ControlMin", 900}}},
        {"a soft delta below 0", {{"role", "CV"}}, "SoftDeltaMax", -5, "меньше нуля, а запас хранится без знака",
         nullptr, {}},
        {"a soft delta wider than the working range", {{"role", "MV"}, {"ControlL", "0"}, {"ControlH", "30"}},
         "SoftDeltaMax", 50, "больше ширины рабочего диапазона \"30\" от \"ControlL\" до \"ControlH\"",
         nullptr, {}},
        {"a working range narrower than its soft delta", {{"role", "MV"}, {"ControlL", "0"}, {"SoftDeltaMin", "300"}},
         "ControlH", 90, nullptr, nullptr, {{"ControlH", 90}, {"ControlMax", 90}, {"SoftDeltaMin", 30}}},
        {"a move limit of nothing with the move control on",
         {{"role", "MV"}, {"MoveControl", "true"}}, "MaxMoveUp", 1e-7,
         "оставило бы \"MoveControl\" включённым при \"MaxMoveUp\" меньше 1E-6",
         "меньше 1E-6, а при таком шаге подготовка MV выключает \"MoveControl\"", {}},
    };
    return cases;
}

// The settings a save writes and a load reads, as the file gives them.
inline std::vector<std::string> LimitSettings(TVar& v)
{
    std::vector<std::string> out;
    for (const char* key : {"ValidLL", "ValidHL", "LimitMin", "LimitMax", "ControlL", "ControlH", "ControlMin",
                            "ControlMax", "SoftDeltaMin", "SoftDeltaMax", "MaxMoveUp", "MaxMoveDown", "MinMove",
                            "MoveControl", "deviationLow", "deviationHi"})
        out.push_back(std::string(key) + " " + v.GetAttrValue(key));
    return out;
}

// The settings the case expects after its write, from those before it.
inline std::vector<std::string> ExpectedLimitSettings(TVar& v, const TLimitWrite& c)
{
    std::vector<std::string> out = LimitSettings(v);
    for (const auto& [key, x] : c.after)
        for (std::string& line : out)
            if (line.rfind(std::string(key) + " ", 0) == 0)
                line = std::string(key) + " " + FloatToValueText(x);
    return out;
}

} // namespace mivo::test
