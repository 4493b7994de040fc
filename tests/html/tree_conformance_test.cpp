// Tree construction against the html5lib tree-construction tests, plus the
// behaviour where this parser departs from them on purpose: repeated
// attributes are kept, and more than 512 open elements fail the parse.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "html/html.h"
#include "html/tree_dump.h"

namespace {

namespace fs = std::filesystem;

// Runs the html5lib tree-construction .dat files through html::parseDocument and compares each
// dumped tree, as one string, with the dump in the file. Cases go from loadCases through
// parseAndDump; one that loadDepartures lists has to fail, any other has to match. A second,
// separate count of the same folder is then set against the number of cases run. The remaining
// tests use pages written here to pin the open element limit, repeated attributes and the joining
// of text.
struct TreeCase {
    std::string file;
    int index = 0;
    std::string data;
    std::string expected;  // html5lib dump, one "| " line per node
    bool fragment = false;
    bool scriptOff = false;
};

// Binary mode keeps CR LF pairs as they are on every platform. A file that cannot be opened gives
// an empty string, and so no cases.
std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// A newline at the end adds no empty line: "a\n" gives one line, "a\n\n" gives "a" and "". A CR
// stays part of its line, so carriage returns in test input survive.
std::vector<std::string> splitLines(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start <= text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            if (start < text.size()) lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

// Takes the half-open range from..to and puts newlines only between lines. An empty range and a
// single empty line both give "".
std::string joinLines(const std::vector<std::string>& lines, std::size_t from, std::size_t to) {
    std::string out;
    for (std::size_t i = from; i < to; ++i) {
        if (i > from) out += '\n';
        out += lines[i];
    }
    return out;
}

// A .dat file: cases start at "#data"; the "#document" section runs until
// the blank line before the next "#data" (text nodes may span lines).
std::vector<TreeCase> loadCases(const fs::path& path) {
    std::vector<std::string> lines = splitLines(readFile(path));
    // "#data" opens a case only on the first line or after a blank one. countDataCases has no such
    // condition, so a case passed over here makes the totals differ at the end of the test.
    std::vector<std::size_t> starts;
    for (std::size_t i = 0; i < lines.size(); ++i)
        if (lines[i] == "#data" && (i == 0 || lines[i - 1].empty())) starts.push_back(i);
    std::vector<TreeCase> cases;
    for (std::size_t c = 0; c < starts.size(); ++c) {
        std::size_t begin = starts[c];
        // A case reaches to the next start or the end of the file. The blank lines that separate
        // cases are then trimmed, or they would end up in the expected dump.
        std::size_t end = c + 1 < starts.size() ? starts[c + 1] : lines.size();
        while (end > begin && lines[end - 1].empty()) --end;
        TreeCase tc;
        tc.file = path.filename().string();
        // Zero-based position in the file, with fragment and script-off cases counted too. The
        // departures list uses the same numbering, so skipped cases must keep their index.
        tc.index = static_cast<int>(c);
        std::size_t i = begin + 1, dataEnd = i;
        while (dataEnd < end && lines[dataEnd] != "#errors") ++dataEnd;
        tc.data = joinLines(lines, i, dataEnd);
        std::size_t documentAt = end;
        // Starts after the input and stops at "#document", so marker lines inside the input or the
        // expected tree do not set the flags.
        for (std::size_t j = dataEnd; j < end; ++j) {
            if (lines[j] == "#document-fragment") tc.fragment = true;
            if (lines[j] == "#script-off") tc.scriptOff = true;
            if (lines[j] == "#document") {
                documentAt = j;
                break;
            }
        }
        // joinLines leaves out the last newline, while dumpTree ends its last line with one;
        // without adding it here no case would compare equal.
        if (documentAt < end) tc.expected = joinLines(lines, documentAt + 1, end) + "\n";
        cases.push_back(std::move(tc));
    }
    return cases;
}

// "file index reason" per line; '#' starts a comment line.
std::set<std::pair<std::string, int>> loadDepartures() {
    std::set<std::pair<std::string, int>> departures;
    // If the file cannot be read the set stays empty, and the departures then show up as ordinary
    // failures.
    std::ifstream in(fs::path(SITEDEX_SOURCE_DIR) / "tests/html/tree-departures.txt");
    std::string line;
    while (std::getline(in, line)) {
        if (line.empty() || line[0] == '#') continue;
        std::istringstream fields(line);
        std::string file;
        int index = -1;
        // The reason is never read. A line without a number after the file name is passed over.
        if (fields >> file >> index) departures.insert({file, index});
    }
    return departures;
}

// The dump is a string of its own, made while the arena still holds the nodes. A failed parse
// gives text that cannot equal a dump, since the first node of a dump starts with "| ".
std::string parseAndDump(const std::string& input) {
    html::Arena arena;
    html::ParseResult result = html::parseDocument(input, arena);
    if (result.status != html::ParseStatus::Ok) return "(parse failed)\n";
    return html::dumpTree(result.document);
}

// What the .dat files under the data folder hold, counted line by line
// apart from the runner's case reader, so that a runner that loses cases
// fails: every "#data" line opens a case.
struct DataCounts {
    // cases counts them all; the other three never overlap, so taking them away from cases leaves
    // exactly what the runner should have run.
    int cases = 0, fragment = 0, scriptOff = 0, scripted = 0;
};

// Goes into subfolders, which the runner does not. Cases in a subfolder other than scripted/ would
// therefore make the totals differ.
DataCounts countDataCases(const fs::path& dir) {
    DataCounts counts;
    for (const auto& entry : fs::recursive_directory_iterator(dir)) {
        if (entry.path().extension() != ".dat") continue;
        const bool scripted = entry.path().parent_path().filename() == "scripted";
        bool fragment = false, scriptOff = false;
        // Puts a case into one group at most, scripted first. A case marked both fragment and
        // script-off counts once, just as the runner skips it once.
        const auto close = [&] {
            if (scripted)
                ++counts.scripted;
            else if (fragment)
                ++counts.fragment;
            else if (scriptOff)
                ++counts.scriptOff;
        };
        bool open = false;
        std::istringstream in(readFile(entry.path()));
        for (std::string line; std::getline(in, line);) {
            if (line == "#data") {
                // The flags of a case are known only after its last line, so it is counted when
                // the next one opens, or after the loop for the last in the file.
                if (open) close();
                open = true;
                fragment = scriptOff = false;
                ++counts.cases;
            }
            fragment = fragment || line == "#document-fragment";
            scriptOff = scriptOff || line == "#script-off";
        }
        if (open) close();
    }
    return counts;
}

TEST(TreeConstruction, Html5libDocumentCases) {
    fs::path dir = fs::path(SITEDEX_TEST_DATA) / "html5lib-tests/tree-construction";
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(dir))
        if (entry.path().extension() == ".dat") files.push_back(entry.path());
    // Directory order is unspecified; sorting keeps failures in the same order on each run.
    std::sort(files.begin(), files.end());
    ASSERT_FALSE(files.empty());

    auto departures = loadDepartures();
    std::set<std::pair<std::string, int>> departuresSeen;
    int passed = 0, total = 0, expectedFailures = 0;
    for (const fs::path& file : files) {
        for (const TreeCase& tc : loadCases(file)) {
            // Skipped before the departures are looked up, so a departure that names a skipped
            // case is reported below as naming no case.
            if (tc.fragment || tc.scriptOff) continue;
            ++total;
            std::string actual = parseAndDump(tc.data);
            bool listed = departures.contains({tc.file, tc.index});
            if (listed) departuresSeen.insert({tc.file, tc.index});
            // A listed case that matches is a failure too, which forces stale entries out of the
            // list.
            if (actual == tc.expected) {
                ++passed;
                EXPECT_FALSE(listed) << tc.file << " " << tc.index << " passes but is listed as a departure";
                continue;
            }
            if (listed) {
                ++expectedFailures;
                continue;
            }
            ADD_FAILURE() << tc.file << " " << tc.index << "\n#data\n"
                          << tc.data << "\n#expected\n"
                          << tc.expected << "#actual\n"
                          << actual;
        }
    }
    for (const auto& d : departures)
        EXPECT_TRUE(departuresSeen.count(d)) << "departure " << d.first << " " << d.second << " names no case";
    const DataCounts data = countDataCases(dir);
    std::printf("tree-construction: skipped %d #document-fragment cases (no fragment parsing)\n", data.fragment);
    std::printf("tree-construction: skipped %d #script-off cases (the parser always has scripting on)\n",
                data.scriptOff);
    std::printf("tree-construction: skipped scripted/: %d cases (they run scripts)\n", data.scripted);
    std::printf("tree-construction: %d/%d passed, %d expected departures; the data holds %d cases\n", passed, total,
                expectedFailures, data.cases);
    EXPECT_EQ(total, data.cases - data.fragment - data.scriptOff - data.scripted)
        << "the runner ran fewer or more cases than the data holds";
    // Both counts come from the same folder and would agree even if most of the data were gone;
    // this floor catches that.
    EXPECT_GT(total, 1000);
}

// No div is closed, so the open elements at the text are count + 2, with html and body.
std::string nestedDivs(int count) {
    std::string page = "<!DOCTYPE html><html><body>";
    for (int i = 0; i < count; ++i) page += "<div class=\"entry-content\">";
    page += "x";
    return page;
}

TEST(TreeConstruction, FailsBeyond512OpenElements) {
    html::Arena arena;
    const std::string page = nestedDivs(510);  // the tree points into it
    html::ParseResult ok = html::parseDocument(page, arena);
    ASSERT_EQ(ok.status, html::ParseStatus::Ok);
    ASSERT_NE(ok.document, nullptr);
    int depth = 0;
    const html::Node* node = ok.document->lastChild();  // html
    while (node && node->kind == html::NodeKind::Element) {
        ++depth;
        node = node->lastChild();
    }
    EXPECT_EQ(depth, 512);  // html, body and 510 divs; the text ends the chain
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->data(), "x");

    // The first tree lives in this arena, so its checks have to come before the reset. The next
    // page has 511 + 2 = 513 open elements, one too many.
    arena.reset();
    html::ParseResult deep = html::parseDocument(nestedDivs(511), arena);
    EXPECT_EQ(deep.status, html::ParseStatus::TooDeep);
    EXPECT_EQ(deep.document, nullptr);

    // Formatting elements reopened after </p> count too: 300 <b> are closed
    // by </p>, then reopened inside the divs by the text.
    auto reopened = [](int divs) {
        std::string page = "<p>";
        // The ids must differ: the HTML standard keeps at most three identical formatting elements
        // for reopening, so plain <b> tags would add only three.
        for (int i = 0; i < 300; ++i) page += "<b id=" + std::to_string(i) + ">";
        page += "</p>";
        for (int i = 0; i < divs; ++i) page += "<div>";
        return page + "x";
    };
    // With html and body, 200 divs and 300 <b> make 502 open elements, which fits; 300 divs make
    // 602, which does not.
    for (auto [divs, status] : {std::pair{200, html::ParseStatus::Ok}, std::pair{300, html::ParseStatus::TooDeep}}) {
        const std::string page = reopened(divs);
        arena.reset();
        EXPECT_EQ(html::parseDocument(page, arena).status, status) << divs << " divs";
    }
}

TEST(TreeConstruction, KeepsRepeatedAttributesInSourceOrder) {
    struct Case {
        const char* input;
        std::vector<std::pair<std::string, std::string>> attributes;  // of the element found
        const char* element;
    };
    // Expected names are those after parsing: CLASS is lower-cased, viewbox becomes viewBox in
    // SVG, and xlink:href keeps only href.
    const Case cases[] = {
        {"<div class=\"x\" id=a class=\"entry-info\" CLASS=y>",
         {{"class", "x"}, {"id", "a"}, {"class", "entry-info"}, {"class", "y"}},
         "div"},
        // A second body tag adds only names the body does not have yet.
        {"<body class=a><body class=b id=c id=d>", {{"class", "a"}, {"id", "c"}}, "body"},
        {"<svg class=a CLASS=b viewbox=1 xlink:href=h>",
         {{"class", "a"}, {"class", "b"}, {"viewBox", "1"}, {"href", "h"}},
         "svg"},
    };
    for (const Case& c : cases) {
        html::Arena arena;
        html::ParseResult r = html::parseDocument(c.input, arena);
        ASSERT_EQ(r.status, html::ParseStatus::Ok) << c.input;
        // The last child is visited first, which does no harm because each tree has a single
        // element of the wanted name.
        std::vector<const html::Node*> todo{r.document};
        const html::Node* found = nullptr;
        while (!todo.empty() && !found) {
            const html::Node* n = todo.back();
            todo.pop_back();
            if (n->kind == html::NodeKind::Element && n->name() == c.element) found = n;
            for (const html::Node* ch = n->firstChild(); ch; ch = ch->nextSibling()) todo.push_back(ch);
        }
        ASSERT_NE(found, nullptr) << c.input;
        std::vector<std::pair<std::string, std::string>> actual;
        for (const html::Attribute& a : found->attributes()) actual.emplace_back(a.name(), a.value());
        EXPECT_EQ(actual, c.attributes) << c.input;
    }
}

TEST(TreeConstruction, JoinsAdjacentTextIntoOneNode) {
    // Many small pieces end up in one text node per parent: character
    // references, NULs dropped in body, text fostered out of a table, text
    // around ignored tags (a decoded attribute value takes arena space
    // between two pieces). The arena must grow linearly all the same.
    using namespace std::string_view_literals;
    struct Case {
        std::string_view repeated;
        std::string_view text;  // what each repetition adds to the node
    };
    // The sv suffix keeps the NUL in the view; a plain C string would end before it.
    const Case cases[] = {
        {"a&amp;\0"sv, "a&"},
        {"ab<frame x=&amp;>", "ab"},
        {"ab<frame x=1>", "ab"},
    };
    for (const Case& c : cases) {
        std::string input = "<p>";
        std::string expected;
        for (int i = 0; i < 20000; ++i) {
            input += c.repeated;
            expected += c.text;
        }
        // Without a doctype the page is in quirks mode, where <table> does not close the open <p>.
        // So b and c are fostered in front of the table but inside the p, and join its text.
        input += "<table>b<tr>c</table>";
        expected += "bc";
        html::Arena arena;
        html::ParseResult r = html::parseDocument(input, arena);
        ASSERT_EQ(r.status, html::ParseStatus::Ok);
        const html::Node* body = r.document->lastChild()->lastChild();
        const html::Node* p = body->firstChild();
        ASSERT_NE(p, nullptr);
        ASSERT_NE(p->firstChild(), nullptr);
        EXPECT_EQ(p->firstChild()->kind, html::NodeKind::Text);
        EXPECT_EQ(p->firstChild()->data(), expected);
        EXPECT_EQ(p->firstChild()->nextSibling()->name(), "table");
        // The first input is about 140,000 bytes, which allows some 2.2 MB. Copying the whole text
        // again for each of the 20,000 pieces would take about 400 MB.
        EXPECT_LT(arena.peakBytes(), input.size() * 16) << c.repeated.substr(0, 6);
    }
}

}  // namespace
