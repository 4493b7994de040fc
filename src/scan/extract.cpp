// Content extraction: reading a page, parsing it and handing the text of
// its content blocks to the word index.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <string_view>

#include "scan/scan.h"
#include "text/console.h"

namespace sitedex {
namespace {

// A page's descriptor, given back to the gate it came through once closed.
struct GatedFile {
    DescriptorGate::Hold hold;
    console::FileDescriptor file;
    GatedFile(int fd, DescriptorGate* gate) : hold(gate, fd >= 0), file(fd) {}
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
    // The type is checked before the open: opening a device can have
    // effects of its own, and opening a pipe can block.
    struct stat st;
    if (!knownRegular && (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))) return false;
    // Non-blocking all the same, for a pipe put in the file's place since.
    const auto openPage = [&path] { return ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC); };
    const GatedFile page(gate != nullptr ? gate->acquire(openPage) : openPage(), gate);
    const int fd = page.file.get();
    if (fd < 0) return false;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) return false;

    std::size_t size = 0;
    buffer.resize(static_cast<std::size_t>(st.st_size) + 1);
    for (;;) {
        if (size == buffer.size()) buffer.resize(buffer.size() * 2);
        ssize_t got = ::read(fd, buffer.data() + size, buffer.size() - size);
        if (got < 0) {
            if (errno == EINTR) continue;
            buffer.clear();
            return false;
        }
        if (got == 0) break;
        size += static_cast<std::size_t>(got);
    }
    buffer.resize(size);
    return true;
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
    for (const std::string& allowed : allowedClasses)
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
