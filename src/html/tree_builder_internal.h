#pragma once
// Tree construction state shared by the tree_builder_*.cpp files. Not part
// of the html library's interface: include html/html.h instead.
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "html/arena.h"
#include "html/html.h"
#include "html/tags_internal.h"
#include "html/tokenizer_internal.h"

namespace html::detail {

enum class InsertionMode : std::uint8_t {
    Initial,
    BeforeHtml,
    BeforeHead,
    InHead,
    AfterHead,
    InBody,
    Text,
    InTable,
    InTableText,
    InCaption,
    InColumnGroup,
    InTableBody,
    InRow,
    InCell,
    InTemplate,
    AfterBody,
    InFrameset,
    AfterFrameset,
    AfterAfterBody,
    AfterAfterFrameset
};

enum class DocumentMode : std::uint8_t { NoQuirks, LimitedQuirks, Quirks };

// Where a node goes: appended to `parent`, or inserted before `before`.
struct InsertionPoint {
    Node* parent = nullptr;
    Node* before = nullptr;
};

// Attributes of the html or body element once a second <html>/<body> tag has
// merged into them: an amortised array and the set of names present, so that
// many merges stay linear.
struct MergedAttributes {
    Node* element = nullptr;
    std::size_t capacity = 0;
    std::unordered_set<std::string_view> names;
};

inline bool isWhitespace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\f' || c == '\r'; }

struct TreeBuilder {
    TreeBuilder(std::string_view input, Arena& arena, const ParseOptions& options = {});

    Arena& arena;
    Tokenizer tokenizer;
    Node* document = nullptr;

    // ParseOptions::classNeedle, and whether a class attribute of a start
    // tag that came to makeElement or mergeAttributes held it (from the
    // start with no needle, so that no attribute is looked at then).
    std::string_view classNeedle;
    bool classNeedleSeen = false;
    // How far the needle's search moves on, by the byte under its last place.
    std::array<std::uint8_t, 256> needleShift{};
    // The value of each class attribute of a start tag that makes an
    // element or merges into one comes here until the needle is seen.
    [[gnu::noinline]] void noteClass(std::string_view value);
    // By the size and two loads, not by a call.
    static bool isClassName(std::string_view name) {
        if (name.size() != 5) return false;
        std::uint32_t head = 0;
        std::memcpy(&head, name.data(), 4);
        std::uint32_t clas = 0;
        std::memcpy(&clas, "clas", 4);
        return head == clas && name[4] == 's';
    }

    InsertionMode mode = InsertionMode::Initial;
    InsertionMode originalMode = InsertionMode::Initial;
    std::vector<InsertionMode> templateModes;
    std::vector<Node*> openElements;
    // HTML p elements among openElements: every change of the stack goes
    // through push, leftStack or the adoption agency, which keep it.
    std::size_t openParagraphs = 0;
    // Null entries are markers. Only HTML elements with one of the
    // formatting tags (a, b, big, code, ...) and their clones enter the
    // list, so its entries compare by tag: equal tags, equal names.
    std::vector<Node*> formatting;
    Node* headElement = nullptr;
    Node* formElement = nullptr;
    DocumentMode documentMode = DocumentMode::NoQuirks;
    bool framesetOk = true;
    bool fosterParenting = false;
    bool skipNextNewline = false;  // after <pre>, <listing>, <textarea>
    bool tooDeep = false;
    bool stopped = false;  // at the end of the input, or too deep (run() tells which)
    // Bytes of elements that reconstructing the active formatting elements
    // may still create. Every text run can clone the whole list again (up
    // to 512 elements), so without a cap a small page of many distinct
    // formatting tags followed by many paragraphs grows a tree hundreds of
    // times its own size and would pass the arena's limit. Once the budget
    // is spent, text goes in without the clones: no text is lost.
    std::size_t reconstructBudget = 0;

    std::vector<std::string_view> pendingTableText;
    bool pendingTableTextHasNonSpace = false;

    std::vector<MergedAttributes> merged;

    // Text nodes whose data appendText moved into a buffer of its own.
    struct TextBuffer {
        const char* begin = nullptr;
        std::size_t capacity = 0;
    };
    std::unordered_map<const Node*, TextBuffer> textBuffers;

    struct SelectState {
        Node* selectedContent = nullptr;
        Node* selectedOption = nullptr;
    };
    std::unordered_map<const Node*, SelectState> selects;

    // --- driver (tree_builder.cpp)
    bool run();
    void dispatch(Token& t);
    void process(Token& t);  // by the current insertion mode, HTML rules
    void processIn(InsertionMode m, Token& t);

    // --- stack of open elements
    Node* currentNode() const { return openElements.empty() ? nullptr : openElements.back(); }
    // The current node where the stack holds one: from the html element's
    // creation until the end of the parse, which every insertion comes
    // between (the html element leaves the stack only at the end).
    Node* currentElement() const { return openElements.back(); }
    Node* adjustedCurrentNode() const { return currentNode(); }
    // Inline below: every element and most end tags come to them.
    void push(Node* element);
    void pop();
    void popTo(std::size_t size);
    void popUntil(Tag tag);  // HTML element with that tag popped
    void popUntilOneOf(std::initializer_list<Tag> tags);
    void popUntilNode(const Node* element);
    bool removeFromStack(const Node* element);
    std::ptrdiff_t stackIndex(const Node* element) const;
    bool onStack(const Node* element) const { return stackIndex(element) >= 0; }
    bool hasTemplateOnStack() const;

    bool inScope(Tag tag) const;
    bool inListItemScope(Tag tag) const;
    // Asked for p before most start tags: with no p open the answer takes
    // neither a walk nor a call.
    bool inButtonScope(Tag tag) const { return (tag != Tag::P || openParagraphs != 0) && inButtonScopeByWalk(tag); }
    bool inButtonScopeByWalk(Tag tag) const;
    bool inTableScope(Tag tag) const;
    bool nodeInScope(const Node* element) const;
    bool headingInScope() const;

    void generateImpliedEndTags(Tag except = Tag::Unknown);
    void generateImpliedEndTagsThoroughly();
    void closePElement();
    void clearStackBackTo(std::initializer_list<Tag> tags);
    void resetInsertionMode();

    // --- node creation and insertion
    // The html and body elements take the attributes of repeated tags later
    // (mergeAttributes), so they always have room for an attribute array.
    // `room` attributes, not yet constructed, follow the element in the same
    // allocation: a created element takes one allocation, a clone (which
    // shares its original's array) none for attributes.
    Node* newElement(Namespace ns, Tag tag, std::string_view name, std::size_t attributeCount, std::size_t room = 0) {
        Node* el;
        if (attributeCount > 0 || (ns == Namespace::HTML && (tag == Tag::Html || tag == Tag::Body))) [[likely]] {
            static_assert(sizeof(ElementWithAttributes) % alignof(Attribute) == 0);
            void* at = arena.allocate(sizeof(ElementWithAttributes) + room * sizeof(Attribute),
                                      alignof(ElementWithAttributes));
            el = new (at) ElementWithAttributes{};
        } else {
            el = arena.make<Node>();
        }
        el->kind = NodeKind::Element;
        el->ns = ns;
        el->tag = tag;
        el->setChars(name);
        return el;
    }
    Node* createElement(const Token& t, Namespace ns);
    Node* cloneElement(const Node* from);
    InsertionPoint appropriatePlace(Node* overrideTarget = nullptr);
    InsertionPoint fosterParentingPlace();
    static void insertAt(InsertionPoint where, Node* node);
    // An HTML element, nearly every one, or one of the namespace given: the
    // first takes none of the foreign adjustments' tests.
    Node* insertElement(const Token& t);
    Node* insertElement(const Token& t, Namespace ns);
    Node* insertHtmlElement(Tag tag);  // for a start tag with no attributes
    void insertCharacters(std::string_view text);
    [[gnu::noinline]] void insertCharactersAt(InsertionPoint where, std::string_view text);  // foster parenting
    bool insertLeadingWhitespace(Token& t);
    void insertComment(std::string_view text, Node* parent = nullptr);
    void appendText(Node* textNode, std::string_view more);
    static void appendChild(Node* parent, Node* child);
    static void detach(Node* node);
    void mergeAttributes(Node* element, const Token& t);
    void enteredSelect(Node* element);  // an option or selectedcontent
    void leftStack(Node* element);
    [[gnu::noinline]] void optionLeftStack(Node* element);  // leftStack for an option in a select
    Node* cloneSubtree(const Node* from);

    // --- list of active formatting elements
    void pushFormatting(Node* element);
    void pushMarker() { formatting.push_back(nullptr); }
    // Called for every character token and most start tags, and nearly
    // always with an empty list: that test stays inline.
    void reconstructActiveFormattingElements() {
        if (!formatting.empty() && reconstructBudget != 0) reconstructNonEmptyFormattingElements();
    }
    void reconstructNonEmptyFormattingElements();
    [[gnu::noinline]] void reopenFormattingElements();  // the newest entry is closed
    void clearFormattingToLastMarker();
    std::ptrdiff_t formattingIndex(const Node* element) const;
    void removeFromFormatting(const Node* element);
    Node* formattingElementAfterLastMarker(Tag tag) const;
    bool runAdoptionAgency(const Token& t);  // false: act as "any other end tag"

    // --- insertion modes (tree_builder_modes.cpp)
    void initialMode(Token& t);
    void beforeHtmlMode(Token& t);
    void beforeHeadMode(Token& t);
    void inHeadMode(Token& t);
    void afterHeadMode(Token& t);
    void inBodyMode(Token& t);
    void textMode(Token& t);
    void inTableMode(Token& t);
    void inTableTextMode(Token& t);
    void inCaptionMode(Token& t);
    void inColumnGroupMode(Token& t);
    void inTableBodyMode(Token& t);
    void inRowMode(Token& t);
    void inCellMode(Token& t);
    void inTemplateMode(Token& t);
    void afterBodyMode(Token& t);
    void inFramesetMode(Token& t);
    void afterFramesetMode(Token& t);
    void afterAfterBodyMode(Token& t);
    void afterAfterFramesetMode(Token& t);

    // helpers of the modes
    // mayHoldNul false: the caller knows that `text` holds no U+0000 (a
    // token's hasNul), and the search for one is skipped.
    void inBodyCharacters(std::string_view text, bool mayHoldNul = true);
    void inBodyStartTag(Token& t);
    [[gnu::noinline]] void inBodyOtherStartTag(Token& t);  // the cases inBodyStartTag leaves
    void inBodyEndTag(Token& t);
    void inBodyAnyOtherEndTag(const Token& t);
    void inTableAnythingElse(Token& t);
    void flushPendingTableText();
    void closeCell();
    void parseRawText(const Token& t, TokenizerState state);
    void startTemplate(const Token& t);
    void endTemplate();

    // --- foreign content (tree_builder_foreign.cpp)
    // Whether the token goes to foreign content: never while the adjusted
    // current node is an HTML element, the common case, tested inline.
    bool useForeignRules(const Token& t) const {
        const Node* node = adjustedCurrentNode();
        return node && node->ns != Namespace::HTML && useForeignRulesIn(node, t);
    }
    static bool useForeignRulesIn(const Node* node, const Token& t);
    void foreignContent(Token& t);
    Node* insertForeignElement(const Token& t, Namespace ns);
};

// Tag-name and attribute checks used across the files.
bool isSpecial(const Node* node);
// Inline: tree construction asks it for nearly every token, mostly of
// the current node. The tag is tested first: it is what most answers
// turn on, the node being an element of the html namespace as a rule.
inline bool isHtmlElement(const Node& node, Tag tag) {
    return node.tag == tag && node.kind == NodeKind::Element && node.ns == Namespace::HTML;
}
inline bool isHtml(const Node* node, Tag tag) { return node && isHtmlElement(*node, tag); }
bool isMathmlTextIntegrationPoint(const Node* node);

inline void TreeBuilder::push(Node* element) {
    openElements.push_back(element);
    if (isHtmlElement(*element, Tag::P)) ++openParagraphs;
    if (openElements.size() > kMaxOpenElements) tooDeep = stopped = true;
}

inline void TreeBuilder::pop() {
    if (openElements.empty()) return;
    Node* n = openElements.back();
    openElements.pop_back();
    leftStack(n);
}

// An element left the stack of open elements. Every pop comes here and
// nearly none is an option's: the option's work lies out of line, so that
// the tests before it take no register saves.
inline void TreeBuilder::leftStack(Node* element) {
    if (isHtmlElement(*element, Tag::P)) --openParagraphs;
    if (!selects.empty() && isHtmlElement(*element, Tag::Option)) optionLeftStack(element);
}
bool isHtmlIntegrationPoint(const Node* node);
const Attribute* findAttribute(const Node* node, std::string_view name);
const TokenAttribute* findTokenAttribute(const Token& t, std::string_view name);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view lowerCase);
std::string_view adjustSvgTagName(std::string_view name);
// Fills `attributes` from a foreign element's token attributes, their names
// adjusted for the namespace, as makeElement does for html elements.
void setForeignAttributes(Attribute* attributes, const TokenAttribute* from, std::size_t count, Namespace ns);

}  // namespace html::detail
