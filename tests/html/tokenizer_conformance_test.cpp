// Runs the html5lib tokenizer tests against the tokenizer on its own.
// Parse errors are not reported by the tokenizer, so the "errors" lists
// are ignored; xmlViolation.test checks a mode we do not have.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "html/json_reader.h"
#include "html/tokenizer_internal.h"

namespace {

namespace fs = std::filesystem;
using testjson::Value;

// The macros must expand to string literals, since the paths are joined by literal concatenation.
const char* const kTestDir = SITEDEX_TEST_DATA "/html5lib-tests/tokenizer";
const char* const kDeparturesFile = SITEDEX_SOURCE_DIR "/tests/html/tokenizer-departures.txt";

std::string readFile(const fs::path& path) {
    // Binary mode keeps carriage returns and other bytes as they are. A file that cannot be opened
    // yields an empty string: the JSON parse rejects it, while for the departures list it means
    // that nothing is listed.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The second round of unescaping for "doubleEscaped" tests: \uXXXX
// sequences left in the decoded strings become characters.
std::string unescapeTwice(std::string_view s) {
    std::string out;
    for (std::size_t i = 0; i < s.size();) {
        std::size_t length = 0;
        long cp = testjson::decodeUnicodeEscape(s, i, length);
        if (cp >= 0) {
            testjson::appendUtf8(out, static_cast<char32_t>(cp));
            i += length;
        } else {
            out += s[i++];
        }
    }
    return out;
}

// Quotes a string for comparison and for failure messages. Quotes within the text are escaped too,
// so a"b comes out as "a\x22b" and the last character is the closing quote, which appendToken
// relies on.
std::string shown(std::string_view s) {
    std::string out = "\"";
    // Read as unsigned char so that bytes from 0x80 up are not negative, and so taken for control
    // characters, where char is signed. They pass through unchanged.
    for (unsigned char c : s) {
        if (c < 0x20 || c == 0x7F || c == '"' || c == '\\') {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", c);
            out += buf;
        } else {
            out += static_cast<char>(c);
        }
    }
    return out + "\"";
}

// Tokens in one comparable text form, one string per token.
using TokenList = std::vector<std::string>;

void appendToken(TokenList& list, const std::string& kind, const std::string& text) {
    // Calling rfind with position 0 tests for a prefix. Expected and actual tokens both come
    // through here, so it does not matter where either side splits a run of text.
    if (kind == "Character" && !list.empty() && list.back().rfind("Character ", 0) == 0) {
        // Adjacent character tokens count as one.
        std::string& last = list.back();
        last.pop_back();  // closing quote of shown()
        // Appending "c" to Character "ab" drops the closing quote and adds c" without its opening
        // one, giving Character "abc".
        last += shown(text).substr(1);
        return;
    }
    list.push_back(kind + " " + shown(text));
}

std::string attributesText(const std::vector<std::pair<std::string, std::string>>& attributes) {
    // The first occurrence of a name counts, as in the standard.
    std::map<std::string, std::string> byName;
    // emplace leaves an existing entry alone, which keeps the first value. The map also sorts by
    // name, so the order of attributes plays no part in the comparison.
    for (const auto& [name, value] : attributes) byName.emplace(name, value);
    std::string out;
    for (const auto& [name, value] : byName) {
        out += ' ';
        out += shown(name);
        out += '=';
        out += shown(value);
    }
    return out;
}

// Builds from a test's "output" array the same text that actualTokens builds from the tokenizer,
// so the two must change together. Required elements are read with at(), which throws when an
// entry is too short.
TokenList expectedTokens(const Value& output, bool doubleEscaped) {
    auto str = [&](const Value& v) { return doubleEscaped ? unescapeTwice(v.string) : v.string; };
    // A missing identifier becomes a bare null and an empty one becomes "", so the two do not
    // compare equal.
    auto optional = [&](const Value& v) { return v.isNull() ? std::string("null") : shown(str(v)); };
    TokenList list;
    for (const Value& t : output.array) {
        const std::string& kind = t.array.at(0).string;
        if (kind == "Character" || kind == "Comment") {
            appendToken(list, kind, str(t.array.at(1)));
        } else if (kind == "StartTag") {
            std::vector<std::pair<std::string, std::string>> attributes;
            // The attributes and the self-closing flag are optional trailing elements: an entry of
            // two elements has neither, one of three has attributes only.
            if (t.array.size() > 2)
                for (std::size_t i = 0; i < t.array[2].keys.size(); ++i)
                    attributes.emplace_back(doubleEscaped ? unescapeTwice(t.array[2].keys[i]) : t.array[2].keys[i],
                                            str(t.array[2].values[i]));
            bool selfClosing = t.array.size() > 3 && t.array[3].boolean;
            list.push_back("StartTag " + shown(str(t.array.at(1))) + attributesText(attributes) +
                           (selfClosing ? " /" : ""));
        } else if (kind == "EndTag") {
            list.push_back("EndTag " + shown(str(t.array.at(1))));
        } else if (kind == "DOCTYPE") {
            list.push_back("DOCTYPE " + optional(t.array.at(1)) + " " + optional(t.array.at(2)) + " " +
                           optional(t.array.at(3)) + (t.array.at(4).boolean ? " correct" : " quirks"));
        } else {
            // This text matches nothing that actualTokens produces, so the case fails instead of
            // losing a token silently.
            list.push_back("unknown token kind " + kind);
        }
    }
    return list;
}

html::TokenizerState stateNamed(const std::string& name, bool& known) {
    known = true;
    if (name == "Data state") return html::TokenizerState::Data;
    if (name == "PLAINTEXT state") return html::TokenizerState::PLAINTEXT;
    if (name == "RCDATA state") return html::TokenizerState::RCDATA;
    if (name == "RAWTEXT state") return html::TokenizerState::RAWTEXT;
    if (name == "Script data state") return html::TokenizerState::ScriptData;
    if (name == "CDATA section state") return html::TokenizerState::CDATASection;
    // The Data state returned below is just a filler; callers must look at `known` first.
    known = false;
    return html::TokenizerState::Data;
}

// Runs the tokenizer over `input` and writes down its tokens. Each one is turned into owned
// strings before next() reuses `token`, so the list stays valid after the arena is gone.
TokenList actualTokens(const std::string& input, html::TokenizerState state, const std::string* lastStartTag) {
    html::Arena arena;
    html::Tokenizer tokenizer(input, arena);
    tokenizer.setState(state);
    // In the RCDATA, RAWTEXT and script data states, the standard ends the text only at an end tag
    // named like the last start tag, so a test that begins there has to supply that name. Null
    // means the test gave none.
    if (lastStartTag) tokenizer.setLastStartTag(*lastStartTag);
    TokenList list;
    html::Token token;
    auto str = [](std::string_view s) { return std::string(s); };
    auto optional = [](bool has, std::string_view s) { return has ? shown(s) : std::string("null"); };
    // Bounds the loop should the tokenizer stop making progress: 3 bytes of input allow 28 calls,
    // and empty input still gets 16. Running out adds an entry that makes the comparison fail.
    for (std::size_t guard = 0; guard < 4 * input.size() + 16; ++guard) {
        tokenizer.next(token);
        switch (token.kind) {
        case html::TokenKind::EndOfFile: return list;
        case html::TokenKind::Character: appendToken(list, "Character", str(token.data)); break;
        case html::TokenKind::Comment: appendToken(list, "Comment", str(token.data)); break;
        case html::TokenKind::StartTag: {
            std::vector<std::pair<std::string, std::string>> attributes;
            for (std::size_t i = 0; i < token.attributeCount; ++i)
                attributes.emplace_back(str(token.attributes[i].name), str(token.attributes[i].value));
            list.push_back("StartTag " + shown(token.name) + attributesText(attributes) +
                           (token.selfClosing ? " /" : ""));
            break;
        }
        case html::TokenKind::EndTag: list.push_back("EndTag " + shown(token.name)); break;
        case html::TokenKind::Doctype:
            // The flag is the reverse of the one in the test files: forceQuirks true means quirks
            // here, while true in the fourth element of the expected token means correct.
            list.push_back("DOCTYPE " + optional(token.hasName, token.name) + " " +
                           optional(token.hasPublicId, token.publicId) + " " +
                           optional(token.hasSystemId, token.systemId) + (token.forceQuirks ? " quirks" : " correct"));
            break;
        }
    }
    list.push_back("no end of file");
    return list;
}

std::string joined(const TokenList& list) {
    std::string out;
    for (const auto& t : list) out += "    " + t + "\n";
    return out;
}

// Case ids listed in the departures file, each line "<id> -- <reason>".
std::set<std::string> readDepartures() {
    std::set<std::string> ids;
    std::istringstream in(readFile(kDeparturesFile));
    for (std::string line; std::getline(in, line);) {
        if (line.empty() || line[0] == '#') continue;
        // The id has to equal the one the runner builds, with file name, description and state. In
        // a line without the separator, find gives npos and the whole line is the id.
        ids.insert(line.substr(0, line.find(" -- ")));
    }
    return ids;
}

// The cases of a .test file counted from its text alone, apart from the
// JSON reader the runner uses, so that a runner that loses cases fails: one
// per "description" key, times the entries of its "initialStates" list where
// it has one. Quotes inside JSON strings are escaped, so a quote that no
// backslash precedes starts a key or a string of its own.
int casesInText(const std::string& text) {
    // Yields the offsets just past each occurrence of the key, so that a search from there finds
    // the value that follows it.
    const auto keysNamed = [&](std::string_view key) {
        std::vector<std::size_t> at;
        for (std::size_t p = text.find(key); p != std::string::npos; p = text.find(key, p + 1))
            if (p > 0 && text[p - 1] != '\\') at.push_back(p + key.size());
        return at;
    };
    int cases = static_cast<int>(keysNamed("\"description\"").size());
    for (const std::size_t p : keysNamed("\"initialStates\"")) {
        const std::size_t open = text.find('[', p), close = text.find(']', p);
        if (open == std::string::npos || close == std::string::npos || close < open) continue;
        const auto quotes = std::count(text.begin() + static_cast<std::ptrdiff_t>(open),
                                       text.begin() + static_cast<std::ptrdiff_t>(close), '"');
        // ["RCDATA state", "RAWTEXT state"] has 4 quotes, so 4 / 2 - 1 adds one case to the one
        // its description gave. An empty list adds -1, which agrees with the runner, as it then
        // has no state to run.
        cases += static_cast<int>(quotes / 2) - 1;  // the test counted once already
    }
    return cases;
}

// Files left out on purpose, with the reason printed beside their count.
const std::map<std::string, std::string> kSkippedFiles = {
    {"xmlViolation.test", "the XML-violation mode, which this tokenizer does not have"},
};

TEST(TokenizerConformance, CaseCountFromTextSeesEveryState) {
    struct Case {
        const char* name;
        std::string text;
        int cases;
    };
    // In the second text, "a" counts twice for its two states and "b" once, which makes 3.
    const Case cases[] = {
        {"one test", R"({"tests": [{"description": "a", "input": "x", "output": []}]})", 1},
        {"initial states multiply",
         R"({"tests": [{"description": "a", "initialStates": ["RCDATA state", "RAWTEXT state"], "input": ""},
                      {"description": "b", "input": ""}]})",
         3},
        {"escaped key inside a string", R"({"tests": [{"description": "say \"description\"", "input": ""}]})", 1},
    };
    for (const Case& c : cases) EXPECT_EQ(casesInText(c.text), c.cases) << c.name;
}

TEST(TokenizerConformance, Html5libTokenizerTests) {
    ASSERT_TRUE(fs::is_directory(kTestDir)) << kTestDir;
    const std::set<std::string> departures = readDepartures();
    std::vector<fs::path> files;
    int inData = 0;
    std::map<std::string, int> skipped;  // file name -> its cases
    for (const auto& entry : fs::directory_iterator(kTestDir)) {
        if (entry.path().extension() != ".test") continue;
        const std::string name = entry.path().filename().string();
        const int cases = casesInText(readFile(entry.path()));
        // Skipped files are counted here too and subtracted again at the end, so the total printed
        // is that of the whole data set.
        inData += cases;
        if (kSkippedFiles.contains(name))
            skipped[name] = cases;
        else
            files.push_back(entry.path());
    }
    // Directory iteration has no fixed order; sorting keeps the order of failures the same between
    // runs.
    std::sort(files.begin(), files.end());

    int total = 0, passed = 0;
    std::set<std::string> departed;
    for (const fs::path& file : files) {
        // Must stay alive for the whole loop body, because `tests` and the pointers taken from it
        // refer into this tree.
        const auto root = testjson::parse(readFile(file));
        ASSERT_TRUE(root.has_value()) << "cannot read " << file;
        const Value* tests = root->find("tests");
        ASSERT_NE(tests, nullptr) << file;
        for (const Value& test : tests->array) {
            const bool doubleEscaped = test.find("doubleEscaped") && test.find("doubleEscaped")->boolean;
            auto str = [&](const Value& v) { return doubleEscaped ? unescapeTwice(v.string) : v.string; };
            const std::string input = str(*test.find("input"));
            // Worked out once per test, as the initial states of a test share one expected output.
            const TokenList expected = expectedTokens(*test.find("output"), doubleEscaped);
            std::string lastStartTag;
            const Value* last = test.find("lastStartTag");
            if (last) lastStartTag = last->string;
            // A test without "initialStates" runs in the Data state; a list replaces this default
            // rather than adding to it.
            std::vector<std::string> states = {"Data state"};
            if (const Value* initial = test.find("initialStates")) {
                states.clear();
                for (const Value& s : initial->array) states.push_back(s.string);
            }
            for (const std::string& stateName : states) {
                ++total;
                // The state is part of the id, so a departure can be listed for one initial state
                // while the others still have to pass. A test "a" in x.test gives "x.test: a [Data
                // state]".
                const std::string id =
                    file.filename().string() + ": " + test.find("description")->string + " [" + stateName + "]";
                bool known = false;
                const html::TokenizerState state = stateNamed(stateName, known);
                // An unknown state name gives a list that equals no expected one, so the case is
                // reported instead of being run in the Data state.
                const TokenList actual = known ? actualTokens(input, state, last ? &lastStartTag : nullptr)
                                               : TokenList{"unknown initial state"};
                // Tested before the departures, so a listed case that passes does not get into
                // `departed` and is reported by the last loop.
                if (actual == expected) {
                    ++passed;
                } else if (departures.contains(id)) {
                    departed.insert(id);
                } else {
                    ADD_FAILURE() << id << "\n  input: " << shown(input) << "\n  expected:\n"
                                  << joined(expected) << "  actual:\n"
                                  << joined(actual);
                }
            }
        }
    }
    int skippedCases = 0;
    for (const auto& [name, cases] : skipped) {
        // at() finds its entry, since `skipped` takes names only from kSkippedFiles.
        std::cout << "tokenizer: skipped " << name << ": " << cases << " cases (" << kSkippedFiles.at(name) << ")\n";
        skippedCases += cases;
    }
    std::cout << "tokenizer: " << passed << "/" << total << " passed";
    if (!departed.empty()) std::cout << " (" << departed.size() << " listed departures)";
    std::cout << "; the data holds " << inData << " cases\n";
    // Compares two independent counts: `total` grows by one for each state run from the parsed
    // tree, the other side comes from the raw text. A case lost by the JSON reader or the loops
    // shows up here even when all that ran passed.
    EXPECT_EQ(total, inData - skippedCases) << "the runner ran fewer or more cases than the data holds";
    EXPECT_EQ(skipped.size(), kSkippedFiles.size()) << "a file listed as skipped is missing";
    // Keeps the departures file exact: an entry must match a case that ran and failed in this run,
    // so it has to be removed once the case passes or is renamed.
    for (const std::string& id : departures)
        EXPECT_TRUE(departed.count(id)) << "listed departure now passes or no longer exists: " << id;
}

}  // namespace
