// libFuzzer target: any bytes must parse without crashing or hanging, and
// the tree must hang together (parent and sibling links agree, no cycles).
// Every string of the tree is read so that ASan sees views that dangle.
// The arena must stay in proportion to the input; the run's -rss_limit_mb
// and -malloc_limit_mb catch runaway memory elsewhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "html/html.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

unsigned touch(std::string_view s) {
    unsigned sum = 0;
    for (char c : s) sum += static_cast<unsigned char>(c);
    return sum;
}

unsigned touchNode(const html::Node* n) {
    unsigned sum = touch(n->name) + touch(n->data);
    if (const html::DoctypeNode* doctype = html::asDoctype(n)) sum += touch(doctype->publicId) + touch(doctype->systemId);
    for (std::uint32_t i = 0; i < n->attributeCount; ++i)
        sum += touch(n->attributes[i].name) + touch(n->attributes[i].value);
    return sum;
}

// Walks the tree without recursion; a node count above what the arena could
// hold means a cycle.
void checkTree(const html::Node* document, std::size_t maxNodes) {
    require(document->kind == html::NodeKind::Document && document->parent == nullptr);
    std::size_t visited = 0;
    volatile unsigned sink = 0;
    const html::Node* n = document;
    while (n) {
        require(++visited <= maxNodes);
        sink = sink + touchNode(n);
        require((n->firstChild == nullptr) == (n->lastChild() == nullptr));
        if (n->firstChild) {
            require(n->lastChild()->nextSibling == nullptr);
            require(n->kind == html::NodeKind::Document || n->kind == html::NodeKind::Element);
        }
        std::size_t children = 0;
        for (const html::Node* c = n->firstChild; c; c = c->nextSibling) {
            require(++children <= maxNodes && c->parent == n && c->kind != html::NodeKind::Document);
            if (c->nextSibling) require(c->nextSibling->previousOrLast == c);
            else require(c == n->lastChild());
        }
        if (n->firstChild) {
            n = n->firstChild;
            continue;
        }
        while (n && n != document && n->nextSibling == nullptr) n = n->parent;
        n = (n == nullptr || n == document) ? nullptr : n->nextSibling;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One arena per input: an arena kept across inputs would hold chunks
    // from one run to the next, which libFuzzer takes for leaks and answers
    // with a full leak scan.
    html::Arena arena;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    html::ParseResult result = html::parseDocument(input, arena);
    // The tree costs memory in proportion to the page: 16 times its size
    // plus 1 MiB (the bound the replay test in tests/html applies too). The
    // parser enforces it, so passing it means the enforcement broke.
    require(arena.peakBytes() <= 16 * size + (std::size_t(1) << 20));
    if (result.status == html::ParseStatus::Ok) {
        require(result.document != nullptr);
        checkTree(result.document, arena.peakBytes() / sizeof(html::Node) + 1);
    } else {
        require(result.document == nullptr);
    }
    return 0;
}
