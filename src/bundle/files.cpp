// The bundle's files in sitedex/: each named by its content and written
// beside its name, the manifest last; what an earlier bundle left.
#include <algorithm>
#include <cerrno>

#include "bundle/bundle.h"
#include "bundle/files_internal.h"
#include "bundle/json_internal.h"
#include "index/index.h"
#include "text/console.h"

namespace sitedex {

std::string contentName(std::string_view bytes, std::string_view kind, std::size_t folderDigits) {
    const std::uint64_t h = wordHash(bytes);
    std::string hex(16, '0');
    for (int i = 0; i < 16; ++i) hex[i] = text::kHexDigits[(h >> (60 - 4 * i)) & 0xF];
    return hex.substr(0, folderDigits) + "/" + hex + "." + std::string(kind);
}

namespace {

bool isHex(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

bool isHexFolderName(std::string_view name) { return (name.size() == 1 || name.size() == 2) && isHex(name); }

// The file written whole beside `name` and renamed over it.
io::FileError replaceFile(int dirfd, const std::string& name, std::string_view bytes,
                          io::Durability durability = io::Durability::Now) {
    io::ReplacementFile file;
    io::FileError error = file.create(dirfd, name);
    if (!error) error = file.write(bytes);
    if (!error) error = file.commit(0666, durability);
    return error;
}

// Removes what an earlier bundle left that this one does not name; what
// cannot be removed stays, harmless beside a manifest that ignores it.
void removeStale(int bundleDir, const std::unordered_set<std::string>& named) {
    for (const std::string& sub : io::folderEntries(bundleDir)) {
        if (!isHexFolderName(sub)) {
            if (io::isReplacementTempName(sub)) io::removeFile(bundleDir, sub);
            continue;
        }
        const io::FileDescriptor dir = io::openFolder(bundleDir, sub);
        if (!dir.isOpen()) continue;
        std::string relative;
        for (const std::string& name : io::folderEntries(dir.get())) {
            relative.assign(sub).append(1, '/').append(name);
            if (!named.contains(relative)) io::removeFile(dir.get(), name);
        }
        io::removeEmptyFolder(bundleDir, sub);  // fails while it still holds files
    }
}

}  // namespace

bool isContentName(std::string_view name) {
    const std::size_t slash = name.find('/');
    if (slash != 1 && slash != 2) return false;
    const std::string_view leaf = name.substr(slash + 1);
    return isHex(name.substr(0, slash)) && leaf.size() == 18 && isHex(leaf.substr(0, 16)) && leaf[16] == '.' &&
           (leaf[17] == 'w' || leaf[17] == 'p' || leaf[17] == 'r' || leaf[17] == 's') &&
           leaf.substr(0, slash) == name.substr(0, slash);
}

BundleWriter::BundleWriter(const BundleTarget& target, std::size_t folderDigits)
    : folder_(std::string(target.path) + std::string(kBundleFolder) + "/"),
      failedPath_(folder_),
      folderDigits_(folderDigits) {
    if (target.fd < 0) {
        error_ = {"open", target.openError};
        return;
    }
    dir_ = io::openOrMakeFolder(target.fd, std::string(kBundleFolder), error_);
}

BundleWriter::~BundleWriter() {
    if (!kept_) takeBack();
}

void BundleWriter::fail(io::FileError error, std::string_view path) {
    if (error_) return;
    error_ = error;
    if (!path.empty()) failedPath_ = path;
}

std::string BundleWriter::put(std::string_view bytes, std::string_view kind) {
    std::string name = contentName(bytes, kind, folderDigits_);
    if (error_) return name;
    ++files_;
    bytes_ += bytes.size();
    named_.insert(name);
    // One subfolder open at a time, so that the bundle needs few
    // descriptors beside index.json's however many folders it has.
    const std::string sub = name.substr(0, folderDigits_);
    if (sub != subName_ || !sub_.isOpen()) {
        sub_ = io::FileDescriptor();
        sub_ = io::openOrMakeFolder(dir_.get(), sub, error_);
        subName_ = sub;
    }
    if (error_) {
        failedPath_ = folder_ + sub;
        return name;
    }
    const std::string leaf = name.substr(folderDigits_ + 1);
    // A file of this name with this size is already the file: names are
    // content hashes. The previous bundle may name it: it is not taken back.
    if (io::isRegularFileOfSize(sub_.get(), leaf, bytes.size())) return name;
    added_.push_back(name);
    // Made durable all at once before the manifest names it.
    error_ = replaceFile(sub_.get(), leaf, bytes, io::Durability::Later);
    if (error_) failedPath_ = folder_ + name;
    return name;
}

void BundleWriter::keep(const std::vector<std::string>& names, std::uint64_t bytes) {
    if (error_) return;
    files_ += names.size();
    bytes_ += bytes;
    named_.insert(names.begin(), names.end());
}

int BundleWriter::finish(std::string_view manifest, std::size_t pages, std::size_t leftOut, std::string& lines) {
    sub_ = io::FileDescriptor();
    if (!error_ && !added_.empty()) {
        if (const int err = io::syncFileSystem(dir_.get()); err != 0) error_ = {"fsync", err};
    }
    if (!error_) {
        error_ = replaceFile(dir_.get(), std::string(kManifestName), manifest);
        if (error_) {
            failedPath_ = folder_ + std::string(kManifestName);
        } else {
            kept_ = true;  // in place: the manifest names them now
        }
    }
    if (!error_) {
        if (const int err = io::syncFolder(dir_.get()); err != 0) error_ = {"fsync", err};
    }
    if (error_) {
        if (!kept_) takeBack();
        lines += console::joinLine({"❌ Fehler beim Schreiben von", console::printable(failedPath_)});
        return 3;
    }
    removeStale(dir_.get(), named_);
    lines += console::joinLine({"✅ Suchbündel", console::printable(folder_), "wurde mit", std::to_string(files_ + 1),
                                "Dateien und", std::to_string(bytes_ + manifest.size()), "Bytes erstellt:",
                                std::to_string(pages), "Seiten,", std::to_string(leftOut), "ausgelassen."});
    return 0;
}

void BundleWriter::takeBack() {
    sub_ = io::FileDescriptor();
    if (!dir_.isOpen()) return;
    for (const std::string& name : added_) {
        const std::string sub = name.substr(0, folderDigits_);
        if (sub != subName_ || !sub_.isOpen()) {
            sub_ = io::openFolder(dir_.get(), sub);
            subName_ = sub;
        }
        if (sub_.isOpen()) io::removeFile(sub_.get(), name.substr(folderDigits_ + 1));
    }
    sub_ = io::FileDescriptor();
    // Subfolders left empty (a first bundle's); those with files fail.
    for (const std::string& name : added_) io::removeEmptyFolder(dir_.get(), name.substr(0, folderDigits_));
    added_.clear();
}

namespace {

// The manifest's bytes, at most `limit` of them; empty when there is none.
std::string readManifest(int bundleDir, std::size_t limit) {
    std::size_t size = 0;
    io::FileDescriptor file = io::openRegularFile(bundleDir, std::string(kManifestName).c_str(), size);
    std::string bytes;
    if (!file.isOpen() || size > limit || io::readToEnd(file.get(), bytes, size) != 0) return {};
    return bytes;
}

}  // namespace

namespace {

// The content names of `segment`'s arrays of file names (and of `state`,
// the top level's), in the manifest's order; false where one of those is
// not of its kind.
bool segmentFileNames(const Json& segment, bool top, std::vector<std::string>& names) {
    for (std::size_t i = 0; i < segment.keys.size(); ++i) {
        const std::string& key = segment.keys[i];
        const Json& value = segment.items[i];
        if (key == "shards" || key == "groups" || key == "records") {
            if (value.kind != Json::Kind::Array) return false;
            for (const Json& name : value.items) {
                if (name.kind != Json::Kind::String) return false;
                if (isContentName(name.text)) names.push_back(name.text);
            }
        } else if (top && key == "delta") {
            if (value.kind != Json::Kind::Object || !segmentFileNames(value, false, names)) return false;
        } else if (top && key == "state") {
            if (value.kind != Json::Kind::String) return false;
            if (isContentName(value.text)) names.push_back(value.text);
        }
    }
    return true;
}

}  // namespace

bool manifestFileNames(std::string_view manifest, std::vector<std::string>& names) {
    Json root;
    return readJson(manifest, root) && root.kind == Json::Kind::Object && root.member("format") != nullptr &&
           segmentFileNames(root, true, names);
}

int removeBundle(const BundleTarget& target, std::string& lines) {
    if (target.fd < 0) return 0;
    const io::FileDescriptor dir = io::openFolder(target.fd, std::string(kBundleFolder));
    if (!dir.isOpen()) return 0;
    // A manifest of a large site is some 50 KB; one far past that is none of ours.
    const std::string manifest = readManifest(dir.get(), std::size_t{64} << 20);
    std::vector<std::string> names;
    if (manifest.empty() || !manifestFileNames(manifest, names)) return 0;
    const std::string folder = console::printable(std::string(target.path) + std::string(kBundleFolder) + "/");
    // The manifest first: from then on no page finds the bundle, whatever
    // of its files stays.
    if (const int err = io::removeFile(dir.get(), std::string(kManifestName)); err != 0) {
        lines += console::joinLine(
            {"❌ Fehler beim Entfernen von", folder + std::string(kManifestName) + ":", io::describeErrno(err)});
        return 3;
    }
    std::size_t removed = 1;
    for (const std::string& name : names) {
        const std::size_t slash = name.find('/');
        const io::FileDescriptor sub = io::openFolder(dir.get(), name.substr(0, slash));
        if (sub.isOpen() && io::removeFile(sub.get(), name.substr(slash + 1)) == 0) ++removed;
    }
    for (const std::string& sub : io::folderEntries(dir.get()))
        if (isHexFolderName(sub)) io::removeEmptyFolder(dir.get(), sub);
    io::removeEmptyFolder(target.fd, std::string(kBundleFolder));  // stays while it holds other files
    lines += console::joinLine(
        {"Hinweis: veraltetes Suchbündel", folder, "mit", std::to_string(removed), "Dateien entfernt (ohne -bundle)"});
    return 0;
}

}  // namespace sitedex
