#pragma once
// The search bundle: the folder sitedex/ beside index.json that the search
// page reads piece by piece. Its format is doc/bundle-format.md.
//
// A run with the bundle makes a BundlePages before the walk (the page
// workers' PageSink), then writes the bundle with writeBundle in the output
// step; a run without it calls removeBundle there instead.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/collector.h"
#include "index/index.h"

namespace sitedex {

inline constexpr std::string_view kBundleFolder = "sitedex";
// The manifest's "format": a reader refuses any other.
inline constexpr int kBundleFormat = 3;
inline constexpr std::size_t kGroupPages = 64;
inline constexpr std::size_t kShardTarget = std::size_t{16} * 1024;

class PageStore;

// The pages of a run as the bundle keeps them, collected while the page
// workers index them: each worker's collector hands its pages to one store.
class BundlePages : public PageSink {
public:
    BundlePages();
    ~BundlePages() override;
    BundlePages(const BundlePages&) = delete;
    BundlePages& operator=(const BundlePages&) = delete;

    std::unique_ptr<PageCollector> newCollector() override;
    PageStore& store() { return *store_; }

private:
    std::unique_ptr<PageStore> store_;
};

// The target folder as the output step holds it: its descriptor (-1 when it
// could not be opened, for `openError`) and its path, ending in "/".
struct BundleTarget {
    int fd = -1;
    std::string_view path;
    int openError = 0;
};

// What the bundle takes from the run's settings.
struct BundleSettings {
    const StopList& stopList;
    std::string_view baseURL;  // -baseURL, against which canonical links are read
    std::string_view prefix;   // -prefix: its link is the start page's
};

// Builds the bundle from the index and the pages and writes it into
// sitedex/ in the target folder, file by file, the manifest last; the files
// of an earlier bundle that the manifest does not name are removed. 0 or 3
// (also when memory runs out), the line that reports it in `lines`. A
// failed bundle leaves no file of its own, and the earlier bundle whole.
// The pages' spool is dropped once read.
int writeBundle(const BundleTarget& target, const WordIndex& index, const std::vector<WordId>& sortedWords,
                BundlePages& pages, const BundleSettings& settings, std::string& lines);

// For a run without the bundle: removes the bundle an earlier run left in
// the target (its manifest first, so that no page searches it any more,
// then the files the manifest names) and puts the line that says so in
// `lines`; nothing when there is none. 0, or 3 when the manifest cannot be
// removed: the stale bundle would stand beside the new output.
int removeBundle(const BundleTarget& target, std::string& lines);

// ---- reading, for tests and other front ends written in C++ -------------

struct BundlePosting {
    std::uint32_t page;   // page id: place among the bundle's pages, walk order
    std::uint8_t weight;  // the word's BM25 weight in the page, times 5, 1..127
    bool inTitle;         // the word is one of the title's words
};
struct BundleWord {
    std::string word;
    std::vector<BundlePosting> postings;
};
// The words of one shard file; false when it is malformed.
bool readShard(std::string_view bytes, std::vector<BundleWord>& out);

struct BundlePage {
    std::string link, title, date, lang;
    std::vector<std::string> blocks;
};
// The pages of one group file; false when it is malformed.
bool readGroup(std::string_view bytes, std::vector<BundlePage>& out);

}  // namespace sitedex
