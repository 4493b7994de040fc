#pragma once
// Appends a code point to a string as UTF-8, through the library's one
// encoder, for tests that build their inputs character by character.
#include <string>

#include "text/text.h"

namespace testsupport {

inline void appendUtf8(std::string& out, char32_t cp) {
    char bytes[4];
    out.append(bytes, text::encodeUtf8(cp, bytes));
}

}  // namespace testsupport
