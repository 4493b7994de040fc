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
    const PageStore& pages;
    const StopList& stopList;
};

struct BundleFile {
    std::string name;  // relative to sitedex/, "<2 hex>/<16 hex>.<kind>"
    std::string bytes;
};

struct Bundle {
    std::vector<BundleFile> files;  // every file the manifest names
    std::string manifest;           // manifest.json
};

inline constexpr std::string_view kBundleFolder = "sitedex";
inline constexpr std::size_t kGroupPages = 64;
inline constexpr std::size_t kShardTarget = std::size_t{16} * 1024;

Bundle buildBundle(const WordIndex& index, const std::vector<WordId>& sortedWords, const BundleSource& source);

// writeBundle (file_write_internal.h) writes it into sitedex/ in the target
// folder.

// ---- reading, for tests and other front ends written in C++ -------------

// An unsigned LEB128 number at `pos`; advances `pos`. False when cut off.
bool readVarint(std::string_view bytes, std::size_t& pos, std::uint64_t& value);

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
