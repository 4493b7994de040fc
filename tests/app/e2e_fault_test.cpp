// Whole runs under faults: full disks, killed runs, read-only files,
// closed pipes, memory and descriptor limits, odd files. What matters is
// what the later sync job sees: a marker file only beside complete output,
// the status, and the message lines.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "app/e2e_support.h"
#include "support/adoption_storm.h"

namespace {

using e2e::kNobody;
using e2e::kOldMarker;
using e2e::kSanitized;

struct Faults : ::testing::Test {
    e2e::TempDir tmp;
    std::string cwd = tmp / "run";
    std::string out = cwd + "/out";
    e2e::RunOptions options;

    void SetUp() override {
        e2e::makeDirs(out);
        // Open to every user, for the cases that run as nobody.
        for (const std::string& dir : {tmp.path, cwd, out}) ::chmod(dir.c_str(), 0777);
        options.cwd = cwd;
        options.argv0 = "sitedex";
        options.timeoutSeconds = 60;
        e2e::writeFile(cwd + "/stop-words.txt", "und\n");
    }

    // `pages` pages below site/, each with its own word and two shared ones;
    // index.json comes to about 90 bytes per page and word.
    void writeSite(int pages) const {
        for (int i = 0; i < pages; ++i) {
            char name[64];
            std::snprintf(name, sizeof name, "/site/%02d/seite-%04d/index.html", i % 7, i);
            e2e::writeFile(cwd + name,
                           "<div class=entry-content>Gemeinsam und Wort" + std::to_string(i) + " Garten</div>");
        }
    }

    // A copy of the binary that every user may run, wherever the build is.
    std::string binary = tmp / "sitedex";

    e2e::RunResult run(const std::vector<std::string>& args = {"-if", "site", "-of", "out"}) const {
        if (!e2e::exists(binary)) {
            std::filesystem::copy_file(SITEDEX_BINARY, binary);
            ::chmod(binary.c_str(), 0755);
        }
        return e2e::runBinary(binary, args, options);
    }

    bool markerExists() const { return e2e::exists(out + "/rsync_schalter.txt"); }
};

bool hasLine(const std::string& text, const std::string& line) {
    return ("\n" + text).find("\n" + line + "\n") != std::string::npos;
}

std::size_t countOf(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (std::size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
    return count;
}

// Faults in the output step. Every case starts from an earlier run's
// marker; it must be gone unless the new output is complete.
TEST_F(Faults, MarkerStandsOnlyBesideCompleteOutput) {
    struct Case {
        const char* name;
        std::function<void(Faults&)> setUp;
        int status;  // -1: ended by `signal`
        int signal;
        bool marker;
        std::vector<std::string> lines;  // each must be in the output
    };
    writeSite(200);
    const std::vector<Case> cases = {
        {"full disk: a file-size limit with SIGXFSZ ignored",
         [](Faults& f) {
             f.options.maxFileSize = 4096;
             f.options.ignoreFileSizeSignal = true;
         },
         3,
         0,
         false,
         {"❌ Fehler beim Schreiben von out/index.json",
          "✅ Datei out/wordlist.txt  wurde erfolgreich mit 202  Wörtern erstellt.",
          "❌ out/rsync_schalter.txt nicht erstellt: Ausgabe unvollständig"}},
        {"killed while writing index.json", [](Faults& f) { f.options.maxFileSize = 4096; }, -1, SIGXFSZ, false, {}},
        {"read-only index.json",
         [](Faults& f) {
             e2e::writeFile(f.out + "/index.json", "{}");
             ::chmod((f.out + "/index.json").c_str(), 0444);
             f.options.runAsUser = kNobody;
         },
         3,
         0,
         false,
         {"❌ Fehler beim Schreiben von out/index.json",
          "✅ Datei out/wordlist.txt  wurde erfolgreich mit 202  Wörtern erstellt.",
          "❌ out/rsync_schalter.txt nicht erstellt: Ausgabe unvollständig"}},
        // The old marker cannot be taken back, so the old output it vouches
        // for is left as it is.
        {"read-only target folder",
         [](Faults& f) {
             ::chmod(f.out.c_str(), 0555);
             f.options.runAsUser = kNobody;
         },
         4,
         0,
         true,
         {"❌ Fehler beim Entfernen von out/rsync_schalter.txt: Ausgabe nicht geschrieben"}},
        {"standard output closed after the first byte",
         [](Faults& f) { f.options.closeStdoutAfter = 1; },
         0,
         0,
         true,
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::remove_all(out);
        e2e::makeDirs(out);
        ::chmod(out.c_str(), 0777);
        e2e::writeFile(out + "/rsync_schalter.txt", kOldMarker);
        options = {};
        options.cwd = cwd;
        options.argv0 = "sitedex";
        options.timeoutSeconds = 60;
        c.setUp(*this);
        if (options.runAsUser != 0 && ::geteuid() != 0 && ::geteuid() != options.runAsUser) {
            // An ordinary user cannot switch users, but permissions bind it already.
            options.runAsUser = 0;
        }

        const e2e::RunResult r = run();
        EXPECT_FALSE(r.timedOut);
        if (c.status >= 0) {
            EXPECT_EQ(c.status, r.status) << r.out << r.err;
        } else {
            EXPECT_EQ(c.signal, r.signal) << r.out << r.err;
        }
        EXPECT_EQ(c.marker, markerExists()) << r.out;
        for (const std::string& line : c.lines) EXPECT_TRUE(hasLine(r.out, line)) << line << "\n" << r.out;
        if (c.marker && c.status == 0) {
            EXPECT_NE(kOldMarker, e2e::readFile(out + "/rsync_schalter.txt"));
            EXPECT_TRUE(e2e::readFile(out + "/index.json").value_or("").ends_with("]\n}"));
            EXPECT_EQ(202u, e2e::splitLines(e2e::readFile(out + "/wordlist.txt").value_or("")).size());
        }
        ::chmod(out.c_str(), 0777);
    }
}

// Where no thread can be started (the user's process limit is reached),
// the main thread walks the pages and writes every file itself: the same
// output as with threads.
TEST_F(Faults, WithoutThreadsTheMainThreadDoesAllTheWork) {
    // LeakSanitizer's check at exit needs a thread of its own.
    if (kSanitized) GTEST_SKIP() << "the sanitizers' runtimes start threads of their own";
    writeSite(200);
    const std::vector<std::string> args = {"-if", "site", "-of", "out", "-bundle"};
    // Root is not held to the limit, so the run drops to a user of its own:
    // the limit counts every process of the user, and other tests run as
    // nobody at the same time. An ordinary user's own processes are over a
    // limit of one already.
    constexpr uid_t kLoneUser = 64999;
    options.runAsUser = ::geteuid() == 0 ? kLoneUser : 0;
    options.maxProcesses = 1;
    const e2e::RunResult alone = run(args);
    ASSERT_EQ(0, alone.status) << alone.out << alone.err;
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out))
        if (entry.is_regular_file() && entry.path().filename() != "rsync_schalter.txt")
            files[std::filesystem::relative(entry.path(), out).string()] = e2e::readFile(entry.path()).value_or("");

    std::filesystem::remove_all(out);
    e2e::makeDirs(out);
    options = {};
    options.cwd = cwd;
    options.argv0 = "sitedex";
    const e2e::RunResult threaded = run(args);
    ASSERT_EQ(0, threaded.status) << threaded.out;
    EXPECT_TRUE(markerExists());
    EXPECT_GT(files.size(), 4u);
    for (const auto& [name, bytes] : files) EXPECT_EQ(bytes, e2e::readFile(out + "/" + name)) << name;
    // The lines too, but for the marker's time.
    const auto withoutTime = [](const std::string& text) { return text.substr(0, text.find("Zeitstempel:")); };
    EXPECT_EQ(withoutTime(threaded.out), withoutTime(alone.out));
}

// A page that cannot be held in memory is passed over, named on one line.
// The other pages are indexed, and pages of the shape that used to grow a
// tree of almost a hundred times their size now stay within the parser's
// bound.
TEST_F(Faults, PagesBeyondMemoryArePassedOver) {
    if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit allows";
    writeSite(3);
    {
        // 8 GiB of holes: costs no disk, but cannot be read into memory.
        const int fd = ::open((cwd + "/site/huge.html").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, ::ftruncate(fd, off_t{8} << 30));
        ::close(fd);
    }
    {
        // Formatting elements left open by their divs, then a million
        // divs of text inside a content block: 14 MB.
        std::string page = "<div class=entry-content>";
        for (int i = 0; i < 400; ++i) page += "<div><b id=" + std::to_string(i) + "></div>";
        for (int i = 0; i < 1000000; ++i) page += "<div>xyz</div>";
        page += "Formatseite</div>";
        e2e::writeFile(cwd + "/site/formatting.html", page);
    }
    options.maxAddressSpace = std::size_t{1} << 30;
    // Two workers: each worker thread that allocates may get a malloc arena
    // of its own, 64 MiB of address space, so with one worker per core the
    // limit went to arenas on a machine with many cores (a quarter of the
    // runs on 15 cores left the formatting page out).
    options.environment = {"SITEDEX_WORKERS=2"};
    const e2e::RunResult r = run();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(markerExists());
    const std::vector<std::string> words = e2e::splitLines(e2e::readFile(out + "/wordlist.txt").value_or(""));
    EXPECT_EQ((std::vector<std::string>{"formatseite", "garten", "gemeinsam", "wort0", "wort1", "wort2", "xyz"}),
              words);
    EXPECT_TRUE(hasLine(r.out, "Hinweis: site/huge.html nicht indexiert: Seite zu groß für den Speicher")) << r.out;
    EXPECT_EQ(1u, countOf(r.out, "nicht indexiert"));
}

// Dense markup, a node for every few bytes of the page, is indexed whole:
// every word of every page is in the word list. Each page is 600 KB, far
// past the size at which such markup passed the parser's bound while a node
// took 80 bytes. A page that does pass the bound (an adoption-agency storm)
// is named on one line and contributes nothing.
TEST_F(Faults, DensePagesAreIndexedWhole) {
    using Words = std::set<std::string>;
    // The i-th word of a page: its own letter, then three letters from i.
    const auto word = [](char page, int i) {
        std::string w(1, page);
        for (int k = 0; k < 3; ++k, i /= 26) w += static_cast<char>('a' + i % 26);
        return w;
    };
    struct Case {
        const char* name;
        const char* open;
        // The markup of item i; adds the words it holds.
        std::function<std::string(int i, Words& words)> item;
    };
    const Case cases[] = {
        {"zellen", "<table>",
         [](int i, Words& words) {
             const std::string number = std::to_string(100 + i % 900);
             words.insert(number);
             return std::string(i % 8 == 0 ? "<tr>" : "") + "\n<td>" + number + "</td>";
         }},
        {"liste", "<ul>",
         [&](int i, Words& words) {
             const std::string w = word('l', i);
             words.insert(w);
             return "<li>" + w;
         }},
        {"umbrueche", "",
         [&](int i, Words& words) {
             const std::string w = word('u', i);
             words.insert(w);
             return w + "<br><br><br><br><br><br><br><br>";
         }},
        {"fett", "",
         [&](int i, Words& words) {
             const std::string w = word('f', i);
             words.insert(w);
             return "<b>" + w + "</b> ";
         }},
        // Minified, end tags left out: an id, then five small numbers.
        {"zahlen", "<table>",
         [](int i, Words& words) {
             if (i % 6 != 0) return "<td>" + std::to_string(i % 97);
             const std::string id = std::to_string(1000 + i / 6);
             words.insert(id);
             return "<tr><td>" + id;
         }},
    };
    Words expected;
    for (const Case& c : cases) {
        std::string page = std::string("<div class=entry-content>") + c.open;
        for (int i = 0; page.size() < 600000; ++i) page += c.item(i, expected);
        e2e::writeFile(cwd + "/site/" + c.name + ".html", page + "</div>");
    }
    e2e::writeFile(cwd + "/site/sturm.html",
                   "<div class=entry-content>sturmwort" + testsupport::adoptionStorm(256 << 10) + "</div>");

    const e2e::RunResult r = run();
    EXPECT_EQ(0, r.status) << r.err;
    EXPECT_TRUE(markerExists());
    EXPECT_EQ(std::vector<std::string>(expected.begin(), expected.end()),
              e2e::splitLines(e2e::readFile(out + "/wordlist.txt").value_or("")));
    EXPECT_TRUE(hasLine(r.out, "Hinweis: site/sturm.html nicht indexiert: Seite zu groß für den Speicher")) << r.out;
    EXPECT_EQ(1u, countOf(r.out, "nicht indexiert"));
}

// With as few descriptors as the walk can work with at all, pages wait for
// a descriptor instead of being lost.
TEST_F(Faults, TinyDescriptorLimitLosesNoPage) {
    writeSite(300);
    // Three standard descriptors and one to work with (the output step needs
    // two: 5 is the run's least). The sanitizers' runtimes open files of
    // their own at moments the run cannot know of (UBSan's type check tests
    // memory through a pipe when a thread ends, and reports a false fault
    // without one), so under them the limit leaves room to spare for two
    // workers and only completeness is checked; the waiting itself is
    // exercised by the plain build.
    const std::vector<rlim_t> limits = kSanitized ? std::vector<rlim_t>{64} : std::vector<rlim_t>{4, 5};
    if (kSanitized) options.environment = {"SITEDEX_WORKERS=2"};
    for (const rlim_t limit : limits) {
        SCOPED_TRACE(limit);
        options.maxOpenFiles = limit;
        const e2e::RunResult r = run();
        EXPECT_TRUE(r.out.ends_with("\nAnzahl=302\n")) << r.out.substr(r.out.size() > 300 ? r.out.size() - 300 : 0);
        // The output step holds the target folder (its lock) and the file
        // it writes.
        const bool written = limit > 4;
        EXPECT_EQ(written ? 0 : 3, r.status) << r.out << r.err;
        EXPECT_EQ(written, markerExists());
    }
}

// At the least limit every run is complete: index.json, written beside the
// sitemap's building, and the walk's workers wait for a descriptor rather
// than fail, also when the C library takes one for a moment of its own.
// The sanitizers' runtimes need descriptors of their own at moments the run
// cannot know of (UBSan's type check tests memory through a pipe when a
// thread starts, and reports a false fault without one), so under them the
// limit leaves room to spare and only completeness is checked; the waiting
// is exercised by the plain build.
TEST_F(Faults, EveryRunAtTheLeastDescriptorLimitIsComplete) {
    writeSite(40);
    options.maxOpenFiles = kSanitized ? 64 : 5;
    if (kSanitized) options.environment = {"SITEDEX_WORKERS=4"};
    for (int i = 0; i < 50; ++i) {
        SCOPED_TRACE(i);
        const e2e::RunResult r = run();
        ASSERT_EQ(0, r.status) << r.out << r.err;
        ASSERT_TRUE(r.out.ends_with("\nAnzahl=42\n")) << r.out;
        ASSERT_TRUE(hasLine(r.out, "✅ Datei wurde erstellt. out/rsync_schalter.txt")) << r.out;
    }
}

// The bundle keeps one of its subfolders open at a time: beside index.json,
// the spool and the target folder it needs its own folder, a subfolder and
// the file it writes, however many subfolders it fills.
TEST_F(Faults, TheBundleNeedsFewDescriptors) {
    writeSite(300);
    // Under the sanitizers, room for their runtimes' own descriptors beside
    // two workers (see TinyDescriptorLimitLosesNoPage).
    options.maxOpenFiles = kSanitized ? 32 : 10;
    if (kSanitized) options.environment = {"SITEDEX_WORKERS=2"};
    const e2e::RunResult r = run({"-if", "site", "-of", "out", "-bundle"});
    EXPECT_EQ(0, r.status) << r.out << r.err;
    EXPECT_TRUE(markerExists());
    EXPECT_NE(std::string::npos, r.out.find("✅ Suchbündel out/sitedex/ wurde mit ")) << r.out;
}

TEST_F(Faults, StopWordFileThatIsAPipeIsReportedNotOpened) {
    writeSite(2);
    ::unlink((cwd + "/stop-words.txt").c_str());
    ASSERT_EQ(0, ::mkfifo((cwd + "/stop-words.txt").c_str(), 0644));
    options.timeoutSeconds = 20;
    const e2e::RunResult r = run();
    EXPECT_FALSE(r.timedOut);
    EXPECT_EQ(0, r.status);
    EXPECT_TRUE(hasLine(r.out, "Hinweis: stop-words.txt nicht gefunden.")) << r.out;
    EXPECT_TRUE(hasLine(e2e::readFile(out + "/wordlist.txt").value_or(""), "und"));  // no stop words then
}

// Standard input stays open, as on a terminal: each answer must come as
// soon as its line is complete, whatever the line's last character.
TEST_F(Faults, SearchAnswersEachLineOfAnOpenPipe) {
    e2e::writeFile(cwd + "/site/a.html", "<div class=entry-content>Groß Menü</div>");
    options.dialog = {"groß\n", "MENÜ\n", "\xC2\xA0\n"};
    options.timeoutSeconds = 20;
    const e2e::RunResult r = run({"-if", "site", "-of", "out", "-cli"});
    EXPECT_FALSE(r.timedOut) << r.out;
    EXPECT_EQ(0, r.status);
    const std::string prompt = "\nEnde der Suche durch Eingabe von exit\nSuche: ";
    const std::string answer = "Treffer in 1 Dateien.\n - /wp/a.html\n";
    EXPECT_TRUE(r.out.ends_with(prompt + answer + prompt + answer + prompt + "\nAnzahl=2\n")) << r.out;
}

// Same tree, same bytes: links stand in walk order, as one worker would
// have added them, however the pages were shared out among the workers.
TEST_F(Faults, TwoRunsWriteTheSameBytesInWalkOrder) {
    writeSite(400);
    std::string first[3];
    for (int round = 0; round < 2; ++round) {
        const e2e::RunResult r = run();
        ASSERT_EQ(0, r.status) << r.out;
        const std::string files[3] = {e2e::readFile(out + "/index.json").value_or(""),
                                      e2e::readFile(out + "/wordlist.txt").value_or(""),
                                      e2e::readFile(out + "/sitemap.xml").value_or("")};
        for (int i = 0; i < 3; ++i) {
            if (round == 0)
                first[i] = files[i];
            else
                EXPECT_EQ(first[i], files[i]) << i;
        }
    }
    // The walk visits site/00/seite-0000, site/00/seite-0007, ..., site/01/...
    std::string expected = "  \"gemeinsam\": [\n";
    for (int dir = 0; dir < 7; ++dir)
        for (int i = dir; i < 400; i += 7) {
            char link[64];
            std::snprintf(link, sizeof link, "    \"/wp/%02d/seite-%04d\",\n", dir, i);
            expected += link;
        }
    expected.replace(expected.size() - 2, 1, "");  // no comma after the last link
    EXPECT_NE(std::string::npos, first[0].find(expected + "  ],\n")) << first[0].substr(0, 400);
}

}  // namespace
