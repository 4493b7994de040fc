#pragma once
// What the output writers share, and what their tests reach: the target
// folder, the writer of each file and the serialisation helpers. Private to
// src/output.
#include <sys/types.h>

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.h"
#include "io/io.h"

namespace sitedex {

// ---- the target folder ------------------------------------------------------

// The target folder, held open for the whole output step: every output file
// is created relative to it, so a folder swapped for another after the open
// is not written into, and while it is open this run holds its lock.
struct OutputFolder {
    std::string path;       // zielpfad, ending in "/"
    io::FileDescriptor fd;  // not open when the folder could not be opened
    int openError = 0;      // why not; what creating a file in it reports
    // Opened for reading: then its leftovers are removed and its entries
    // synced. A folder the run may write but not read is only a place to
    // create files in.
    bool readable = false;
    // The gate the output files' descriptors pass, shared by the steps that
    // run at once (null: none); the folder's own descriptor, held for the
    // whole step, is not counted.
    io::DescriptorGate* gate = nullptr;
    io::FolderLock lock;
    // Another run held the lock for all of lockWait seconds: nothing may be
    // written.
    bool lockGivenUp = false;
    unsigned lockWait = 0;
};

// How long a run waits for another run's lock without SITEDEX_LOCK_WAIT.
inline constexpr unsigned kDefaultLockWaitSeconds = 600;

// Opens the folder and takes its lock (io::FolderLock: one that only this
// user can take, so a reader of the folder cannot hold it). While another
// run holds the lock it prints "Warte auf <zielpfad>: ein anderer Lauf
// schreibt dorthin" and waits, SITEDEX_LOCK_WAIT seconds at most (600
// without it), then gives up (lockGivenUp). A folder that does not exist
// is not locked; a file system without locks is written without one, and
// so, with a `Hinweis:` line, is a folder for which no lock file of this
// user's own can be had.
OutputFolder openOutputFolder(const std::string& zielpfad, io::DescriptorGate* gate = nullptr);

// Creates the replacement file for `name` in the folder; a folder that could
// not be opened fails the open as an open of the name would have.
io::FileError createOutputFile(const OutputFolder& folder, std::string_view name, io::ReplacementFile& file);

// Makes the renames in the folder durable; 0 or the errno.
int syncOutputFolder(const OutputFolder& folder);

// ---- the writers, one per file ---------------------------------------------

// Each returns the step's status. Those that take `lines` add the lines
// they report there, for the caller to print in the steps' order, so that
// they may run beside other work; the others print their own.
// index.json: 0 or 3.
int writeIndexJsonFile(const OutputFolder& folder, const WordIndex& index, const std::vector<WordId>& sortedWordIds,
                       std::string& lines);

// sitemap.xml in two halves: the document built (while other files are
// written), then written beside its name and renamed over it, where it is
// wanted at all.
struct PreparedSitemap {
    bool built = false;  // false: the document could not be built for want of memory
    std::string xml;
    std::size_t linkCount = 0;
};
// Entries in the order of the words given.
void prepareSitemap(const WordIndex& index, const std::string& baseurl, const std::vector<WordId>& wordOrder,
                    PreparedSitemap& out);
// 0, 6 (the file not written) or 7 (the document not built).
int finishSitemap(const PreparedSitemap& sitemap, const OutputFolder& folder, std::string& lines);
// Both halves at once, printing.
int createSitemap(const WordIndex& index, const OutputFolder& folder, const std::string& baseurl,
                  const std::vector<WordId>& wordOrder);

// wordlist.txt: 0 or 3.
int writeWordList(const OutputFolder& folder, const WordIndex& index, const std::vector<WordId>& sortedWordIds);
// rsync_schalter.txt, after the folder is synced: 0 or 4. It keeps who
// could read the marker it follows (`earlier`, taken before that marker was
// removed), as the other files keep theirs.
int writeMarker(const OutputFolder& folder, const std::optional<io::FileAccess>& earlier = std::nullopt);

// ---- building the files ---------------------------------------------------

// Local time formatted with strftime.
std::string localTimeText(const char* format);
// Loads the time zone now. The C library reads it on the first local time
// and never again: read while another step holds the last descriptor, it
// would fail, and every time of the run would be UTC.
void loadTimeZone();

void appendXmlEscaped(std::string& out, std::string_view s);
// The whole index.json text, words sorted by bytes ("{}" for an empty index).
std::string buildIndexJson(const WordIndex& index);
std::string buildIndexJson(const WordIndex& index, const std::vector<WordId>& sortedWordIds);
// index.json goes out in pieces of this size: large enough that the writes
// cost little, small enough that the file never stands in memory whole.
inline constexpr std::size_t kIndexJsonChunk = std::size_t{1} << 20;
// Writes index.json for these words to `file` in writes of chunkSize bytes
// (the last one shorter); the bytes do not depend on chunkSize.
io::FileError writeIndexJson(io::ReplacementFile& file, const WordIndex& index,
                             const std::vector<WordId>& sortedWordIds, std::size_t chunkSize = kIndexJsonChunk);
// The whole sitemap.xml text for these page links, in this order.
std::string buildSitemapXml(const std::vector<std::string_view>& links, std::string_view baseurl,
                            std::string_view lastmod);

}  // namespace sitedex
