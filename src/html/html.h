#pragma once
// The HTML5 parser's interface: parse a page's bytes into a document tree
// held in an arena. Tree construction follows the WHATWG algorithm with the
// scripting flag set, keeps every attribute of a start tag (repeated ones
// included) and fails when the stack of open elements would hold more than
// 512 elements.
//
// Revision followed: the parsing section (13.2) of the WHATWG HTML Living
// Standard as of 2022-10; the section numbers in the parser's comments are
// that revision's. One later change is in: the 2025 "relaxed select"
// parsing, as html5lib-tests expect it. The "in select" and "in select in
// table" insertion modes are gone and a select's content is parsed "in
// body", where select bounds the default, list item and button scopes; a
// select start tag inside a select closes the open select and is dropped,
// an input start tag closes it too; inside a select, option, optgroup and
// hr start tags generate implied end tags (an option leaves an open
// optgroup open); and when the selected option (the last with a selected
// attribute, else the first not disabled) leaves the stack of open
// elements, its content is copied into the select's first selectedcontent
// element, unless the select has a multiple attribute.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "html/arena.h"
#include "html/tags.h"

namespace html {

enum class NodeKind : std::uint8_t { Document, Doctype, Element, Text, Comment };
enum class Namespace : std::uint8_t { HTML, SVG, MathML };
// Namespace of an adjusted foreign attribute (xlink:href, xml:lang, xmlns).
enum class AttributeNamespace : std::uint8_t { None, XLink, XML, XMLNS };

struct Attribute {
    std::string_view name;  // local name, e.g. "href" for xlink:href
    std::string_view value;
    // The prefix follows from it: "xlink", "xml", "xmlns" (empty for the
    // bare xmlns attribute).
    AttributeNamespace ns = AttributeNamespace::None;
};

// One node of the document tree. Real pages hold a node for every few dozen
// bytes of markup, so the node's size sets the parser's memory: strings are
// views, the doctype's identifiers live in a DoctypeNode, and one link
// serves as both the previous sibling and (on a first child) the parent's
// last child.
struct Node {
    NodeKind kind = NodeKind::Document;
    Namespace ns = Namespace::HTML;
    Tag tag = Tag::Unknown;  // id of the lower-cased tag name (any namespace)
    std::uint32_t attributeCount = 0;
    std::string_view name;                  // element local name (adjusted case in svg), doctype name
    std::string_view data;                  // text or comment data
    const Attribute* attributes = nullptr;  // in source order
    Node* parent = nullptr;
    Node* firstChild = nullptr;
    Node* nextSibling = nullptr;
    // The previous sibling; on a first child, the last child of the parent.
    // Read it through previousSibling() and lastChild().
    Node* previousOrLast = nullptr;

    Node* lastChild() const { return firstChild ? firstChild->previousOrLast : nullptr; }
    Node* previousSibling() const { return parent && parent->firstChild != this ? previousOrLast : nullptr; }
};

// A node of kind Doctype is always allocated as a DoctypeNode.
struct DoctypeNode : Node {
    std::string_view publicId, systemId;  // empty when missing
};

inline const DoctypeNode* asDoctype(const Node* node) {
    return node->kind == NodeKind::Doctype ? static_cast<const DoctypeNode*>(node) : nullptr;
}

inline constexpr std::size_t kMaxOpenElements = 512;

// The arena of one parse holds at most this much: the page's size times
// kArenaBytesPerInputByte plus kArenaSlack. Real pages take about three
// times their size; only markup built to blow up the tree (formatting
// elements re-created for every paragraph, adoption-agency clones, masses of
// empty attributes) comes near it. Overflow-safe for any input size.
inline constexpr std::size_t kArenaBytesPerInputByte = 16;
inline constexpr std::size_t kArenaSlack = std::size_t{1} << 20;
inline constexpr std::size_t arenaLimit(std::size_t inputSize) {
    constexpr std::size_t kMax = ~std::size_t{0};
    return inputSize > (kMax - kArenaSlack) / kArenaBytesPerInputByte
               ? kMax
               : inputSize * kArenaBytesPerInputByte + kArenaSlack;
}

// TooDeep: the stack of open elements would pass kMaxOpenElements.
// TooLarge: the tree would pass arenaLimit, or memory ran out.
enum class ParseStatus : std::uint8_t { Ok, TooDeep, TooLarge };

struct ParseResult {
    ParseStatus status = ParseStatus::Ok;
    Node* document = nullptr;  // null unless status is Ok
};

// Parses a whole document. The tree lives in `arena` and points into
// `input`; both must outlive it. The arena's limit is set to
// arenaLimit(input.size()) for the parse.
ParseResult parseDocument(std::string_view input, Arena& arena);

}  // namespace html
