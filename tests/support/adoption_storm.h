#pragma once
// A page whose tree cannot be held within the parser's bound, for the tests
// of what happens then. No ordinary markup comes near the bound; this is
// the adoption agency (13.2.6.4.7) driven on purpose. Twelve formatting
// elements are opened at the bottom of the stack, sixty `<b x><ul>` pairs
// above them, then come the end tags of the twelve, eight times over. Each
// end tag moves its element up past as many lists as the algorithm's outer
// loop allows, cloning it and the b below each list every time;
// `</object>` then clears the stack for the next round. The tree takes
// about 36 bytes per byte of the page, half again the bound's factor.
#include <cstddef>
#include <iterator>
#include <string>

namespace testsupport {

inline std::string adoptionStorm(std::size_t size) {
    const char* const bottom[] = {"a", "s", "i", "u", "tt", "em", "big", "code", "font", "nobr", "small", "strike"};
    std::string round = "<object>";
    for (const char* name : bottom) round.append("<").append(name).append(" x>");
    for (int i = 0; i < 60; ++i) round += "<b x><ul>";
    for (int pass = 0; pass < 8; ++pass)
        for (auto name = std::rbegin(bottom); name != std::rend(bottom); ++name)
            round.append("</").append(*name).append(">");
    round += "</object>";
    std::string page;
    while (page.size() < size) page += round;
    return page;
}

}  // namespace testsupport
