// Content extraction: reading a page, parsing it and handing the text of
// its content blocks to the word index.
#include <fcntl.h>

#include <string>
#include <string_view>
#include <utility>

#include "io/io.h"
#include "scan/scan.h"

namespace sitedex {
namespace {

// A page's descriptor; the gate it came through hears of it once it is
// closed.
class GatedFile {
public:
    GatedFile() = default;
    GatedFile(int fd, DescriptorGate* gate) : file_(fd), gate_(fd >= 0 ? gate : nullptr) {}
    GatedFile(GatedFile&& other) noexcept : file_(std::move(other.file_)), gate_(std::exchange(other.gate_, nullptr)) {}
    GatedFile& operator=(GatedFile&&) = delete;
    ~GatedFile() {
        file_.close();
        if (gate_ != nullptr) gate_->release();
    }
    int get() const { return file_.get(); }

private:
    io::FileDescriptor file_;
    DescriptorGate* gate_ = nullptr;
};

// Pre-order successor of `node` within the subtree of `root`, skipping the
// children of `node`.
const html::Node* nextOutside(const html::Node* node, const html::Node* root) {
    while (node != root) {
        if (node->nextSibling != nullptr) return node->nextSibling;
        node = node->parent;
    }
    return nullptr;
}

// Pre-order successor of `node` within the subtree of `root`.
const html::Node* nextInside(const html::Node* node, const html::Node* root) {
    if (node->firstChild != nullptr) return node->firstChild;
    return nextOutside(node, root);
}

}  // namespace

bool readPageFile(const std::string& path, std::string& buffer, DescriptorGate* gate, bool knownRegular) {
    buffer.clear();
    std::size_t size = 0;
    const GatedFile page = io::openRegularFile<GatedFile>(
        AT_FDCWD, path.c_str(), knownRegular, size, [gate](int dirfd, const char* name, int flags) {
            const auto open = [&] { return ::openat(dirfd, name, flags); };
            return GatedFile(gate != nullptr ? gate->acquire(open) : open(), gate);
        });
    return page.get() >= 0 && io::readToEnd(page.get(), buffer, size) == 0;
}

std::string_view classValue(const html::Node* element) {
    std::string_view value;
    for (std::uint32_t i = 0; i < element->attributeCount; ++i)
        if (element->attributes[i].name == "class") value = element->attributes[i].value;
    return value;
}

bool isContentBlock(const html::Node* node) {
    if (node->kind != html::NodeKind::Element) return false;
    std::string_view classes = classValue(node);
    for (const std::string_view allowed : allowedClasses)
        if (classes.find(allowed) != std::string_view::npos) return true;
    return false;
}

void forEachContentBlock(const html::Node* root, const std::function<void(const html::Node*)>& found) {
    const html::Node* node = root;
    while (node != nullptr) {
        if (isContentBlock(node)) {
            found(node);
            node = nextOutside(node, root);
        } else {
            node = nextInside(node, root);
        }
    }
}

void extractText(const html::Node* element, std::string& out) {
    for (const html::Node* node = nextInside(element, element); node != nullptr; node = nextInside(node, element)) {
        if (node->kind != html::NodeKind::Text) continue;
        out += node->data;
        out += ' ';
    }
}

void processHTMLFile(const std::string& datName, const std::string& prefix, const std::string& searchDir,
                     std::uint64_t ordinal, const IndexTarget& target, WorkerScratch& scratch) {
    if (!readPageFile(datName, scratch.fileBuffer, scratch.gate, scratch.pageKnownRegular)) return;
    scratch.arena.reset();
    html::ParseResult parsed = html::parseDocument(scratch.fileBuffer, scratch.arena);
    if (parsed.status != html::ParseStatus::Ok || parsed.document == nullptr) return;

    scratch.page.bind(webPath(datName, prefix, searchDir), ordinal);
    forEachContentBlock(parsed.document, [&](const html::Node* block) {
        scratch.blockText.clear();
        extractText(block, scratch.blockText);
        tokenizeAndIndex(scratch.blockText, scratch.page, target.stopList, target.index);
    });
}

}  // namespace sitedex
