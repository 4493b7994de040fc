// Content extraction: reading a page, parsing it and handing the text of
// its content blocks to the word index.
#include <new>
#include <string>
#include <string_view>

#include "scan/scan_internal.h"
#include "text/console.h"

namespace sitedex {
namespace {

// Pre-order successor of `node` within the subtree of `root`, skipping the
// children of `node`.
const html::Node* nextOutside(const html::Node* node, const html::Node* root) {
    while (node != root) {
        if (const html::Node* next = node->nextSibling()) return next;
        node = node->parent();
    }
    return nullptr;
}

// Pre-order successor of `node` within the subtree of `root`.
const html::Node* nextInside(const html::Node* node, const html::Node* root) {
    if (const html::Node* child = node->firstChild()) return child;
    return nextOutside(node, root);
}

}  // namespace

std::string_view classValue(const html::Node* element) {
    std::string_view value;
    for (const html::Attribute& attribute : element->attributes())
        if (attribute.name() == "class") value = attribute.value();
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
        out += node->data();
        out += ' ';
    }
}

void processHTMLFile(const std::string& datName, const std::string& prefix, const std::string& searchDir,
                     std::uint64_t ordinal, const IndexTarget& target, WorkerScratch& scratch) {
    // Until the first block goes to the index the page has contributed
    // nothing, so running out of memory before then passes it over as a
    // whole; a page passed over for its size is named, never lost silently.
    bool indexing = false;
    const auto passOver = [&] {
        scratch.arena.reset();
        scratch.fileBuffer = std::string();
        scratch.blockText = std::string();
        console::printLine({"Hinweis:", datName, "nicht indexiert: Seite zu groß für den Speicher"});
    };
    try {
        if (!readPageFile(*scratch.entry, datName, scratch.folders, scratch.fileBuffer)) return;
        scratch.arena.reset();
        html::ParseResult parsed = html::parseDocument(scratch.fileBuffer, scratch.arena);
        if (parsed.status == html::ParseStatus::TooLarge) {
            passOver();
            return;
        }
        if (parsed.status != html::ParseStatus::Ok || parsed.document == nullptr) return;

        scratch.page.bind(webPath(datName, prefix, searchDir), ordinal);
        forEachContentBlock(parsed.document, [&](const html::Node* block) {
            scratch.blockText.clear();
            extractText(block, scratch.blockText);
            indexing = true;
            tokenizeAndIndex(scratch.blockText, scratch.page, target.stopList, target.index);
        });
    } catch (const std::bad_alloc&) {
        if (indexing) throw;
        passOver();
    }
}

}  // namespace sitedex
