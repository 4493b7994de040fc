#pragma once
// Structural checks of a parsed tree, shared by the fuzz target and the
// replay of its saved inputs: parent and sibling links agree, only the
// document and elements have children, and there is no cycle. Every string
// of the tree is read on the way, so that ASan sees views that dangle.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "html/html.h"

namespace treecheck {

namespace detail {

inline unsigned touch(std::string_view s) {
    unsigned sum = 0;
    for (char c : s) sum += static_cast<unsigned char>(c);
    return sum;
}

inline unsigned touchNode(const html::Node* n) {
    unsigned sum = touch(n->name()) + touch(n->data());
    if (const html::DoctypeNode* doctype = html::asDoctype(n))
        sum += touch(doctype->publicId) + touch(doctype->systemId);
    for (const html::Attribute& a : n->attributes()) sum += touch(a.name()) + touch(a.value());
    return sum;
}

}  // namespace detail

// The first broken rule of the tree under `document`, or null when it hangs
// together. Walks without recursion; more than `maxNodes` nodes (what the
// arena could hold) means a cycle.
inline const char* checkTree(const html::Node* document, std::size_t maxNodes) {
    if (document == nullptr) return "no document";
    if (document->kind != html::NodeKind::Document || document->parent() != nullptr)
        return "the root is not a parentless document";
    std::size_t visited = 0;
    volatile unsigned sink = 0;
    const html::Node* n = document;
    while (n) {
        if (++visited > maxNodes) return "more nodes than the arena holds: a cycle";
        sink = sink + detail::touchNode(n);
        if ((n->firstChild() == nullptr) != (n->lastChild() == nullptr))
            return "first and last child disagree about having children";
        if (n->firstChild()) {
            if (n->lastChild()->nextSibling() != nullptr) return "the last child has a next sibling";
            if (n->kind != html::NodeKind::Document && n->kind != html::NodeKind::Element)
                return "a node other than document or element has children";
        }
        std::size_t children = 0;
        for (const html::Node* c = n->firstChild(); c; c = c->nextSibling()) {
            if (++children > maxNodes) return "a sibling chain longer than the arena holds: a cycle";
            if (c->parent() != n) return "a child's parent link points elsewhere";
            if (c->kind == html::NodeKind::Document) return "a document below the root";
            if (c->nextSibling()) {
                if (c->nextSibling()->previousOrLast() != c) return "previous and next sibling links disagree";
            } else if (c != n->lastChild()) {
                return "the end of the sibling chain is not the last child";
            }
        }
        if (n->firstChild()) {
            n = n->firstChild();
            continue;
        }
        while (n && n != document && n->nextSibling() == nullptr) n = n->parent();
        n = (n == nullptr || n == document) ? nullptr : n->nextSibling();
    }
    return nullptr;
}

// The node bound checkTree takes for a tree in an arena that peaked at
// `arenaPeakBytes`.
inline std::size_t maxNodesIn(std::size_t arenaPeakBytes) { return arenaPeakBytes / sizeof(html::Node) + 1; }

}  // namespace treecheck
