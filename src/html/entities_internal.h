#pragma once
// The named character references of HTML (the WHATWG table), generated
// into entities.cpp by gen_entities.py.
#include <cstddef>
#include <string_view>

namespace html {

struct NamedEntity {
    std::string_view name;   // without the leading '&'; ends in ';' unless legacy
    std::string_view value;  // the replacement text, UTF-8
};

// Longest name in the table, ';' included.
inline constexpr std::size_t kMaxEntityNameLength = 32;
// Longest name that is also valid without a trailing ';'.
inline constexpr std::size_t kMaxLegacyEntityNameLength = 6;

// The entry named exactly `name` (';' included when present), or null.
const NamedEntity* findEntity(std::string_view name);

}  // namespace html
