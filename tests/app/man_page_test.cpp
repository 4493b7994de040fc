// The man page against the program: every option with its form and default
// as the option table gives them (read back from the usage listing, which
// is made from it), the version of the build, and a page that groff renders
// without a warning.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <regex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "app/app_internal.h"
#include "app/e2e_support.h"

namespace {

struct OptionForm {
    std::string value;     // "text", "truth", or "" for -h
    std::string fallback;  // the default

    bool operator==(const OptionForm&) const = default;
};

// The page's named characters (it is ASCII only) and what they stand for.
constexpr std::pair<std::string_view, std::string_view> kNamedCharacters[] = {
    {R"(\(:a)", "ä"}, {R"(\(:o)", "ö"}, {R"(\(:u)", "ü"}, {R"(\(:U)", "Ü"},
    {R"(\(ss)", "ß"}, {R"(\(Fo)", "«"}, {R"(\(Fc)", "»"}, {R"(\[u2026])", "…"}};

// Roff text as it reads: no font changes, no zero-width escapes, "\-" a dash,
// named characters in UTF-8.
std::string plain(std::string text) {
    text = std::regex_replace(text, std::regex(R"(\\f[BIRP])"), "");
    text = std::regex_replace(text, std::regex(R"(\\&)"), "");
    for (const auto& [name, utf8] : kNamedCharacters)
        for (std::size_t at = text.find(name); at != std::string::npos; at = text.find(name, at + utf8.size()))
            text.replace(at, name.size(), utf8);
    return std::regex_replace(text, std::regex(R"(\\-)"), "-");
}

// The tag line of an entry (".BI \-if \" Verzeichnis\"") as it renders:
// the macro's arguments, joined.
std::string tagText(const std::string& line) {
    std::string text;
    bool quoted = false;
    for (char c : line.substr(line.find(' ') + 1)) {
        if (c == '"')
            quoted = !quoted;
        else if (c != ' ' || quoted)
            text += c;
    }
    return plain(text);
}

std::map<std::string, OptionForm> fromUsage(const std::string& usage) {
    std::map<std::string, OptionForm> options;
    const std::regex option(R"re(  -(\w+)( string)?\n    \t[^\n]*?(?: \(default "([^"]*)"\))?\n)re");
    for (std::sregex_iterator it(usage.begin(), usage.end(), option), end; it != end; ++it) {
        const bool text = (*it)[2].matched;
        options[(*it)[1]] = {text ? "text" : "truth", text ? (*it)[3].str() : "false"};
    }
    return options;
}

TEST(ManPage, MatchesTheOptionTableAndVersionAndRendersWithoutWarnings) {
    const std::string path = std::string(SITEDEX_SOURCE_DIR) + "/doc/sitedex.1";
    const std::vector<std::string> lines = e2e::splitLines(e2e::readFile(path).value_or(""));
    ASSERT_FALSE(lines.empty()) << path;

    std::string section, synopsis, header;
    std::map<std::string, OptionForm> documented;
    std::string current;  // the option whose entry is being read
    for (std::size_t i = 0; i < lines.size(); ++i) {
        const std::string& line = lines[i];
        if (line.starts_with(".TH ")) header = line;
        if (line.starts_with(".SH ")) {
            section = plain(line.substr(4));
            current.clear();
        }
        if (section == "ÜBERSICHT") synopsis += plain(line) + "\n";
        if (section != "OPTIONEN") continue;
        if (line == ".TP" && i + 1 < lines.size()) {
            const std::string tag = tagText(lines[++i]);
            std::smatch m;
            ASSERT_TRUE(std::regex_match(tag, m, std::regex(R"(-(\w+)(\[=\w+\])?( \S+)?)"))) << tag;
            current = m[1];
            documented[current].value = m[2].matched ? "truth" : m[3].matched ? "text" : "";
            continue;
        }
        std::smatch m;
        if (!current.empty() && std::regex_search(line, m, std::regex(R"(Vorgabe: \\fB(.*?)\\fP)")))
            documented[current].fallback = plain(m[1]);
    }

    std::map<std::string, OptionForm> expected = fromUsage(sitedex::usageText("sitedex"));
    ASSERT_FALSE(expected.empty());
    for (const auto& [name, form] : expected)
        EXPECT_TRUE(std::regex_search(synopsis, std::regex("-" + name + "[ \\n]"))) << name << " not in the synopsis";
    expected["h"] = {"", ""};
    EXPECT_EQ(expected.size(), documented.size());
    for (const auto& [name, form] : expected) {
        EXPECT_TRUE(documented.contains(name)) << name;
        EXPECT_EQ(form.value, documented[name].value) << name;
        EXPECT_EQ(form.fallback, documented[name].fallback) << name;
    }
    EXPECT_NE(std::string::npos, header.find("\"sitedex " SITEDEX_VERSION "\"")) << header;

    // As `man` renders it, with all warnings: in UTF-8, and in ASCII, as with
    // LANG unset (cron's default), where only ASCII bytes in the page render.
    const std::string text = e2e::readFile(path).value_or("");
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }));
    for (const char* device : {"-Tutf8", "-Tascii"}) {
        auto groff = e2e::runBinary(SITEDEX_GROFF, {"-k", "-ww", "-man", device, "-z", path});
        EXPECT_EQ(0, groff.status) << device;
        EXPECT_EQ("", groff.err) << device;
    }
}

}  // namespace
