// The rules by which the bundle leaves pages out, apart from the run: which
// page a canonical URL names, what a robots rule forbids, which file is a
// mirror's query-string copy.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "index/page_selection.h"

namespace {

using sitedex::canonicalLink;
using sitedex::SiteAddress;

TEST(PageSelection, TheLinkACanonicalUrlNames) {
    struct Case {
        const char* href;
        const char* ownLink;
        SiteAddress site;
        std::optional<std::string> link;
    };
    const SiteAddress blog{"https://example.org/blog/", "/wp/"};
    const SiteAddress root{"http://localhost", "/"};
    const SiteAddress bare{"", ""};
    const std::vector<Case> cases = {
        // on the base URL's host: the base URL's path, then a link
        {"https://example.org/blog/wp/2021/a/", "/wp/2021/b", blog, "/wp/2021/a"},
        {"HTTPS://Example.ORG/blog/wp/2021/a", "/wp/2021/b", blog, "/wp/2021/a"},
        {"https://example.org/blog/wp/2021/a/index.html", "/wp/2021/b", blog, "/wp/2021/a"},
        {"https://example.org/wp/2021/a/", "/wp/2021/b", blog, std::nullopt},  // outside the base
        {"https://example.org/blogger/wp/a/", "/wp/2021/b", blog, std::nullopt},
        {"https://example.org/blog/", "/wp/2021/b", blog, ""},
        {"  https://example.org/blog/wp/a/#kommentare\n", "/wp/2021/b", blog, "/wp/a"},
        // a path from the root stands for the live site too
        {"/blog/wp/2021/a/", "/wp/2021/b", blog, "/wp/2021/a"},
        {"/", "/2021/b", root, ""},
        // another host: the host the tree was mirrored from, its root the tree's
        {"http://127.0.0.1:8023/2021/a/", "/wp/2021/b", blog, "/wp/2021/a"},
        {"//mirror.example/2021/a/", "/wp/2021/b", blog, "/wp/2021/a"},
        {"http://127.0.0.1:8023/", "/2021/b", root, ""},
        // relative: against the page's folder, or the folder of a file's link
        {"../a/", "/wp/2021/b", blog, "/wp/2021/a"},
        {"a/", "/wp/2021/b", blog, "/wp/2021/b/a"},
        {"./", "/wp/2021/b", blog, "/wp/2021/b"},
        {"a.html", "/wp/2021/b.html", blog, "/wp/2021/a.html"},
        {"../../../../x/", "/wp/2021/b", blog, "/x"},  // ".." stops at the root
        {"../a/", "2021/b", bare, "2021/a"},           // links without a prefix
        // percent-escapes are the file's bytes
        {"https://example.org/blog/wp/gr%C3%BCn/", "/wp/x", blog, "/wp/grün"},
        {"https://example.org/blog/wp/100%25/", "/wp/x", blog, "/wp/100%"},
        {"https://example.org/blog/wp/%zz/", "/wp/x", blog, "/wp/%zz"},
        // names no page of the tree
        {"", "/wp/x", blog, std::nullopt},
        {"https://example.org/blog/?p=17", "/wp/x", blog, std::nullopt},
        {"mailto:a@example.org", "/wp/x", blog, std::nullopt},
        {"javascript:alert(1)", "/wp/x", blog, std::nullopt},
        {"ftp://example.org/blog/wp/a", "/wp/x", blog, std::nullopt},
        {"/\\evil.example/", "/wp/x", blog, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.link, canonicalLink(c.href, c.ownLink, c.site)) << c.href << " from " << c.ownLink;
}

TEST(PageSelection, RobotsRulesThatForbidIndexing) {
    for (const char* content :
         {"noindex", "NOINDEX", "noindex, follow", "follow,noindex", " nofollow ,\tNoIndex ", "none", "None"})
        EXPECT_TRUE(sitedex::robotsForbidIndexing(content)) << content;
    for (const char* content :
         {"", "index, follow", "nofollow", "max-image-preview:large", "noindexing", "no index", "noarchive, nosnippet"})
        EXPECT_FALSE(sitedex::robotsForbidIndexing(content)) << content;
}

TEST(PageSelection, QueryCopiesByTheFilesOwnName) {
    EXPECT_TRUE(sitedex::isQueryCopy("site/index.html?p=17.html"));
    EXPECT_TRUE(sitedex::isQueryCopy("site/2021/a/index.html?replytocom=3.html"));
    EXPECT_FALSE(sitedex::isQueryCopy("site/frage?/index.html"));  // a folder's name is no query
    EXPECT_FALSE(sitedex::isQueryCopy("site/2021/a/index.html"));
}

}  // namespace
