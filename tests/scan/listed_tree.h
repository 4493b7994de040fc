#pragma once
// The walk from a path, a tree as the walk lists it, and its pages read as
// a worker reads them.
#include <map>
#include <optional>
#include <string>
#include <utility>

#include "scan/scan_internal.h"

namespace sitedex::scantest {

// Walks the tree below `root` (a path) with a gate of its own.
inline void walkSourceTree(const std::string& root, const WalkVisitor& visit, const WalkHooks* hooks = nullptr) {
    DescriptorGate gate;
    SourceRoot source;
    GatedFd rootFd;
    if (openSourceRoot(root, gate, source, rootFd) == 0) walkTree(source, std::move(rootFd), visit, hooks);
}

struct ListedTree {
    DescriptorGate gate;
    SourceRoot root;
    std::map<std::string, PageEntry> pages;  // every entry that is no folder, by page path

    explicit ListedTree(const std::string& rootPath, const WalkHooks* hooks = nullptr) {
        GatedFd fd;
        if (openSourceRoot(rootPath, gate, root, fd) != 0) return;
        walkTree(
            root, std::move(fd),
            [this](const WalkEntry& e) {
                if (e.kind != EntryKind::Directory) pages[e.path] = {e.folder, std::string(e.name), e.kind, e.ino};
            },
            hooks);
    }

    // The page's bytes as a worker reads them now; nullopt when it is
    // passed over (or was not listed).
    std::optional<std::string> read(const std::string& path) {
        const auto it = pages.find(path);
        if (it == pages.end()) return std::nullopt;
        FolderChain folders(root);
        if (!readPageFile(it->second, path, folders, buffer)) return std::nullopt;
        return std::string(buffer.view());
    }

    // One buffer for every read, as a worker keeps it: a read never shows
    // bytes of an earlier, larger page.
    io::ReadBuffer buffer;
};

}  // namespace sitedex::scantest
