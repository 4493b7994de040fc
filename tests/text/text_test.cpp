/*
 * Tests lower-casing, white space handling and UTF-8 decoding, mostly through tables whose case
 * name is printed on failure. Malformed UTF-8 runs through all three: lower-casing replaces it,
 * splitting keeps its bytes, and the decoder reports it by returning 0. Two larger tests go beyond
 * the tables, one comparing the splitter with isWhiteSpace over a wide range of characters, the
 * other lower-casing a long mixed text.
 */
#include "text/text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/utf8.h"

namespace {

struct LowerCase {
    const char* name;
    // A std::string with an explicit length can hold an embedded NUL, which a plain literal would
    // cut short.
    std::string in;
    std::string want;
};

TEST(ToLower, MapsEachCharacterSimply) {
    // Malformed input gives one U+FFFD for each invalid byte, not one for each broken sequence:
    // the truncated E2 82 gives two, the encoded surrogate ED A0 80 three. The literal after \xff
    // is split because B would otherwise be read as another hex digit.
    const std::vector<LowerCase> cases = {
        {"ascii", "Hello WORLD 123 [@]", "hello world 123 [@]"},
        {"ascii control bytes kept", std::string("A\0B\x7f", 4), std::string("a\0b\x7f", 4)},
        // Long enough for whole pieces of sixteen bytes: the neighbours of
        // A and Z stay, and so do the letters after a byte >= 0x80.
        {"ascii beside the letter range", "@AZ[`az{@AZ[`az{@AZ[`az{", "@az[`az{@az[`az{@az[`az{"},
        {"piece with a high byte", "ABCDEFGHIJKLMN\u00c4OPQRSTUVWXYZ", "abcdefghijklmn\u00e4opqrstuvwxyz"},
        {"umlauts", "ÄÖÜ Straße", "äöü straße"},
        {"capital sharp s", "\u1E9E", "ß"},
        {"capital I with dot", "İstanbul", "istanbul"},
        {"final sigma not special", "ΟΔΟΣ Σ", "οδοσ σ"},
        {"no mapping stays", "ß ﬁ 日本", "ß ﬁ 日本"},
        {"supplementary plane", "\U00010400", "\U00010428"},  // Deseret
        {"invalid byte with high byte",
         "A\xff"
         "B",
         "a\uFFFDb"},
        {"each invalid byte replaced", "\xC3(", "\uFFFD("},
        {"lead byte at the end", "x\xC3", "x\uFFFD"},
        {"truncated sequence", "x\xE2\x82", "x\uFFFD\uFFFD"},
        {"overlong form", "\xC0\xAF", "\uFFFD\uFFFD"},
        {"surrogate", "\xED\xA0\x80", "\uFFFD\uFFFD\uFFFD"},
        {"genuine replacement kept", "\uFFFD", "\uFFFD"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::toLower(c.in), c.want) << c.name;
}

TEST(ToLower, ReusesOutputBuffer) {
    // Longer than the result, so any leftover content would show up in the comparison.
    std::string out = "previous content";
    text::toLower("ABC", out);
    EXPECT_EQ(out, "abc");
}

TEST(WhiteSpace, ExactSet) {
    const std::vector<char32_t> white = {0x09,   0x0A,   0x0B,   0x0C,   0x0D,   0x20,   0x85,   0xA0,  0x1680,
                                         0x2000, 0x2005, 0x200A, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000};
    // Mostly direct neighbours of the white ranges, plus invisible characters such as U+200B and
    // U+FEFF that must not split words.
    const std::vector<char32_t> other = {0x08, 0x0E, 0x1F, 0x21, 0x84, 0x86, 0x180E, 0x200B, 0xFEFF, 0x1FFF, 0x3001};
    for (char32_t cp : white) EXPECT_TRUE(text::isWhiteSpace(cp)) << std::hex << static_cast<unsigned>(cp);
    for (char32_t cp : other) EXPECT_FALSE(text::isWhiteSpace(cp)) << std::hex << static_cast<unsigned>(cp);
}

TEST(WhiteSpace, SplitAndTrim) {
    struct Case {
        const char* name;
        std::string in;
        std::vector<std::string_view> words;
        std::string_view trimmed;
    };
    const std::vector<Case> cases = {
        {"empty", "", {}, ""},
        {"only white space", " \t\n\u3000", {}, ""},
        {"runs collapse", "  a  b\t\nc ", {"a", "b", "c"}, "a  b\t\nc"},
        {"no-break space splits", "zum\u00A0beispiel", {"zum", "beispiel"}, "zum\u00A0beispiel"},
        {"zero-width space does not", "a\u200Bb", {"a\u200Bb"}, "a\u200Bb"},
        {"byte-order mark does not", "\uFEFFwort ", {"\uFEFFwort"}, "\uFEFFwort"},
        {"ideographic and line separators", "\u2028x\u3000y\u2029", {"x", "y"}, "x\u3000y"},
        {"invalid bytes are not white space", "\xC2 \xA0", {"\xC2", "\xA0"}, "\xC2 \xA0"},
    };
    for (const auto& c : cases) {
        // The old entry must be gone afterwards, even for empty input, so the splitter has to
        // replace the contents and not append.
        std::vector<std::string_view> words = {"stale"};
        text::splitWhiteSpace(c.in, words);
        EXPECT_EQ(words, c.words) << c.name;
        EXPECT_EQ(text::trimWhiteSpace(c.in), c.trimmed) << c.name;
    }
}

TEST(WhiteSpace, SplitAgreesWithClassificationForEveryCharacter) {
    // The splitter recognises white space by byte patterns; every character
    // between two letters must split exactly when it is white space.
    for (char32_t cp = 1; cp < 0x20000; ++cp) {
        // Surrogates are not characters and have no valid UTF-8 form.
        if (cp >= 0xD800 && cp <= 0xDFFF) continue;
        std::string in = "a";
        testsupport::appendUtf8(in, cp);
        in += 'b';
        std::vector<std::string_view> words;
        text::splitWhiteSpace(in, words);
        const std::size_t want = text::isWhiteSpace(cp) ? 2 : 1;
        ASSERT_EQ(words.size(), want) << std::hex << static_cast<unsigned>(cp);
        // Cutting off both letters leaves just the character's own bytes, so trimming must empty
        // the string exactly when the character is white space.
        ASSERT_EQ(text::trimWhiteSpace(in.substr(1, in.size() - 2)).empty(), text::isWhiteSpace(cp))
            << std::hex << static_cast<unsigned>(cp);
    }
}

TEST(ToLower, LongMixedText) {
    // Runs of ASCII, two-byte letters and invalid bytes in one text.
    std::string in, want;
    // Each round turns 14 bytes into 15, as \xff grows to three bytes and U+0130 shrinks to a
    // one-byte i. The output thus ends up longer than the input, 3000 bytes against 2800.
    for (int i = 0; i < 200; ++i) {
        in += "Ab ÄÖ\xff Σ\u0130 ";
        want += "ab äö\uFFFD σi ";
    }
    EXPECT_EQ(text::toLower(in), want);
}

TEST(Utf8, DecodeRoundTrip) {
    // One character for each encoded length, from one byte to four; the decoder must return that
    // length.
    for (char32_t cp : {char32_t(0x41), char32_t(0xE4), char32_t(0x20AC), char32_t(0x10FFFF)}) {
        std::string s;
        testsupport::appendUtf8(s, cp);
        char32_t back = 0;
        EXPECT_EQ(text::decodeUtf8(s, 0, back), s.size());
        EXPECT_EQ(back, cp);
    }
    char32_t cp = 0;
    EXPECT_EQ(text::decodeUtf8("\xF4\x90\x80\x80", 0, cp), 0u);  // above U+10FFFF
    EXPECT_EQ(text::decodeUtf8("\xE0\x80\x80", 0, cp), 0u);      // overlong
    EXPECT_EQ(text::decodeUtf8("\x80", 0, cp), 0u);              // lone continuation byte
}

}  // namespace
