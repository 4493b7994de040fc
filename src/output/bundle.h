#pragma once
// The search bundle: the folder sitedex/ beside index.json that a search
// page reads piece by piece. The format is described in the README
// ("Das Suchbündel").
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.h"
#include "index/pages.h"

namespace sitedex {

// What the bundle is built from besides the index.
struct BundleSource {
    PageStore& pages;  // its spool dropped once the bundle has read it
    const StopList& stopList;
    // The run's -baseURL and -prefix, against which canonical links are read.
    std::string_view baseURL;
    std::string_view prefix;
};

inline constexpr std::string_view kBundleFolder = "sitedex";
inline constexpr std::size_t kGroupPages = 64;
inline constexpr std::size_t kShardTarget = std::size_t{16} * 1024;

// writeBundle (file_write_internal.h) builds the bundle and writes it into
// sitedex/ in the target folder, file by file.

// ---- reading, for tests and other front ends written in C++ -------------

// Numbers are LEB128 varints (readVarint, index/pages.h).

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
