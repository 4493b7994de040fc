#pragma once
// The bundle's files in the folder sitedex/: each named by a hash of its
// content and written beside its name, the manifest last; a bundle that
// fails takes back what it wrote, and a run without the bundle removes an
// earlier one.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "bundle/bundle.h"
#include "io/io.h"

namespace sitedex {

inline constexpr std::string_view kManifestName = "manifest.json";

// The name a file of these bytes takes: "<digits>/<16 hex>.<kind>", the
// content hash's first `folderDigits` hex digits naming its subfolder. A
// browser or CDN may keep a file of this name for good, since other bytes
// give another name.
std::string contentName(std::string_view bytes, std::string_view kind, std::size_t folderDigits);
// Whether `name` has that form (one or two folder digits, kind w, p, r or s).
bool isContentName(std::string_view name);

// Subfolders by one hex digit keep each under 1,000 entries up to some
// 16,000 files, which a site of 200,000 pages does not come near (a 50,000
// page blog makes 1,650); larger sites get 256 by two digits. Fewer folders
// are fewer to make and to sync on a first run.
inline std::size_t folderDigitsFor(std::size_t pages) { return pages <= 200'000 ? 1 : 2; }

// The files of a bundle, each written into sitedex/ as soon as it is made,
// so that the bundle is never held in memory whole. The first failure is
// kept; later files are skipped. Until the manifest that names them is in
// place, the files this writer added are taken back when it fails or is
// dropped (running out of memory halfway): the previous bundle, whose
// manifest names other files or the same ones, stays whole, and a full
// disk is left as full as it was.
class BundleWriter {
public:
    BundleWriter(const BundleTarget& target, std::size_t folderDigits);
    ~BundleWriter();
    BundleWriter(const BundleWriter&) = delete;
    BundleWriter& operator=(const BundleWriter&) = delete;

    bool failed() const { return static_cast<bool>(error_); }
    // A failure that is not a file's (the spool could not be read back).
    void fail(io::FileError error, std::string_view path = {});

    // Writes a file named by its content; returns its name.
    std::string put(std::string_view bytes, std::string_view kind);
    // Files of the previous bundle that this one names as they are (the
    // base's), `bytes` in all: they stay.
    void keep(const std::vector<std::string>& names, std::uint64_t bytes);
    // The folder sitedex/, -1 where it could not be opened.
    int folder() const { return dir_.isOpen() ? dir_.get() : -1; }

    // The manifest last, once every file it names is durable; then what an
    // earlier bundle left is removed. 0 or 3; the outcome's line in `lines`,
    // which counts the pages held and those left out.
    int finish(std::string_view manifest, std::size_t pages, std::size_t leftOut, std::string& lines);

private:
    // Removes the files this writer added and the subfolders it made.
    void takeBack();

    std::string folder_;
    std::string failedPath_;
    io::FileError error_;
    io::FileDescriptor dir_;
    std::string subName_;
    io::FileDescriptor sub_;  // the subfolder subName_
    std::unordered_set<std::string> named_;
    std::vector<std::string> added_;  // files that were not there before this bundle
    std::size_t folderDigits_;
    bool kept_ = false;  // the manifest names the files: nothing is taken back
    std::size_t files_ = 0;
    std::uint64_t bytes_ = 0;
};

// The files an earlier bundle's manifest names ("shards", "groups",
// "records" and "state", the delta's "shards" and "groups"), those of the
// content-name form only; false when it is no manifest of a bundle.
bool manifestFileNames(std::string_view manifest, std::vector<std::string>& names);

}  // namespace sitedex
