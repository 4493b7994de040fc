#pragma once
// A JSON reader just large enough for the bundle's manifest, which the
// writer reads back from the target (a previous bundle to build on, or the
// files of one to remove): bounded in depth and values, so that a planted
// manifest costs a bounded amount of memory and stack.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace sitedex {

// Values in a manifest: a site of two million pages has some 200,000; a
// planted manifest of a million small ones is refused before it costs a
// hundred bytes each.
inline constexpr std::size_t kMaxManifestValues = std::size_t{1} << 20;

// One value of a JSON document.
struct Json {
    enum class Kind { Null, Bool, Number, String, Array, Object };
    Kind kind = Kind::Null;
    std::string text;               // a string's value
    std::uint64_t number = 0;       // a number's, where it is a whole number
    bool whole = false;             // a number without sign, fraction or exponent, below 2^53
    std::vector<Json> items;        // an array's, or an object's values
    std::vector<std::string> keys;  // an object's, one for each of items

    const Json* member(std::string_view key) const {
        for (std::size_t i = 0; i < keys.size(); ++i)
            if (keys[i] == key) return &items[i];
        return nullptr;
    }
};

// The JSON document `text` into `out`; false when it is none, nests past a
// manifest's depth or holds more than kMaxManifestValues values.
bool readJson(std::string_view text, Json& out);

}  // namespace sitedex
