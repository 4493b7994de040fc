/*
 * Runs saveIndex against a temporary folder and checks what a caller sees: the status, the printed
 * lines, the files with their permission bits, and the marker rsync_schalter.txt. The fixture
 * holds the index and the target path; a test fills the index, may prepare the folder with older
 * files or obstacles, then calls save and looks at both the captured text and the folder. The
 * steps expected are index.json, sitemap.xml, wordlist.txt and last the marker, which depends on
 * the others having succeeded. Some tests change the umask, the file size limit or a signal
 * handler for the whole process, and put them back right after the call.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "index/index.h"
#include "output/file_write_internal.h"
#include "output/output.h"
#include "support/capture_stdout.h"
#include "support/files.h"
#include "support/index_text.h"

namespace fs = std::filesystem;

namespace {

using testsupport::captureStdout;

// A file that cannot be read gives "" just like an empty one, so tests for absence ask the file
// system instead.
std::string readFile(const fs::path& p) { return testsupport::readFile(p.string()).value_or(""); }

// getline drops the "\n" and yields nothing after a final one, so the size of the result is the
// number of printed lines.
std::vector<std::string> lines(const std::string& s) {
    std::vector<std::string> out;
    std::stringstream ss(s);
    for (std::string line; std::getline(ss, line);) out.push_back(line);
    return out;
}

// The mask drops the file type bits, leaving a value that compares directly with an octal mode
// such as 0644.
unsigned permissions(const fs::path& p) {
    struct stat st {};
    ::stat(p.c_str(), &st);
    return st.st_mode & 0777;
}

// These check only the shape of the digits, not whether the date exists. The tests use them with
// regex_match, which must cover the whole string.
const std::regex kTimestamp(R"(\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2})");
const std::regex kDate(R"(\d{4}-\d{2}-\d{2})");

// googletest builds a new fixture object for each test, so index and folder are not shared between
// tests. Tests that loop over cases must reset both themselves.
class SaveIndex : public ::testing::Test {
protected:
    void SetUp() override {
        index_ = std::make_unique<sitedex::WordIndex>();
        dir_ = tmp_.path;
        // The trailing slash is required: the tests append file names directly to this string to
        // form the expected messages.
        zielpfad_ = dir_.string() + "/";
    }
    // Returns the status and hands the printed text back through the first parameter. The -1 is
    // none of the statuses expected here, so it would stand out if it were never overwritten.
    int save(std::string& printed, const std::string& baseurl = "https://example.com") {
        int status = -1;
        printed = captureStdout([&] { status = sitedex::saveIndex(*index_, zielpfad_, baseurl); });
        return status;
    }
    // Indexes one block of text under a page link.
    void add(std::string_view text, std::string_view link) {
        testsupport::indexText(text, link, sitedex::StopList{}, *index_);
    }
    // The names in the target folder.
    std::set<std::string> entries() const {
        // A set, because directory_iterator gives the names in no particular order. Comparing the
        // whole set also reveals files that should not be there, such as leftover temporary ones.
        std::set<std::string> names;
        for (const auto& e : fs::directory_iterator(dir_)) names.insert(e.path().filename().string());
        return names;
    }
    // Gives four words on two pages: apfel, r&d, zebra and äpfel. Zebra is on both pages, so its
    // entry has two links, and äpfel sorts last because its first byte, C3, is greater than "z".
    void indexSample() {
        add("Zebra R&D", "/wp/post");
        add("Äpfel apfel zebra", "/wp/kontakt.html");
    }
    std::unique_ptr<sitedex::WordIndex> index_;
    testsupport::TempDir tmp_;
    fs::path dir_;
    std::string zielpfad_;
};

TEST_F(SaveIndex, WritesAllFiles) {
    indexSample();
    // With no mask the modes requested at creation show unchanged; under a mask of 022 a file
    // asking for 0666 would end up as 0644 and the two kinds could not be told apart. The old mask
    // is put back before the first assertion, since a failing ASSERT leaves the function.
    const mode_t oldMask = ::umask(0);
    std::string printed;
    const int status = save(printed);
    ::umask(oldMask);
    ASSERT_EQ(status, 0) << printed;

    const std::vector<std::string> out = lines(printed);
    ASSERT_EQ(out.size(), 5u) << printed;
    EXPECT_EQ(out[0], "✅ Datei " + zielpfad_ + "index.json  wurde erfolgreich mit 4 Einträgen erstellt.");
    EXPECT_EQ(out[1], "✅ Datei " + zielpfad_ + "sitemap.xml  wurde mit 2 internen Seiten-URL erstellt.");
    EXPECT_EQ(out[2], "✅ Datei " + zielpfad_ + "wordlist.txt  wurde erfolgreich mit 4  Wörtern erstellt.");
    // rfind with position 0 can match only at the start, so this tests for a prefix. It must hold
    // before the next line cuts off those 13 characters.
    ASSERT_EQ(out[3].rfind("Zeitstempel: ", 0), 0u);
    const std::string stamp = out[3].substr(13);
    EXPECT_TRUE(std::regex_match(stamp, kTimestamp)) << stamp;
    EXPECT_EQ(out[4], "✅ Datei wurde erstellt. " + zielpfad_ + "rsync_schalter.txt");

    EXPECT_EQ(readFile(dir_ / "wordlist.txt"), "apfel\nr&d\nzebra\näpfel\n");
    EXPECT_EQ(readFile(dir_ / "index.json"),
              "{\n  \"apfel\": [\n    \"/wp/kontakt.html\"\n  ],\n"
              "  \"r\\u0026d\": [\n    \"/wp/post\"\n  ],\n"
              "  \"zebra\": [\n    \"/wp/post\",\n    \"/wp/kontakt.html\"\n  ],\n"
              "  \"äpfel\": [\n    \"/wp/kontakt.html\"\n  ]\n}");
    // One timestamp serves the whole run: the marker holds the printed one, and its first 10
    // characters, the date, appear as lastmod in the sitemap.
    EXPECT_EQ(readFile(dir_ / "rsync_schalter.txt"), stamp + "\n");

    const std::string sitemap = readFile(dir_ / "sitemap.xml");
    EXPECT_EQ(sitemap.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<urlset ", 0), 0u);
    EXPECT_NE(sitemap.find("<loc>https://example.com/wp/kontakt.html</loc>"), std::string::npos);
    EXPECT_NE(sitemap.find("<loc>https://example.com/wp/post</loc>"), std::string::npos);
    EXPECT_NE(sitemap.find("<lastmod>" + stamp.substr(0, 10) + "</lastmod>"), std::string::npos);
    EXPECT_EQ(sitemap.substr(sitemap.size() - 10), "\n</urlset>");

    EXPECT_EQ(permissions(dir_ / "index.json"), 0644u);
    EXPECT_EQ(permissions(dir_ / "sitemap.xml"), 0644u);
    EXPECT_EQ(permissions(dir_ / "wordlist.txt"), 0666u);
    EXPECT_EQ(permissions(dir_ / "rsync_schalter.txt"), 0666u);
    EXPECT_EQ(entries(), (std::set<std::string>{"index.json", "rsync_schalter.txt", "sitemap.xml", "wordlist.txt"}));
}

// An existing file is replaced, not truncated: whoever has it open (a web
// server sending it) goes on reading the old one whole. The new file takes
// its permission bits.
TEST_F(SaveIndex, ExistingFilesAreReplacedAndKeepTheirPermissions) {
    // The modes 0600 and 0664 differ from the 0666 and 0644 that new files get, so finding them
    // afterwards shows they came from the old files.
    add("eins", "/a.html");
    const std::string old(10000, 'x');
    std::ofstream(dir_ / "wordlist.txt") << old;
    fs::permissions(dir_ / "wordlist.txt", fs::perms(0600));
    std::ofstream(dir_ / "index.json") << old;
    fs::permissions(dir_ / "index.json", fs::perms(0664));
    // Opened before saving, so the descriptor stays on the old file even after the name points to
    // a new one.
    const int reader = ::open((dir_ / "index.json").c_str(), O_RDONLY | O_CLOEXEC);
    std::string printed;
    EXPECT_EQ(save(printed), 0);
    EXPECT_EQ(readFile(dir_ / "wordlist.txt"), "eins\n");
    EXPECT_EQ(permissions(dir_ / "wordlist.txt"), 0600u);
    EXPECT_EQ(permissions(dir_ / "index.json"), 0664u);
    // One byte more than the old file holds, so that growth would be noticed as well as
    // truncation: pread has to return exactly 10000.
    std::string seen(old.size() + 1, '\0');
    EXPECT_EQ(static_cast<ssize_t>(old.size()), ::pread(reader, seen.data(), seen.size(), 0));
    ::close(reader);
}

TEST_F(SaveIndex, LongWordListIsComplete) {
    std::string text, want;
    for (int i = 0; i < 2000; ++i) {
        // Starting at 10000 keeps the numbers at five digits, so byte order equals counting order
        // and the expected list can be built in the same loop. The word of z's sorts after all of
        // them.
        const std::string word = "wort" + std::to_string(10000 + i);
        text += word + " ";
        want += word + "\n";
    }
    text += std::string(5000, 'z');  // one word larger than the buffer
    want += std::string(5000, 'z') + "\n";
    add(text, "/a.html");
    std::string printed;
    EXPECT_EQ(save(printed), 0);
    // About 24 KB: the 4096-byte buffer is filled and written several times.
    EXPECT_EQ(readFile(dir_ / "wordlist.txt"), want);
    EXPECT_NE(printed.find("wordlist.txt  wurde erfolgreich mit 2001  Wörtern erstellt."), std::string::npos)
        << printed;
}

// An empty index is a success with status 0 and no output. Files of an earlier run stay as they
// are, but the marker goes, so it does not announce a new result.
TEST_F(SaveIndex, EmptyIndexOnlyRemovesMarker) {
    std::ofstream(dir_ / "rsync_schalter.txt") << "old\n";
    std::ofstream(dir_ / "index.json") << "old";
    std::string printed;
    EXPECT_EQ(save(printed), 0);
    EXPECT_EQ(printed, "");
    EXPECT_FALSE(fs::exists(dir_ / "rsync_schalter.txt"));
    EXPECT_EQ(readFile(dir_ / "index.json"), "old");
    EXPECT_FALSE(fs::exists(dir_ / "wordlist.txt"));
    EXPECT_FALSE(fs::exists(dir_ / "sitemap.xml"));

    fs::create_directory(dir_ / "rsync_schalter.txt");  // an empty directory goes too
    EXPECT_EQ(save(printed), 0);
    EXPECT_FALSE(fs::exists(dir_ / "rsync_schalter.txt"));
}

// The word list is still tried after index.json fails, but the sitemap gets no line at all,
// neither success nor failure. The marker line comes last and names incomplete output as the
// reason.
TEST_F(SaveIndex, MissingTargetDirectory) {
    indexSample();
    zielpfad_ = dir_.string() + "/missing/";
    std::string printed;
    EXPECT_EQ(save(printed), 3);
    EXPECT_EQ(printed, "❌ Fehler beim Schreiben von " + zielpfad_ + "index.json\n" + "❌ Fehler beim Schreiben von " +
                           zielpfad_ + "wordlist.txt\n" + "❌ " + zielpfad_ +
                           "rsync_schalter.txt nicht erstellt: Ausgabe unvollständig\n");
}

// What the sync job sees when a step fails: the marker stands only beside
// complete output. Directories stand in for files that cannot be written,
// so the tests also hold when they run as root.
TEST_F(SaveIndex, StatusPrecedenceAndMarkerOnlyBesideCompleteOutput) {
    // Status 3 stands for index.json or the word list, 6 for the sitemap and 4 for the marker.
    // When sitemap and word list both fail, 3 wins over 6. The sitemap is never listed in failed
    // because its message has a different form, checked in SitemapErrorText.
    struct Case {
        const char* name;
        std::vector<std::string> blocked;  // names replaced by a non-empty directory
        int status;
        std::vector<std::string> failed;  // names with a failure line
        bool sitemapLine;
    };
    const std::vector<Case> cases = {
        {"index.json", {"index.json"}, 3, {"index.json"}, false},
        {"sitemap", {"sitemap.xml"}, 6, {}, false},
        {"word list", {"wordlist.txt"}, 3, {"wordlist.txt"}, true},
        {"word list after sitemap", {"sitemap.xml", "wordlist.txt"}, 3, {"wordlist.txt"}, false},
        {"marker", {"rsync_schalter.txt"}, 4, {"rsync_schalter.txt"}, true},
        {"marker not tried after a failed step",
         {"index.json", "wordlist.txt", "rsync_schalter.txt"},
         3,
         {"index.json", "wordlist.txt"},
         false},
    };
    for (const auto& c : cases) {
        // Each case starts from an empty folder and a new index, otherwise the blocking
        // directories of the case before would still be in place.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        index_ = std::make_unique<sitedex::WordIndex>();
        indexSample();
        // The inner directory matters: an empty directory in the marker's place would simply be
        // removed, as EmptyIndexOnlyRemovesMarker shows, and would block nothing.
        for (const auto& name : c.blocked) fs::create_directories(dir_ / name / "keep");

        std::string printed;
        EXPECT_EQ(save(printed), c.status) << c.name << "\n" << printed;
        for (const auto& name : c.failed)
            EXPECT_NE(printed.find("❌ Fehler beim Schreiben von " + zielpfad_ + name + "\n"), std::string::npos)
                << c.name << "\n"
                << printed;
        EXPECT_EQ(printed.find("sitemap.xml  wurde mit") != std::string::npos, c.sitemapLine) << c.name;
        // Status 4 counts as complete because only the marker itself failed: the other files are
        // written and the timestamp is printed, so the line about incomplete output must be
        // missing.
        const bool complete = c.status == 0 || c.status == 4;
        EXPECT_EQ(printed.find("rsync_schalter.txt nicht erstellt: Ausgabe unvollständig\n") != std::string::npos,
                  !complete)
            << c.name << "\n"
            << printed;
        EXPECT_EQ(printed.find("Zeitstempel: ") != std::string::npos, complete) << c.name;
        for (const char* name : {"index.json", "wordlist.txt"}) {
            // A failed step does not stop these two: each is written unless its own name is
            // blocked, even when the other one or the sitemap failed.
            const bool wanted = std::find(c.blocked.begin(), c.blocked.end(), name) == c.blocked.end();
            EXPECT_EQ(fs::is_regular_file(dir_ / name), wanted) << c.name << " " << name;
        }
        // Asks for a regular file rather than for existence, since in some cases a directory of
        // that name is there on purpose.
        EXPECT_FALSE(fs::is_regular_file(dir_ / "rsync_schalter.txt")) << c.name;
    }
}

TEST_F(SaveIndex, SitemapErrorText) {
    indexSample();
    // The sitemap failure names the operation, the path and the reason in lower case, unlike the
    // short line used for the other files.
    fs::create_directories(dir_ / "sitemap.xml" / "keep");
    std::string printed;
    EXPECT_EQ(save(printed), 6);
    EXPECT_NE(printed.find("❌ Fehler beim Schreiben der Datei: open " + zielpfad_ + "sitemap.xml: is a directory\n"),
              std::string::npos)
        << printed;
}

// A limit on the size of the files written stands in for a full disk, the
// signal it sends ignored so that the write fails (EFBIG). Whatever part of
// the output is cut short, the old marker is gone and no new one comes, and
// the file that could not be written is still the earlier one, whole.
TEST_F(SaveIndex, WriteFailuresLeaveNoMarker) {
    struct Case {
        const char* name;
        rlim_t limit;
        bool manyWords;  // 60 more words on one page: index.json the largest file, not the sitemap
        int status;
        std::vector<std::string> lines;  // after the prefix zielpfad is put in for %s
    };
    // The limits fall between the file sizes. The sample gives 178 bytes of index.json, 610 of
    // sitemap and 23 of word list, so 400 stops only the sitemap and 10 stops the word list as
    // well. Sixty more words raise index.json to 2278 bytes and the word list to 503, so 1000
    // stops only index.json. Changing the sample or the layout means checking these numbers again.
    const std::vector<Case> cases = {
        {"index.json",
         1000,
         true,
         3,
         {"❌ Fehler beim Schreiben von %sindex.json",
          "✅ Datei %swordlist.txt  wurde erfolgreich mit 64  Wörtern erstellt.",
          "❌ %srsync_schalter.txt nicht erstellt: Ausgabe unvollständig"}},
        {"sitemap.xml",
         400,
         false,
         6,
         {"✅ Datei %sindex.json  wurde erfolgreich mit 4 Einträgen erstellt.",
          "❌ Fehler beim Schreiben der Datei: write %ssitemap.xml: file too large",
          "✅ Datei %swordlist.txt  wurde erfolgreich mit 4  Wörtern erstellt.",
          "❌ %srsync_schalter.txt nicht erstellt: Ausgabe unvollständig"}},
        {"wordlist.txt (and index.json)",
         10,
         false,
         3,
         {"❌ Fehler beim Schreiben von %sindex.json",
          "✅ Datei %swordlist.txt  wurde erfolgreich mit 4  Wörtern erstellt.",
          "❌ Fehler beim Schreiben von %swordlist.txt",
          "❌ %srsync_schalter.txt nicht erstellt: Ausgabe unvollständig"}},
    };
    const std::string earlier = "earlier run's, whole";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        index_ = std::make_unique<sitedex::WordIndex>();
        indexSample();
        if (c.manyWords) {
            std::string text;
            for (int i = 0; i < 60; ++i) text += "wort" + std::to_string(100 + i) + " ";
            add(text, "/wp/post");
        }
        // The old marker and the earlier files have to be written before the limit is lowered,
        // which would otherwise cut them short too.
        std::ofstream(dir_ / "rsync_schalter.txt") << "2020-01-01 00:00:00\n";
        for (const char* name : {"index.json", "sitemap.xml", "wordlist.txt"}) std::ofstream(dir_ / name) << earlier;

        struct rlimit saved {};
        ::getrlimit(RLIMIT_FSIZE, &saved);
        struct rlimit limited = saved;
        // Only the soft limit is lowered. The hard limit stays, so the process can raise the soft
        // one again without special rights.
        limited.rlim_cur = c.limit;
        // By default SIGXFSZ ends the process, and the whole test run with it.
        const auto oldHandler = ::signal(SIGXFSZ, SIG_IGN);
        ASSERT_EQ(0, ::setrlimit(RLIMIT_FSIZE, &limited));
        std::string printed;
        const int status = save(printed);
        ::setrlimit(RLIMIT_FSIZE, &saved);
        ::signal(SIGXFSZ, oldHandler);

        EXPECT_EQ(status, c.status) << printed;
        const std::vector<std::string> out = lines(printed);
        ASSERT_EQ(out.size(), c.lines.size()) << printed;
        for (std::size_t i = 0; i < out.size(); ++i) {
            std::string want = c.lines[i];
            // The target path is known only at run time, so the table carries %s in its place. A
            // line has at most one, and its two characters are replaced.
            if (const auto at = want.find("%s"); at != std::string::npos) want.replace(at, 2, zielpfad_);
            EXPECT_EQ(out[i], want);
        }
        // symlink_status does not follow links, so even a dangling link under the marker's name
        // would count as present.
        EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / "rsync_schalter.txt")));
        for (const char* name : {"index.json", "sitemap.xml", "wordlist.txt"}) {
            // Covers both forms of failure message, the sitemap's with its reason and the others'
            // with the path. A sitemap skipped after index.json failed matches neither and is not
            // compared.
            const bool failed = printed.find(std::string(name) + ": file too large") != std::string::npos ||
                                printed.find("Schreiben von " + zielpfad_ + name) != std::string::npos;
            if (failed) { EXPECT_EQ(readFile(dir_ / name), earlier) << name; }
        }
        EXPECT_EQ(entries(),
                  (std::set<std::string>{"index.json", "sitemap.xml", "wordlist.txt"}));  // no temporary file left
    }
}

TEST_F(SaveIndex, SitemapEntries) {
    // One entry per distinct link; the link equal to the base URL gets "1".
    add("eins zwei drei", "");
    add("eins zwei", "/a&b.html");
    add("drei", "/über");
    int status = -1;
    // Calls createSitemap directly, without saveIndex, so the folder has to be opened and the
    // sorted words passed in here.
    const sitedex::OutputFolder folder = sitedex::openOutputFolder(zielpfad_);
    const std::string printed =
        captureStdout([&] { status = sitedex::createSitemap(*index_, folder, "", index_->sortedWords()); });
    EXPECT_EQ(status, 0);
    // The three words carry six links in all, 3 for "", 2 for /a&b.html and 1 for /über, yet only
    // the 3 distinct ones are counted.
    EXPECT_EQ(printed, "✅ Datei " + zielpfad_ + "sitemap.xml  wurde mit 3 internen Seiten-URL erstellt.\n");
    const std::string xml = readFile(dir_ / "sitemap.xml");
    EXPECT_NE(xml.find("<loc></loc>\n    <lastmod>"), std::string::npos);  // link "" equals the empty base URL
    EXPECT_NE(xml.find("<loc>/a&amp;b.html</loc>"), std::string::npos);
    EXPECT_NE(xml.find("<loc>/über</loc>"), std::string::npos);
    std::size_t ones = 0, urls = 0;
    // Moving on by one after each match keeps find from returning the same place forever. The
    // search for url below does not count the urlset element, because the closing bracket is part
    // of the pattern.
    for (std::size_t p = 0; (p = xml.find("<priority>1</priority>", p)) != std::string::npos; ++p) ++ones;
    for (std::size_t p = 0; (p = xml.find("<url>", p)) != std::string::npos; ++p) ++urls;
    EXPECT_EQ(ones, 1u);
    EXPECT_EQ(urls, 3u);
    // The match refers to positions in xml, which must therefore stay alive and unchanged while m
    // is read.
    std::smatch m;
    ASSERT_TRUE(std::regex_search(xml, m, std::regex("<lastmod>([^<]*)</lastmod>")));
    EXPECT_TRUE(std::regex_match(m[1].str(), kDate));
}

}  // namespace
