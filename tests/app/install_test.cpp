// The install tree: what `cmake --install` puts under a prefix is enough to
// run sitedex on a site and serve its search page.
#include <gtest/gtest.h>

#include <filesystem>
#include <regex>
#include <string>
#include <vector>

#include "app/e2e_support.h"

namespace {

TEST(Install, InstalledToolIndexesTheExampleSiteBesideTheInstalledPageFiles) {
    e2e::TempDir tmp;
    const std::string prefix = tmp / "usr";
    e2e::RunOptions slow;
    slow.timeoutSeconds = 120;
    auto installed = e2e::runBinary(SITEDEX_CMAKE, {"--install", SITEDEX_BUILD_DIR, "--prefix", prefix}, slow);
    ASSERT_EQ(0, installed.status) << installed.out << installed.err;
    for (const char* rel : {"/share/man/man1/sitedex.1.gz", "/share/doc/sitedex/README.md",
                            "/share/doc/sitedex/bundle-format.md", "/share/doc/sitedex/copyright"})
        EXPECT_TRUE(e2e::exists(prefix + rel)) << rel;

    const std::string bin = prefix + "/bin/sitedex";
    auto version = e2e::runBinary(bin, {"-version"});
    EXPECT_EQ("sitedex " SITEDEX_VERSION "\n", version.out);

    // A site owner's folder: the stop words, and the output folder that the
    // search page is copied into.
    const std::string work = tmp / "work";
    const std::string out = work + "/out";
    e2e::writeFile(work + "/stop-words.txt",
                   e2e::readFile(std::string(SITEDEX_SOURCE_DIR) + "/examples/stop-words.txt").value_or(""));
    e2e::makeDirs(out);
    for (const auto& entry : std::filesystem::directory_iterator(prefix + "/share/sitedex/web"))
        std::filesystem::copy(entry.path(), out + "/" + entry.path().filename().string(),
                              std::filesystem::copy_options::recursive);

    e2e::RunOptions options;
    options.cwd = work;
    auto r = e2e::runBinary(bin, {"-if", std::string(SITEDEX_SOURCE_DIR) + "/examples/site/", "-of", "out/"}, options);
    ASSERT_EQ(0, r.status) << r.out << r.err;
    EXPECT_EQ("", r.err);
    EXPECT_FALSE(r.out.ends_with("\nAnzahl=0\n")) << r.out;
    EXPECT_TRUE(e2e::exists(out + "/sitemap.xml"));
    EXPECT_TRUE(e2e::exists(out + "/rsync_schalter.txt"));

    // Everything the page loads from its own folder is there: the files it
    // names, and the module's defaults for the data.
    const std::string page = e2e::readFile(out + "/search.html").value_or("");
    std::vector<std::string> loaded = {"index.json", "wordlist.txt"};
    const std::regex reference(R"re((?:src|href)="([^":/?#]+)")re");
    for (std::sregex_iterator it(page.begin(), page.end(), reference), end; it != end; ++it) loaded.push_back((*it)[1]);
    EXPECT_GE(loaded.size(), 4u) << page;  // the data, the module and its style sheet
    const std::string outDir = out + "/";
    for (const std::string& file : loaded) EXPECT_TRUE(e2e::exists(outDir + file)) << file;
    // And every module that an installed module imports, statically or not:
    // a module left out of the install breaks the page only in the browser.
    const std::regex imported(R"re((?:from|import\() *'\./([^']+)')re");
    for (const auto& entry : std::filesystem::recursive_directory_iterator(out)) {
        if (entry.path().extension() != ".js") continue;
        const std::string module = e2e::readFile(entry.path().string()).value_or("");
        const std::string dir = entry.path().parent_path().string() + "/";
        for (std::sregex_iterator it(module.begin(), module.end(), imported), end; it != end; ++it)
            EXPECT_TRUE(e2e::exists(dir + (*it)[1].str())) << entry.path() << " imports " << (*it)[1];
    }
}

}  // namespace
