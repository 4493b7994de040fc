#pragma once
// A bundle that stays stable from run to run (doc/bundle-format.md,
// "Segments"): pages keep their ids, the files of the base stay as they
// are, and what changed since goes into a small delta. The previous bundle
// is read back from the target as hostile input: any fault means there is
// none, and the run writes the canonical layout.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "bundle/json_internal.h"
#include "index/index.h"

namespace sitedex {

// Page ids stay below this (the postings keep 31 bits of one).
inline constexpr std::uint64_t kMaxPageIds = std::uint64_t{1} << 31;
inline constexpr std::uint32_t kNotAnId = UINT32_MAX;

// `v` mixed into the hash `h`.
inline std::uint64_t mixHash(std::uint64_t h, std::uint64_t v) { return detail::mulFold(h ^ v, 0xBF58476D1CE4E5B9ull); }
// The hash of `s` that runs compare pages by: wordHash with the length
// mixed in once more, since wordHash trades the length against the last
// bytes of a short string ("p1" and "p10" hash alike), which a table
// forgives and a fingerprint must not.
inline std::uint64_t keyHash(std::string_view s) { return mixHash(wordHash(s), s.size()); }

// A page as runs compare it: a hash of its link and its fingerprint
// (PageMeta). A fingerprint of 0 marks a free id in a state file.
struct PageKey {
    std::uint64_t link = 0;
    std::uint64_t fingerprint = 0;
    bool operator==(const PageKey&) const = default;
};

// The state file (".s"), which only the writer reads: the settings that
// the bundle's words depend on, then each id's page key.
struct BundleState {
    std::uint64_t settings = 0;
    std::vector<PageKey> ids;
};
std::string encodeState(const BundleState& state);
// False when `bytes` are no state file or hold more than `maxIds` ids.
bool decodeState(std::string_view bytes, std::size_t maxIds, BundleState& out);

// The settings a bundle's words and records depend on beyond the pages
// themselves: the format, the text analysis, the stop list, the site name
// that titles drop and the -prefix; another value of any of them makes the
// previous bundle unusable.
std::uint64_t settingsFingerprint(const StopList& stopList, std::string_view siteSuffix, std::string_view prefix);

// One segment's files as a manifest names them.
struct SegmentFiles {
    std::vector<std::string> shardFirst, shards, groups;
    std::string recordTable;  // the base's: its groups' record table (a delta has none)
};

// What a run takes of the bundle in its target, once every file it names
// has been checked (its bytes hash to its name, the groups hold the pages
// the state says). `usable` false: there is none the run can build on.
struct PreviousBundle {
    bool usable = false;
    BundleState state;            // by id
    std::uint32_t basePages = 0;  // ids 0..basePages-1 have a record in the base's groups
    SegmentFiles base;
    std::uint64_t baseBytes = 0;            // of the base's shards and groups
    std::uint64_t baseWords = 0;            // the manifest's "words": the base's terms
    std::vector<std::uint32_t> removed;     // base ids whose postings are dropped, sorted
    std::vector<std::uint32_t> deltaPages;  // ids whose record and postings are the delta's, sorted
    double averageTitleWords = 0;           // the manifest's, which the base was scored for
};

// Reads and checks the bundle in the folder sitedex/ (`bundleDir`); files
// are read through src/io, each bounded in size. `folderDigits` is the
// run's: a bundle named by another is not built on. One of more than
// maxPreviousIds(pages) ids, for a tree of `pages` pages, is not read.
PreviousBundle readPreviousBundle(int bundleDir, std::size_t folderDigits, std::size_t maxIds);

// The ids a previous bundle may have for a run over `pages` pages: one of
// more would lose more than the bounds below allow (its base pages that
// the tree no longer has are removed), so it would be laid out anew
// anyway; so a planted state file costs no memory beyond the tree's.
inline std::size_t maxPreviousIds(std::size_t pages) { return 2 * pages + 64; }

// The same from a manifest's text and a way to read a file it names
// (false when it cannot be read, or is larger than kMaxPreviousFileBytes):
// the checks without the file system, for tests.
using ReadNamedFile = std::function<bool(const std::string& name, std::string& bytes)>;
PreviousBundle previousFromManifest(std::string_view manifest, std::size_t folderDigits, std::size_t maxIds,
                                    const ReadNamedFile& readFile);
// A file of the previous bundle larger than this is none the run builds
// on: a group of 64 records of at most 1 MiB of text each stays near
// 65 MiB, a shard at 24 KiB but for one word of millions of pages; and the
// run holds one such file at a time.
inline constexpr std::size_t kMaxPreviousFileBytes = std::size_t{128} << 20;
// A manifest of a large site is some 50 KB; one far past that is none of ours.
inline constexpr std::size_t kMaxManifestBytes = std::size_t{64} << 20;

// When the next run writes the canonical layout again: where the delta
// would hold more than 1/kDeltaShareDivisor of the pages, or more than
// 1/kRemovedShareDivisor of the base's ids would be removed, with a floor
// for small sites. The delta is written whole by every run, so its bound
// is the bytes a run rewrites: on the 2,000-page blog a delta of 1/32 of
// the pages came to 3.9 % of the bundle, and would pass 5 % with records
// a third as large; 1/64 leaves room. Removed ids cost a few bytes of the
// manifest each and postings a query loads and drops.
inline constexpr std::size_t kDeltaShareDivisor = 64;
inline constexpr std::size_t kRemovedShareDivisor = 32;
inline constexpr std::size_t kMinSegmentBound = 8;

// Where the run puts each page: its id, and whether its record and
// postings are the delta's (else the base's, as they are).
struct SegmentPlan {
    bool canonical = true;                // ids in walk order, no delta
    std::vector<std::uint32_t> idOf;      // per page, in walk order
    std::vector<bool> inDelta;            // per page, in walk order
    std::uint32_t idCount = 0;            // every id is below it
    std::vector<std::uint32_t> removed;   // sorted
    std::vector<std::uint32_t> deltaIds;  // sorted
};

// Pages (in walk order) whose link and fingerprint a page of the previous
// bundle had keep its id and its place; a page whose link it had keeps the
// id and goes into the delta; new pages take the freed ids, lowest first,
// then new ones. The canonical layout where there is no usable previous
// bundle, its settings differ, or the delta or the removed ids pass their
// bounds.
SegmentPlan planSegments(const PreviousBundle& previous, const std::vector<PageKey>& pages, std::uint64_t settings);

}  // namespace sitedex
