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
#include <span>
#include <string_view>

#include "html/arena.h"
#include "html/tags.h"

namespace html {

enum class NodeKind : std::uint8_t { Document, Doctype, Element, Text, Comment };
enum class Namespace : std::uint8_t { HTML, SVG, MathML };
// Namespace of an adjusted foreign attribute (xlink:href, xml:lang, xmlns).
enum class AttributeNamespace : std::uint8_t { None, XLink, XML, XMLNS };

namespace detail {
// The size of a string held in a 32-bit field. Only a page of gigabytes
// has a longer one; its tree is taken as too large.
inline std::uint32_t sizeField(std::size_t size, std::size_t max = ~std::uint32_t{0}) {
    if (size > max) throw ArenaLimitExceeded{};
    return static_cast<std::uint32_t>(size);
}
}  // namespace detail

// An attribute in 24 bytes: the namespace rides in the top two bits of the
// name's size, so a name holds at most kMaxNameSize bytes.
class Attribute {
public:
    static constexpr std::size_t kMaxNameSize = (std::size_t{1} << 30) - 1;

    // The local name, e.g. "href" for xlink:href.
    std::string_view name() const { return {name_, nameSize_ & kMaxNameSize}; }
    std::string_view value() const { return {value_, valueSize_}; }
    // The prefix follows from it: "xlink", "xml", "xmlns" (empty for the
    // bare xmlns attribute).
    AttributeNamespace ns() const { return static_cast<AttributeNamespace>(nameSize_ >> 30); }

    void setName(std::string_view name, AttributeNamespace ns = AttributeNamespace::None) {
        name_ = name.data();
        nameSize_ = detail::sizeField(name.size(), kMaxNameSize) | static_cast<std::uint32_t>(ns) << 30;
    }
    void setValue(std::string_view value) {
        value_ = value.data();
        valueSize_ = detail::sizeField(value.size());
    }

private:
    const char* name_ = nullptr;
    const char* value_ = nullptr;
    std::uint32_t nameSize_ = 0;
    std::uint32_t valueSize_ = 0;
};

// One node of the document tree, in 32 bytes: real pages hold a node for
// every few dozen bytes of markup and dense ones for every few bytes, so
// the node's size sets the parser's memory. The links are 32-bit steps of
// 8 bytes from the node itself: the nodes of one tree lie in one block of
// the arena (arena.h), at most 16 GiB. One link serves as both the
// previous sibling and (on a first child) the parent's last child. The
// name of an element or doctype and the data of a text or comment share
// one string. Attributes follow the node (ElementWithAttributes), as the
// doctype's identifiers do (DoctypeNode).
class Node {
public:
    NodeKind kind = NodeKind::Document;
    Namespace ns = Namespace::HTML;
    Tag tag = Tag::Unknown;  // id of the lower-cased tag name (any namespace)

    // Element local name (adjusted case in svg), doctype name; empty for
    // other nodes.
    std::string_view name() const {
        return kind == NodeKind::Element || kind == NodeKind::Doctype ? chars() : std::string_view();
    }
    // Text or comment data; empty for other nodes.
    std::string_view data() const {
        return kind == NodeKind::Text || kind == NodeKind::Comment ? chars() : std::string_view();
    }
    void setChars(std::string_view s) {
        chars_ = s.data();
        size_ = detail::sizeField(s.size());
    }

    // In source order; empty unless the node is an ElementWithAttributes.
    std::span<const Attribute> attributes() const;

    Node* parent() const { return linked(parent_); }
    Node* firstChild() const { return linked(firstChild_); }
    Node* nextSibling() const { return linked(nextSibling_); }
    // The previous sibling; on a first child, the last child of the parent;
    // on a node out of the tree, the node itself. Read it through
    // previousSibling() and lastChild().
    Node* previousOrLast() const { return step(previousOrLast_); }
    Node* lastChild() const {
        const Node* first = firstChild();
        return first ? first->previousOrLast() : nullptr;
    }
    Node* previousSibling() const {
        const Node* up = parent();
        return up && up->firstChild() != this ? previousOrLast() : nullptr;
    }

    // The node given must lie in the same block of the arena (or be null;
    // for setPreviousOrLast never null).
    void setParent(const Node* n) { parent_ = linkTo(n); }
    void setFirstChild(const Node* n) { firstChild_ = linkTo(n); }
    void setNextSibling(const Node* n) { nextSibling_ = linkTo(n); }
    void setPreviousOrLast(const Node* n) { previousOrLast_ = linkTo(n); }

protected:
    static constexpr std::uint8_t kHasAttributes = 1;  // allocated as an ElementWithAttributes
    std::uint8_t flags_ = 0;

private:
    static constexpr int kLinkShift = 3;
    static constexpr std::ptrdiff_t kLinkStep = std::ptrdiff_t{1} << kLinkShift;  // the node's alignment

    std::string_view chars() const { return {chars_, size_}; }
    Node* step(std::int32_t link) const {
        return reinterpret_cast<Node*>(const_cast<char*>(reinterpret_cast<const char*>(this)) + link * kLinkStep);
    }
    // Zero is no node: a node is never its own parent, child or sibling.
    Node* linked(std::int32_t link) const { return link == 0 ? nullptr : step(link); }
    // Nodes lie at multiples of 8 bytes, so the shift divides exactly.
    std::int32_t linkTo(const Node* n) const {
        if (n == nullptr) return 0;
        return static_cast<std::int32_t>((reinterpret_cast<std::intptr_t>(n) - reinterpret_cast<std::intptr_t>(this)) >>
                                         kLinkShift);
    }

    std::uint32_t size_ = 0;
    const char* chars_ = nullptr;
    std::int32_t parent_ = 0, firstChild_ = 0, nextSibling_ = 0, previousOrLast_ = 0;
};
static_assert(sizeof(Node) == 32 && alignof(Node) == 8);

// An element with attributes, or one that may get some later (html and
// body take those of repeated tags). Clones share the array.
struct ElementWithAttributes : Node {
    ElementWithAttributes() { flags_ |= kHasAttributes; }
    const Attribute* attributeArray = nullptr;
    std::uint32_t attributeCount = 0;
};

inline std::span<const Attribute> Node::attributes() const {
    if (!(flags_ & kHasAttributes)) return {};
    const auto* element = static_cast<const ElementWithAttributes*>(this);
    return {element->attributeArray, element->attributeCount};
}

// A node of kind Doctype is always allocated as a DoctypeNode.
struct DoctypeNode : Node {
    std::string_view publicId, systemId;  // empty when missing
};

inline const DoctypeNode* asDoctype(const Node* node) {
    return node->kind == NodeKind::Doctype ? static_cast<const DoctypeNode*>(node) : nullptr;
}

inline constexpr std::size_t kMaxOpenElements = 512;

// Reconstructing the active formatting elements may create at most this
// many bytes of elements per byte of input, plus kReconstructionSlack (see
// TreeBuilder::reconstructBudget).
inline constexpr std::size_t kReconstructionBytesPerInputByte = 2;
inline constexpr std::size_t kReconstructionSlack = std::size_t{64} << 10;

// The arena of one parse holds at most this much: the page's size times
// kArenaBytesPerInputByte plus kArenaSlack, and never more than one block
// (Arena::kMaxBlock). The factor follows from the node's size: a page of
// one element per three bytes, each element with a text node, takes two
// thirds of a node per byte, and the reconstructed formatting elements come
// on top. That is more than real markup can take: an element with text
// needs four bytes at least (`<p>x`), and the sixth of a node per byte
// left over holds attributes and rewritten strings. Real pages take under
// two bytes per byte, dense tables and lists under eleven; only markup
// built to blow up the tree (adoption agency clones) comes near the bound
// or passes it.
inline constexpr std::size_t kArenaBytesPerInputByte = (2 * sizeof(Node) + 2) / 3 + kReconstructionBytesPerInputByte;
inline constexpr std::size_t kArenaSlack = std::size_t{1} << 20;
inline constexpr std::size_t arenaLimit(std::size_t inputSize) {
    return inputSize > (Arena::kMaxBlock - kArenaSlack) / kArenaBytesPerInputByte
               ? Arena::kMaxBlock
               : inputSize * kArenaBytesPerInputByte + kArenaSlack;
}

// TooDeep: the stack of open elements would pass kMaxOpenElements.
// TooLarge: the tree would pass arenaLimit, or memory ran out.
enum class ParseStatus : std::uint8_t { Ok, TooDeep, TooLarge };

struct ParseOptions {
    // A byte string looked for in the class attributes of the start tags,
    // character references decoded; empty looks for nothing.
    std::string_view classNeedle;
};

struct ParseResult {
    ParseStatus status = ParseStatus::Ok;
    Node* document = nullptr;  // null unless status is Ok
    // Whether some start tag had a class attribute holding the options'
    // classNeedle. Every class value of the tree came from such a tag
    // (clones share their original's attributes, a repeated <html> or
    // <body> adds those of its tag), so when this is false no element's
    // class value holds the needle; a tag that made no element may still
    // have set it. Always true when no needle is given.
    bool classNeedleSeen = false;
};

// Parses a whole document. The tree lives in `arena` and points into
// `input`; both must outlive it. The arena's limit is set to
// arenaLimit(input.size()) for the parse.
ParseResult parseDocument(std::string_view input, Arena& arena, const ParseOptions& options = {});

}  // namespace html
