#pragma once
// How a page reads in the bundle: its title and the words of it that the
// shards mark.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/store_internal.h"
#include "index/index.h"

namespace sitedex {

// Bounds that keep one page from making every search cost more: each
// search loads the manifest (which names every language) and the shards
// and records of its terms.
// A title shown and stored: at most this many characters.
inline constexpr std::size_t kTitleChars = 200;
// What the store keeps of a longer heading or <title>: its beginning and,
// so that the site name at its end is still seen, its end.
inline constexpr std::size_t kTitleHeadBytes = 768;
inline constexpr std::size_t kTitleTailBytes = 256;
// A language value longer than a language tag can reasonably be.
inline constexpr std::size_t kLanguageTagBytes = 35;
// Words are kept for prefix search up to this many bytes: a longer word is
// stored as its beginning, so that no shard key or entry grows with it.
inline constexpr std::size_t kPrefixWordBytes = 64;
// The text a page keeps for excerpts: far more than any excerpt needs,
// and 64 of them stay far below a page group's 4 GiB of 32-bit offsets.
inline constexpr std::size_t kPageTextBytes = std::size_t{1} << 20;

// The longest prefix of `s` of at most `bytes` bytes that ends at a
// character boundary.
std::string_view cutAtCharacter(std::string_view s, std::size_t bytes);
// `title` cut to kTitleChars characters.
std::string_view capTitle(std::string_view title);
// A heading or <title> as the store keeps it: whole up to
// kTitleHeadBytes + kTitleTailBytes, else its beginning and its end.
std::string keptTitle(std::string_view title);
// `lang` when it has the shape of a BCP 47 language tag (a primary subtag
// of 1 to 8 letters, then subtags of 1 to 8 letters or digits, joined by
// '-') and at most kLanguageTagBytes; otherwise empty: the page has no
// language.
std::string_view languageTag(std::string_view lang);
// The word as the bundle keeps it for prefix search: cut to kPrefixWordBytes.
inline std::string_view prefixWord(std::string_view word) { return cutAtCharacter(word, kPrefixWordBytes); }

// What a reader sees when the page names no title, the same rule as the
// search page's in index.json mode (tests/fixtures/text-rules.json holds
// both to it): "Startseite" for the start page (an empty link, "/", or the
// -prefix with or without its final slash); else the link's last path
// segment (query and fragment, final slashes left out), percent escapes
// decoded where they are whole UTF-8, ".html" or ".htm" dropped, runs of
// hyphens and underscores made one space, trimmed, its first character
// upper-cased; the link itself where nothing is left.
std::string titleFromLink(std::string_view link, std::string_view prefix);

// The site name that every titled page carries at the end of its <title>
// (" – Mein Blog"), separator included; empty when the pages share none. A
// page titled with the bare site name shares it too. Shown the pages'
// titles in page order, one at a time.
class SiteSuffix {
public:
    void see(std::string_view title);
    std::string result() const { return dead_ ? std::string() : suffix_; }

private:
    std::string suffix_;
    bool dead_ = false;
};

// What a page's title depends on beyond the page.
struct TitleRule {
    std::string_view siteSuffix;  // SiteSuffix's result
    std::string_view prefix;      // the run's -prefix
};

// The page's title: the entry header's heading, else the document's
// <title> less the site's suffix, else titleFromLink; capped (capTitle).
// `meta` null: the page left no record.
std::string pageTitle(const PageMeta* meta, std::string_view link, const TitleRule& rule);

// The ids of the index's words that the title holds (the index's own
// tokenizing of the title, so that a title word is the word of the
// blocks), each once, into `out`; with `alone`, the title's words that the
// index lacks, each once, into it (views into scratch, valid until its
// next use).
//
// With `places`, the first place of each word of `out` and then of each of
// `alone` among the title's words (parallel to `out`, then to `alone`);
// with `length`, how many words the title has.
void titleWordIds(std::string_view title, const StopList& stopList, const WordIndex& index, PageState& scratch,
                  std::vector<WordId>& out, std::vector<std::string_view>* alone = nullptr,
                  std::vector<std::uint32_t>* places = nullptr, std::uint32_t* length = nullptr);

// How often each word of the index occurs in the headings within a page's
// content blocks (the store's kHeadings part), each word once and in word
// id order, into `out`: the heading field, whose occurrences the text
// field's counts then leave out.
void headingWordCounts(const LoadedPage& page, const StopList& stopList, const WordIndex& index, PageState& scratch,
                       std::vector<WordCount>& out);

// Where each word of the index first stands in a page's text, for the
// proximity of a query's terms: places counted among the indexed words of
// the blocks (`blocks` as the store keeps them), read only up to place
// `placesRead` and the first kPlacedTextBytes bytes of text, since a place
// past that is kept as "far" all the same (kFarPlace). A table by word id
// that one worker reuses from page to page.
inline constexpr std::size_t kPlacedTextBytes = 1024;
class FirstPlaces {
public:
    void read(std::string_view blocks, const StopList& stopList, const WordIndex& index, PageState& scratch,
              std::uint32_t placesRead);
    // The word's first place in the text last read; UINT32_MAX where it is not among it.
    std::uint32_t of(WordId word) const { return word < places_.size() ? places_[word] : UINT32_MAX; }

private:
    std::vector<std::uint32_t> places_;  // by word id; UINT32_MAX: not met
    std::vector<WordId> touched_;
};

}  // namespace sitedex
