// Path cleaning, the page test and the page filter.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "scan/scan_internal.h"

namespace sitedex {
namespace {

// Cleaning works on the text alone, since no folders are made here. A ".." cancels the name before
// it; with none left it stays in a relative path ("a/b/../../.." gives "..") and vanishes at the
// root ("/../a" gives "/a"). Three dots, or dots that begin a longer name, are an ordinary name.
TEST(CleanPath, Table) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        // Paths below the roots of the walk: root + "/" + name.
        {"site//2021", "site/2021"},
        {"../../../offline//2021", "../../../offline/2021"},
        {".//site//2021", "site/2021"},
        {"site////2021", "site/2021"},
        {"a/../site//2021", "site/2021"},
        {".//2021", "2021"},
        {"//2021", "/2021"},
        // The general rules.
        {"", "."},
        {".", "."},
        {"./", "."},
        {"/", "/"},
        {"//", "/"},
        {"a/", "a"},
        {"a/./b/.", "a/b"},
        {"a/b/../../..", ".."},
        {"../a/../..", "../.."},
        {"/../a", "/a"},
        {"/..", "/"},
        {"a/../../b", "../b"},
        {"...", "..."},
        {"a/.../b", "a/.../b"},
        {".a/..b/", ".a/..b"},
        {"abc/def/../ghi", "abc/ghi"},
    };
    // The brackets keep an empty input visible in the failure message.
    for (const auto& [in, want] : cases) EXPECT_EQ(want, cleanPath(in)) << "[" << in << "]";
}

// To match, a path must end in a slash, four digits, optionally a slash and two digits, then
// "/index.html" in exactly this case. So "site/2021/03/index.html" matches, while a day folder
// after the month does not. A trailing newline counts as a character after the end, so it prevents
// the match.
TEST(MatchesDateArchive, Table) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"site/2021/index.html", true},
        {"site/2021/03/index.html", true},
        {"/2021/index.html", true},
        {"x/author/2021/index.html", true},
        {"site/2021/03/05/index.html", false},
        {"site/2021/03/post/index.html", false},
        {"site/12345/index.html", false},
        {"site/2021/3/index.html", false},
        {"site/2021/Index.html", false},
        {"site/2021/index.htm", false},
        {"site/2021/index.html\n", false},
        {"site/2021/index.html/x", false},
        {"site/2021/xindex.html", false},
        {"2021/index.html", false},  // no "/" before the year
        {"2021/03/index.html", false},
        {"site/20a1/index.html", false},
        {"site/2021/0a/index.html", false},
        {"site/２０２１/index.html", false},  // only ASCII digits
        {"data/2021/index.html", true},
        {"index.html", false},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(want, matchesDateArchive(path)) << path;
}

// Just the ending counts, in either case of its letters: ".html" alone is enough, and the bytes
// before it need not be valid UTF-8, as "\xFF.html" shows.
TEST(IsPageName, LowerCasedSuffix) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"x.html", true}, {"x.HTML", true},   {"x.Html", true},        {".html", true},
        {"html", false},  {"x.htm", false},   {"x.html.bak", false},   {"x.xhtml", false},
        {"", false},      {"x.html ", false}, {"\xC3\x84.HTML", true}, {"\xFF.html", true},
    };
    for (const auto& [name, want] : cases) EXPECT_EQ(want, isPageName(name)) << name;
}

// "site/author/2021/index.html" fits both kinds and comes out as DateArchive, which pins the order
// of the checks. The other verdict needs "/author/" or "/category/" in lower case with both
// slashes, so a relative path beginning with "author/" is indexed.
TEST(ClassifyPage, DateArchiveFirstThenAuthorAndCategory) {
    const std::vector<std::pair<std::string, PageVerdict>> cases = {
        {"site/2021/index.html", PageVerdict::DateArchive},
        {"site/author/2021/index.html", PageVerdict::DateArchive},
        {"site/author/jo/index.html", PageVerdict::AuthorOrCategory},
        {"site/category/news/index.html", PageVerdict::AuthorOrCategory},
        {"/author/x.html", PageVerdict::AuthorOrCategory},
        {"author/x.html", PageVerdict::Index},
        {"site/Author/x.html", PageVerdict::Index},
        {"site/x/author.html", PageVerdict::Index},
        {"site/categoryx/y.html", PageVerdict::Index},
        {"site/2021/03/post/index.html", PageVerdict::Index},
    };
    for (const auto& [path, want] : cases) EXPECT_EQ(want, classifyPage(path)) << path;
}

}  // namespace
// The search folder's text is taken out wherever it occurs, the prefix is put in front with no
// separator added, and "/index.html" is then dropped. That order shows in "index.html" with prefix
// "/": it becomes "/index.html" and then the empty string, whereas with an empty prefix no slash
// precedes the name and it stays.
TEST(WebPath, Table) {
    constexpr const char* kPrefix = "/wp/";
    // Removing this also removes its final slash; the one ending kPrefix takes its place.
    constexpr const char* kSearchDir = "../../../offline/";
    struct Case {
        const char* path;
        const char* prefix;
        const char* searchDir;
        const char* want;
    };
    // The folder must match as written: "./site/" does not occur in "site/about.html", so that
    // path is kept whole behind the prefix.
    const std::vector<Case> cases = {
        {"../../../offline/index.html", kPrefix, kSearchDir, "/wp"},
        {"../../../offline/2021/03/post/index.html", kPrefix, kSearchDir, "/wp/2021/03/post"},
        {"../../../offline/about.html", kPrefix, kSearchDir, "/wp/about.html"},
        {"../../../offline/2021/Index.html", kPrefix, kSearchDir, "/wp/2021/Index.html"},
        {"site/about.html", kPrefix, "./site/", "/wp/site/about.html"},
        {"a/data/x.html", kPrefix, "a/", "/wp/datx.html"},
        {"about.html", "/wp", "", "/wpabout.html"},
        {"2021/index.html", "/wp", "", "/wp2021"},
        {"index.html", "", "", "index.html"},
        {"index.html", "/", "", ""},
        {"x/index.html/index.html", "/", "", "/x"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(sitedex::webPath(c.path, c.prefix, c.searchDir), c.want) << c.path << " " << c.searchDir;
}

}  // namespace sitedex
