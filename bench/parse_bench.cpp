// Parser throughput: our HTML5 parser building the full tree, against
// libgumbo on the same pages, one core each. Pages come from the folder
// named by SITEDEX_BENCH_SITE (bench/run generates it).
#include <benchmark/benchmark.h>
#include <gumbo.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "html/html.h"

namespace {

// Measures parse throughput for two HTML parsers over one shared set of pages held in memory, then
// prints their ratio. Both benchmark functions take their input from corpus(), which reads the
// files once, so disk reads stay outside the timed loops. Each reports the bytes it parsed;
// RatioReporter picks the resulting rates out of the library's reports, and main reads them once
// all benchmarks have run.
struct Corpus {
    std::vector<std::string> pages;
    std::size_t bytes = 0;
};

const Corpus& corpus() {
    // The static is filled on the first call and shared from then on. Without the environment
    // variable it stays empty, which both benchmarks check before timing.
    static Corpus c = [] {
        Corpus out;
        const char* dir = std::getenv("SITEDEX_BENCH_SITE");
        if (!dir) return out;
        std::vector<std::filesystem::path> paths;
        for (auto& e : std::filesystem::recursive_directory_iterator(dir))
            if (e.is_regular_file() && e.path().extension() == ".html") paths.push_back(e.path());
        // Directory iteration has no fixed order; sorting makes the page limit select the same
        // files on every run.
        std::sort(paths.begin(), paths.end());
        std::size_t limit = 400;  // enough pages for a stable figure, small enough to stay in memory
        if (const char* n = std::getenv("SITEDEX_BENCH_PAGES")) limit = std::stoul(n);
        for (auto& p : paths) {
            if (out.pages.size() >= limit) break;
            std::ifstream in(p, std::ios::binary);
            std::string page((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
            out.bytes += page.size();
            out.pages.push_back(std::move(page));
        }
        return out;
    }();
    return c;
}

void BM_sitedex(benchmark::State& state) {
    const Corpus& c = corpus();
    if (c.pages.empty()) {
        state.SkipWithError("SITEDEX_BENCH_SITE holds no pages");
        return;
    }
    html::Arena arena;
    double worstRatio = 0;
    for (auto _ : state) {
        for (const std::string& page : c.pages) {
            // One arena serves all pages and is reset before each, so a kept block is reused and
            // the peak read below belongs to this page alone.
            arena.reset();
            html::ParseResult r = html::parseDocument(page, arena);
            benchmark::DoNotOptimize(r.document);
            // Keeps the worst page, not the mean: 5000 arena bytes for a 1000-byte page give 5.0.
            // Empty pages are left out to avoid dividing by zero.
            if (!page.empty()) worstRatio = std::max(worstRatio, double(arena.peakBytes()) / double(page.size()));
        }
    }
    // Each iteration parses the whole corpus. This call also yields the bytes_per_second counter
    // that RatioReporter looks up.
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes));
    state.counters["arena_peak_per_page_byte"] = worstRatio;
}

void BM_gumbo(benchmark::State& state) {
    const Corpus& c = corpus();
    if (c.pages.empty()) {
        state.SkipWithError("SITEDEX_BENCH_SITE holds no pages");
        return;
    }
    for (auto _ : state) {
        for (const std::string& page : c.pages) {
            GumboOutput* out = gumbo_parse_with_options(&kGumboDefaultOptions, page.data(), page.size());
            benchmark::DoNotOptimize(out->root);
            // Freeing the tree is inside the timed loop, so its cost counts towards this figure.
            gumbo_destroy_output(&kGumboDefaultOptions, out);
        }
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(c.bytes));
}

BENCHMARK(BM_sitedex)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_gumbo)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Remembers each benchmark's throughput so the ratio can be printed last.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs) {
            auto it = r.counters.find("bytes_per_second");
            // Names carry their arguments ("BM_gumbo/min_time:2.000"): key by the base name.
            std::string name = r.benchmark_name();
            if (it != r.counters.end()) mbPerSecond[name.substr(0, name.find('/'))] = it->second.value / 1e6;
        }
    }
    std::map<std::string, double> mbPerSecond;
};

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const Corpus& c = corpus();
    // A benchmark that reported no rate, for instance one filtered out, reads as 0 here, hence the
    // guard on the division below.
    double ours = reporter.mbPerSecond["BM_sitedex"], gumbo = reporter.mbPerSecond["BM_gumbo"];
    std::printf("\npages: %zu, %.1f MB\n", c.pages.size(), double(c.bytes) / 1e6);
    std::printf("sitedex parser: %.1f MB/s\ngumbo:          %.1f MB/s\nratio:          %.2fx\n", ours, gumbo,
                gumbo > 0 ? ours / gumbo : 0.0);
    benchmark::Shutdown();
}
