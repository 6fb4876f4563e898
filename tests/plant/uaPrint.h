/*
 * Supplies the PrintTo overloads that GoogleTest finds by argument-dependent lookup in this
 * namespace, so failed expectations on node ids and variants print their contents instead of raw
 * bytes.
 */
#pragma once
// Readable test output for OPC UA values.
#include "plant/ua/uaTypes.h"

#include <ostream>

namespace mivo::ua {

inline void PrintTo(const NodeId& n, std::ostream* os) { *os << n.toString(); }

inline void PrintTo(const Variant& v, std::ostream* os)
{
    *os << "Variant(type " << static_cast<int>(v.type()) << (v.isArray() ? ", array" : "");
    // At most the first four elements are printed, so a large array still gives one short line.
    for (std::size_t i = 0; i < v.size() && i < 4; ++i) {
        *os << ", ";
        // A string longer than 40 characters is cut to its first 40, with the ellipsis placed
        // before the closing quote; element kinds not handled below print as three dots.
        std::visit(
            [os](const auto& x) {
                using T = std::decay_t<decltype(x)>;
                if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T>)
                    *os << x;
                else if constexpr (std::is_same_v<T, std::string>)
                    *os << '"' << x.substr(0, 40) << (x.size() > 40 ? "...\"" : "\"");
                else if constexpr (std::is_same_v<T, NodeId>)
                    *os << x.toString();
                else if constexpr (std::is_same_v<T, LocalizedText>)
                    *os << x.locale.value_or("<null>") << ":" << x.text.value_or("<null>");
                else
                    *os << "...";
            },
            v.values()[i]);
    }
    *os << ")";
}

} // namespace mivo::ua
