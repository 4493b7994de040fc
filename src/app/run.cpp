// The run sequence from option parsing to the exit status.
#include <string>
#include <string_view>
#include <vector>

#include "app/app.h"
#include "app/app_internal.h"
#include "bundle/bundle.h"
#include "index/index.h"
#include "output/output.h"
#include "scan/scan.h"
#include "text/console.h"

namespace sitedex {
namespace {

// The bundle as the output step's side step: written from the pages the
// walk collected.
class BundleStep final : public SideStep {
public:
    BundleStep(BundlePages& pages, const BundleSettings& settings) : pages_(pages), settings_(settings) {}
    int run(int fd, const std::string& path, int openError, const WordIndex& index,
            const std::vector<WordId>& sortedWords, std::string& lines) override {
        return writeBundle(BundleTarget{fd, path, openError}, index, sortedWords, pages_, settings_, lines);
    }

private:
    BundlePages& pages_;
    BundleSettings settings_;
};

// For a run without the bundle: an earlier run's bundle is removed, so
// that the page never searches it beside fresh output.
class StaleBundleStep final : public SideStep {
public:
    int run(int fd, const std::string& path, int openError, const WordIndex& /*index*/,
            const std::vector<WordId>& /*sortedWords*/, std::string& lines) override {
        return removeBundle(BundleTarget{fd, path, openError}, lines);
    }
};

}  // namespace

int runSitedex(int argc, char** argv) {
    // Without even a program name there is nothing to show in the echo, so
    // the tool's own name stands in.
    std::string exePath = argc > 0 && argv[0] != nullptr ? argv[0] : "sitedex";
    std::vector<std::string_view> args;
    for (int i = 1; i < argc; ++i) args.emplace_back(argv[i]);

    ParsedOptions parsed = parseOptions(args);
    switch (parsed.verdict) {
    case ParseVerdict::Usage: console::writeErr(usageText(exePath)); return 0;
    case ParseVerdict::Error:
        console::writeErr(parsed.error + "\n");
        console::writeErr(usageText(exePath));
        return 2;
    case ParseVerdict::Run: break;
    }
    const Settings& settings = parsed.settings;
    if (settings.version) {
        console::writeOut("sitedex " SITEDEX_VERSION "\n");
        return 0;
    }
    if (settings.help) {
        console::writeOut(helpText(exeName(exePath)));
        return 1;
    }

    console::writeOut(settingsEcho(exePath, settings));
    const std::string searchDir = ensureTrailingSeparator(settings.sourceDir);
    const std::string zielpfad = ensureTrailingSeparator(settings.targetDir);
    if (!parsed.leftovers.empty()) console::writeOut(strayArgumentNotice(parsed.leftovers));

    const StopList stopList = loadStopWords("stop-words.txt");
    WordIndex index;
    BundlePages pages;
    // Returns when every page worker is done. A walk that ran out of memory,
    // or could not read the tree with its owner's rights, leaves the index
    // short of pages: nothing is written then, and the earlier output stays
    // as it was.
    switch (indexSite(searchDir, settings.prefix, stopList, index, settings.bundle ? &pages : nullptr)) {
    case WalkResult::Whole: break;
    case WalkResult::OutOfMemory:
        console::printLine({"❌ Fehler beim Lesen von",
                            console::printable(searchDir) + ": zu wenig Speicher, keine Ausgabe geschrieben"});
        return 3;
    case WalkResult::NotRead: return 3;
    }

    BundleStep bundle(pages, BundleSettings{stopList, settings.baseURL, settings.prefix});
    StaleBundleStep noBundle;
    int erg =
        saveIndex(index, zielpfad, settings.baseURL, settings.bundle ? static_cast<SideStep*>(&bundle) : &noBundle);
    if (settings.cli) {
        InputReader in(0);
        interactiveSearch(in, index);
    }
    console::writeOut("\nAnzahl=" + std::to_string(index.wordCount()) + "\n");
    return erg;
}

}  // namespace sitedex
