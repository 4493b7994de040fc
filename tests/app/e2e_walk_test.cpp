// The source walk and the page filter end to end.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "app/e2e_support.h"

namespace {

// Runs sitedex over small page trees in a temporary folder and compares the messages it prints
// with the expected lists. A test first creates its pages, then calls `filterMessages`, which
// starts the tool, cuts off the echoed settings and the final count, and returns the messages
// between them in sorted order. The pages are created empty, so these runs expect a count of 0 and
// the messages alone show how a path was treated.
std::string echo(const std::string& source, const std::string& target) {
    return "sitedex\nsourceDir: " + source + "\ntargetDir: " + target +
           "\nbaseURL; https://example.com\nprefix: /wp/\ncli: false\nhelp false\n";
}

struct Walk : ::testing::Test {
    e2e::TempDir tmp;
    // `tmp` must stay declared before `cwd`: members are initialised in declaration order, and
    // this initialiser reads it.
    std::string cwd = tmp / "work";
    e2e::RunOptions options;

    void SetUp() override {
        e2e::writeFile(cwd + "/stop-words.txt", "");
        e2e::makeDirs(cwd + "/out");
        options.cwd = cwd;
        options.argv0 = "sitedex";
    }
    void page(const std::string& rel, std::string_view content = "") const { e2e::writeFile(cwd + "/" + rel, content); }

    // Runs over `source` with an empty index expected, and returns the
    // filter messages, checked to be whole "\n<message>\n" prints, sorted.
    std::vector<std::string> filterMessages(const std::string& source) const {
        auto r = e2e::runSitedex({"-if", source, "-of", "out/"}, options);
        EXPECT_EQ(0, r.status);
        EXPECT_FALSE(r.timedOut);
        EXPECT_EQ("", r.err);
        const std::string head = echo(source, "out/");
        const std::string tail = "\nAnzahl=0\n";
        // The size check is needed because `head` ends and `tail` starts with a newline. Output
        // with a single newline there passes both other checks yet is one character short, and the
        // subtraction below would wrap around to a huge length.
        if (!r.out.starts_with(head) || !r.out.ends_with(tail) || r.out.size() < head.size() + tail.size()) {
            ADD_FAILURE() << r.out;
            return {};
        }
        std::string middle = r.out.substr(head.size(), r.out.size() - head.size() - tail.size());
        std::vector<std::string> lines = e2e::splitLines(middle);
        std::vector<std::string> messages;
        // Messages A and B arrive as "\nA\n\nB\n", so even indexes hold the blank lines and odd
        // ones the text.
        for (std::size_t i = 0; i < lines.size(); ++i) {
            if (i % 2 == 0) {
                EXPECT_EQ("", lines[i]) << middle;
            } else {
                messages.push_back(lines[i]);
            }
        }
        // Sorting makes the result independent of the walk's order. Expected lists must therefore
        // be in byte order, with `2021/03/index.html` before `2021/index.html`.
        std::sort(messages.begin(), messages.end());
        return messages;
    }
};

using Lines = std::vector<std::string>;

// Of these 17 pages six give a message. A day page, a five-digit year, a one-digit month,
// `Index.html` and `Author` give none, while `x.HTML` does. `site/author/2021/index.html` fits
// both kinds and is reported once, as a date archive.
TEST_F(Walk, FilterMessagesForDateArchivesAuthorsAndCategories) {
    for (const char* rel :
         {"site/2021/index.html", "site/2021/03/index.html", "site/2021/03/05/index.html",
          "site/2021/03/post/index.html", "site/12345/index.html", "site/2021/3/index.html", "site/2021/Index.html",
          "site/author/jo/index.html", "site/category/news/index.html", "site/author/2021/index.html",
          "site/Author/x.html", "site/x/author.html", "site/categoryx/y.html", "site/old.html/inner.txt", "site/.html",
          "site/author/notes.txt", "site/category/x.HTML"})
        page(rel);
    EXPECT_EQ((Lines{
                  "ausgefiltert: site/2021/03/index.html",
                  "ausgefiltert: site/2021/index.html",
                  "ausgefiltert: site/author/2021/index.html",
                  "verarbeitet: site/author/jo/index.html",
                  "verarbeitet: site/category/news/index.html",
                  "verarbeitet: site/category/x.HTML",
              }),
              filterMessages("site/"));
}

TEST_F(Walk, PagePathsFollowTheRootsForm) {
    page("site/2021/index.html");
    page("site/author/x.html");
    // Only a clean root keeps its form; "./site//" gives plain "site/...".
    EXPECT_EQ((Lines{"ausgefiltert: site/2021/index.html", "verarbeitet: site/author/x.html"}),
              filterMessages("./site//"));
}

TEST_F(Walk, RootDotGivesBarePaths) {
    page("2021/index.html");
    page("2021/03/index.html");
    page("author/x.html");
    page("sub/author/y.html");
    // Without a "/" before them, neither the year nor "author" is filtered.
    EXPECT_EQ((Lines{"verarbeitet: sub/author/y.html"}), filterMessages("./"));
}

TEST_F(Walk, RootItselfTakesPartInTheTests) {
    page("data/2021/index.html");
    page("data/2021/x.html");
    EXPECT_EQ((Lines{"ausgefiltert: data/2021/index.html"}), filterMessages("data/2021/"));

    // The `data` pages are still there, but the second run starts at `site/author` and does not
    // see them.
    page("site/author/a.html");
    page("site/author/b/c.html");
    EXPECT_EQ((Lines{"verarbeitet: site/author/a.html", "verarbeitet: site/author/b/c.html"}),
              filterMessages("site/author"));
}

TEST_F(Walk, MissingSourceDirectoryIndexesNothingAndRemovesTheMarker) {
    e2e::writeFile(cwd + "/out/rsync_schalter.txt", "2020-01-01 00:00:00\n");
    e2e::writeFile(cwd + "/out/index.json", "old");
    EXPECT_EQ(Lines{}, filterMessages("missing"));
    // The run still exits with 0, which `filterMessages` checks; the marker is gone while the old
    // index keeps its content.
    EXPECT_FALSE(e2e::exists(cwd + "/out/rsync_schalter.txt"));
    EXPECT_EQ("old", e2e::readFile(cwd + "/out/index.json"));
}

TEST_F(Walk, SpecialFilesAndDirectoriesNamedLikePagesDoNotStallTheRun) {
    page("site/real.html");
    page("site/sub/inner.txt");
    // Opening a FIFO without a writer for reading blocks, and `/dev/zero` never ends, so reading
    // either as a page would trip the timeout check.
    ASSERT_EQ(0, ::mkfifo((cwd + "/site/fifo.html").c_str(), 0644));
    ASSERT_EQ(0, ::symlink("/dev/zero", (cwd + "/site/zero.html").c_str()));
    // A relative link target is resolved from the link's own folder, so this points to `site/sub`.
    ASSERT_EQ(0, ::symlink("sub", (cwd + "/site/dir.html").c_str()));
    ASSERT_EQ(0, ::symlink("nowhere", (cwd + "/site/dangling.html").c_str()));
    EXPECT_EQ(Lines{}, filterMessages("site/"));
}

// A page that is a link is read only when its target lies inside the tree,
// whatever the form of the link or of the root; it is indexed under the
// link's own path. A link that leads outside is passed over silently.
TEST_F(Walk, PagesThatAreLinksAreReadOnlyInsideTheTree) {
    const std::string site = cwd + "/site";
    page("site/in.html", "<div class=entry-content>Innen</div>");
    page("outside.html", "<div class=entry-content>Aussen</div>");
    const std::vector<std::pair<std::string, std::string>> links = {
        {"link-in.html", "in.html"},
        {"link-abs-in.html", site + "/in.html"},
        {"sub/link-up.html", "../in.html"},
        {"link-round.html", "../site/in.html"},  // out by name, back in
        {"link-out.html", "../outside.html"},
        {"link-abs-out.html", cwd + "/outside.html"},
        {"link-to-link-out.html", "link-out.html"},
    };
    e2e::makeDirs(site + "/sub");
    for (const auto& [name, target] : links) {
        std::string link = site;
        link.append("/").append(name);
        ASSERT_EQ(0, ::symlink(target.c_str(), link.c_str()));
    }
    ASSERT_EQ(0, ::symlink("site", (cwd + "/rootlink").c_str()));
    const std::string want =
        "{\n  \"innen\": [\n    \"/wp/in.html\",\n    \"/wp/link-abs-in.html\",\n    \"/wp/link-in.html\",\n"
        "    \"/wp/link-round.html\",\n    \"/wp/sub/link-up.html\"\n  ]\n}";
    for (const std::string& root : {std::string("site/"), std::string("rootlink/"), site + "/"}) {
        SCOPED_TRACE(root);
        const auto r = e2e::runSitedex({"-if", root, "-of", "out/"}, options);
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_EQ(want, e2e::readFile(cwd + "/out/index.json"));
    }
}

// Run as root over a tree that another user owns (the web application's),
// nothing is published that the owner could not read: a root-only page
// moved into the tree, a root-only folder, a page of a group the owner is
// not in, a link to a page the owner may not read. Given as a link (to a
// root-only folder), the tree is the link owner's. The owner's own pages
// are published all the same.
TEST_F(Walk, AsRootOnlyWhatTheTreesOwnerMayReadIsPublished) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root: the case is a root run over another user's tree";
    for (const std::string& dir : {tmp.path, cwd}) ::chmod(dir.c_str(), 0755);
    const auto own = [](const std::string& path, uid_t uid, mode_t mode) {
        ASSERT_EQ(0, ::lchown(path.c_str(), uid, uid)) << path;
        if (mode != 0) { ASSERT_EQ(0, ::chmod(path.c_str(), mode)) << path; }
    };
    const std::string site = cwd + "/site";
    page("site/offen.html", "<div class=entry-content>Offen</div>");
    page("site/geheim.html", "<div class=entry-content>Geheim</div>");
    page("site/gruppe.html", "<div class=entry-content>Gruppe</div>");
    page("site/privat/seite.html", "<div class=entry-content>Privat</div>");
    ASSERT_EQ(0, ::symlink("geheim.html", (site + "/verweis.html").c_str()));
    own(site, e2e::kNobody, 0755);
    own(site + "/offen.html", e2e::kNobody, 0644);
    own(site + "/verweis.html", e2e::kNobody, 0);
    own(site + "/geheim.html", 0, 0600);
    own(site + "/gruppe.html", 0, 0640);
    own(site + "/privat", 0, 0700);

    page("versteckt/seite.html", "<div class=entry-content>Versteckt</div>");
    own(cwd + "/versteckt", 0, 0700);
    ASSERT_EQ(0, ::symlink("versteckt", (cwd + "/fremd").c_str()));
    own(cwd + "/fremd", e2e::kNobody, 0);
    ASSERT_EQ(0, ::symlink("versteckt", (cwd + "/eigen").c_str()));

    struct Case {
        std::string root;
        std::string json;  // index.json; empty: no output written
    };
    const std::vector<Case> cases = {
        {"site/", "{\n  \"offen\": [\n    \"/wp/offen.html\"\n  ]\n}"},
        {"fremd/", ""},
        {"eigen/", "{\n  \"versteckt\": [\n    \"/wp/seite.html\"\n  ]\n}"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.root);
        std::filesystem::remove_all(cwd + "/out");
        e2e::makeDirs(cwd + "/out");
        const auto r = e2e::runSitedex({"-if", c.root, "-of", "out/"}, options);
        EXPECT_EQ(0, r.status) << r.out;
        EXPECT_EQ(c.json.empty() ? std::nullopt : std::optional<std::string>(c.json),
                  e2e::readFile(cwd + "/out/index.json"));
    }
}

// Folders are opened one below the other, so a page path has no length
// limit; its link is formed as for any other page.
TEST_F(Walk, PagePathLongerThanPathMaxIsIndexed) {
    std::vector<std::string> names;
    std::string link = "/wp";
    for (int i = 0; i < 20; ++i) {
        names.push_back("ordner-" + std::to_string(i) + "-" + std::string(230, 'x'));
        link += "/" + names.back();
    }
    names.push_back("index.html");
    ASSERT_TRUE(e2e::writeFileBelow(cwd + "/site", names, "<div class=entry-content>Tiefgang</div>"));
    ASSERT_GT(link.size(), 4096u);
    const auto r = e2e::runSitedex({"-if", "site/", "-of", "out/"}, options);
    EXPECT_EQ(0, r.status) << r.out;
    EXPECT_EQ("{\n  \"tiefgang\": [\n    \"" + link + "\"\n  ]\n}", e2e::readFile(cwd + "/out/index.json"));
    EXPECT_NE(std::string::npos,
              e2e::readFile(cwd + "/out/sitemap.xml").value_or("").find("<loc>https://example.com" + link + "</loc>"));
}

}  // namespace
