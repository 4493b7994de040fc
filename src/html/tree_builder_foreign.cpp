// Foreign content (svg and math): the dispatcher's choice between HTML and
// foreign rules, the rules for foreign content, and the case adjustments of
// SVG tag and attribute names and of namespaced attributes.
#include <algorithm>
#include <array>
#include <cstdint>
#include <string>

#include "html/tree_builder_internal.h"

namespace html::detail {
namespace {

struct NamePair {
    std::string_view lower;
    std::string_view adjusted;
};

// Sorted by the lower-case name, so that the names of one first letter
// stand together (NameShapes::from).
constexpr NamePair kSvgTagNames[] = {
    {"altglyph", "altGlyph"},
    {"altglyphdef", "altGlyphDef"},
    {"altglyphitem", "altGlyphItem"},
    {"animatecolor", "animateColor"},
    {"animatemotion", "animateMotion"},
    {"animatetransform", "animateTransform"},
    {"clippath", "clipPath"},
    {"feblend", "feBlend"},
    {"fecolormatrix", "feColorMatrix"},
    {"fecomponenttransfer", "feComponentTransfer"},
    {"fecomposite", "feComposite"},
    {"feconvolvematrix", "feConvolveMatrix"},
    {"fediffuselighting", "feDiffuseLighting"},
    {"fedisplacementmap", "feDisplacementMap"},
    {"fedistantlight", "feDistantLight"},
    {"fedropshadow", "feDropShadow"},
    {"feflood", "feFlood"},
    {"fefunca", "feFuncA"},
    {"fefuncb", "feFuncB"},
    {"fefuncg", "feFuncG"},
    {"fefuncr", "feFuncR"},
    {"fegaussianblur", "feGaussianBlur"},
    {"feimage", "feImage"},
    {"femerge", "feMerge"},
    {"femergenode", "feMergeNode"},
    {"femorphology", "feMorphology"},
    {"feoffset", "feOffset"},
    {"fepointlight", "fePointLight"},
    {"fespecularlighting", "feSpecularLighting"},
    {"fespotlight", "feSpotLight"},
    {"fetile", "feTile"},
    {"feturbulence", "feTurbulence"},
    {"foreignobject", "foreignObject"},
    {"glyphref", "glyphRef"},
    {"lineargradient", "linearGradient"},
    {"radialgradient", "radialGradient"},
    {"textpath", "textPath"},
};

constexpr NamePair kSvgAttributeNames[] = {
    {"attributename", "attributeName"},
    {"attributetype", "attributeType"},
    {"basefrequency", "baseFrequency"},
    {"baseprofile", "baseProfile"},
    {"calcmode", "calcMode"},
    {"clippathunits", "clipPathUnits"},
    {"diffuseconstant", "diffuseConstant"},
    {"edgemode", "edgeMode"},
    {"filterunits", "filterUnits"},
    {"glyphref", "glyphRef"},
    {"gradienttransform", "gradientTransform"},
    {"gradientunits", "gradientUnits"},
    {"kernelmatrix", "kernelMatrix"},
    {"kernelunitlength", "kernelUnitLength"},
    {"keypoints", "keyPoints"},
    {"keysplines", "keySplines"},
    {"keytimes", "keyTimes"},
    {"lengthadjust", "lengthAdjust"},
    {"limitingconeangle", "limitingConeAngle"},
    {"markerheight", "markerHeight"},
    {"markerunits", "markerUnits"},
    {"markerwidth", "markerWidth"},
    {"maskcontentunits", "maskContentUnits"},
    {"maskunits", "maskUnits"},
    {"numoctaves", "numOctaves"},
    {"pathlength", "pathLength"},
    {"patterncontentunits", "patternContentUnits"},
    {"patterntransform", "patternTransform"},
    {"patternunits", "patternUnits"},
    {"pointsatx", "pointsAtX"},
    {"pointsaty", "pointsAtY"},
    {"pointsatz", "pointsAtZ"},
    {"preservealpha", "preserveAlpha"},
    {"preserveaspectratio", "preserveAspectRatio"},
    {"primitiveunits", "primitiveUnits"},
    {"refx", "refX"},
    {"refy", "refY"},
    {"repeatcount", "repeatCount"},
    {"repeatdur", "repeatDur"},
    {"requiredextensions", "requiredExtensions"},
    {"requiredfeatures", "requiredFeatures"},
    {"specularconstant", "specularConstant"},
    {"specularexponent", "specularExponent"},
    {"spreadmethod", "spreadMethod"},
    {"startoffset", "startOffset"},
    {"stddeviation", "stdDeviation"},
    {"stitchtiles", "stitchTiles"},
    {"surfacescale", "surfaceScale"},
    {"systemlanguage", "systemLanguage"},
    {"tablevalues", "tableValues"},
    {"targetx", "targetX"},
    {"targety", "targetY"},
    {"textlength", "textLength"},
    {"viewbox", "viewBox"},
    {"viewtarget", "viewTarget"},
    {"xchannelselector", "xChannelSelector"},
    {"ychannelselector", "yChannelSelector"},
    {"zoomandpan", "zoomAndPan"},
};

// The first bytes and sizes of a table's names: bit n of sizes[c - 'a'] is
// set when a name of n bytes starts with c. Most names met in svg (d, fill,
// path, stroke) have a shape no listed name has and skip the search. The
// names that start with c are the table's [from[c - 'a'], from[c - 'a' + 1]):
// a handful, compared by size first, where a binary search over the whole
// table would compare the bytes of several.
struct NameShapes {
    std::array<std::uint32_t, 26> sizes{};
    std::array<std::uint16_t, 27> from{};

    bool mayHold(std::string_view name) const {
        if (name.empty() || name.size() >= 32) return false;
        const unsigned first = static_cast<unsigned char>(name[0]) - 'a';
        return first < sizes.size() && (sizes[first] >> name.size() & 1) != 0;
    }
};

template <std::size_t N>
constexpr NameShapes shapesOf(const NamePair (&table)[N]) {
    static_assert(N < 0xFFFF);
    NameShapes shapes;
    std::array<std::uint16_t, 26> count{};
    for (std::size_t i = 0; i < N; ++i) {
        const NamePair& p = table[i];
        // Each throw fails the constant evaluation.
        if (p.lower.empty() || p.lower.size() >= 32 || p.lower[0] < 'a' || p.lower[0] > 'z')
            throw "a name the shapes cannot hold";
        if (i > 0 && !(table[i - 1].lower < p.lower)) throw "a table out of order";
        shapes.sizes[static_cast<std::size_t>(p.lower[0] - 'a')] |= std::uint32_t{1} << p.lower.size();
        ++count[static_cast<std::size_t>(p.lower[0] - 'a')];
    }
    for (std::size_t c = 0; c < 26; ++c) shapes.from[c + 1] = static_cast<std::uint16_t>(shapes.from[c] + count[c]);
    return shapes;
}

constexpr NameShapes kSvgTagShapes = shapesOf(kSvgTagNames);
constexpr NameShapes kSvgAttributeShapes = shapesOf(kSvgAttributeNames);

template <std::size_t N>
std::string_view lookupAdjusted(const NamePair (&table)[N], const NameShapes& shapes, std::string_view name) {
    if (!shapes.mayHold(name)) return name;
    const auto first = static_cast<std::size_t>(name[0] - 'a');  // a letter: mayHold
    for (std::size_t i = shapes.from[first]; i < shapes.from[first + 1]; ++i)
        if (table[i].lower == name) return table[i].adjusted;
    return name;
}

struct ForeignAttribute {
    std::string_view qualified;
    std::string_view local;
    AttributeNamespace ns;
};

constexpr ForeignAttribute kForeignAttributes[] = {
    {"xlink:actuate", "actuate", AttributeNamespace::XLink}, {"xlink:arcrole", "arcrole", AttributeNamespace::XLink},
    {"xlink:href", "href", AttributeNamespace::XLink},       {"xlink:role", "role", AttributeNamespace::XLink},
    {"xlink:show", "show", AttributeNamespace::XLink},       {"xlink:title", "title", AttributeNamespace::XLink},
    {"xlink:type", "type", AttributeNamespace::XLink},       {"xml:lang", "lang", AttributeNamespace::XML},
    {"xml:space", "space", AttributeNamespace::XML},         {"xmlns", "xmlns", AttributeNamespace::XMLNS},
    {"xmlns:xlink", "xlink", AttributeNamespace::XMLNS},
};

// Start tags that leave foreign content for HTML.
bool breaksOutOfForeignContent(const Token& t) {
    switch (t.tag) {
    case Tag::B:
    case Tag::Big:
    case Tag::Blockquote:
    case Tag::Body:
    case Tag::Br:
    case Tag::Center:
    case Tag::Code:
    case Tag::Dd:
    case Tag::Div:
    case Tag::Dl:
    case Tag::Dt:
    case Tag::Em:
    case Tag::Embed:
    case Tag::H1:
    case Tag::H2:
    case Tag::H3:
    case Tag::H4:
    case Tag::H5:
    case Tag::H6:
    case Tag::Head:
    case Tag::Hr:
    case Tag::I:
    case Tag::Img:
    case Tag::Li:
    case Tag::Listing:
    case Tag::Menu:
    case Tag::Meta:
    case Tag::Nobr:
    case Tag::Ol:
    case Tag::P:
    case Tag::Pre:
    case Tag::Ruby:
    case Tag::S:
    case Tag::Small:
    case Tag::Span:
    case Tag::Strong:
    case Tag::Strike:
    case Tag::Sub:
    case Tag::Sup:
    case Tag::Table:
    case Tag::Tt:
    case Tag::U:
    case Tag::Ul: return true;
    case Tag::Font:
        return findTokenAttribute(t, "color") || findTokenAttribute(t, "face") || findTokenAttribute(t, "size");
    default: return t.name == "var";
    }
}

bool hasNonSpaceNonNull(std::string_view s) {
    for (char c : s)
        if (c != '\0' && !isWhitespace(c)) return true;
    return false;
}

}  // namespace

std::string_view adjustSvgTagName(std::string_view name) { return lookupAdjusted(kSvgTagNames, kSvgTagShapes, name); }

void setForeignAttributes(Attribute* attributes, const TokenAttribute* from, std::size_t count, Namespace ns) {
    for (std::size_t i = 0; i < count; ++i) {
        std::string_view name = from[i].name;
        // Both sizes tested before the stores; an adjusted name is no longer.
        detail::sizeField(name.size(), Attribute::kMaxNameSize);
        detail::sizeField(from[i].value.size());
        Attribute& a = *new (attributes + i) Attribute;
        a.setValue(from[i].value);
        if (ns == Namespace::MathML && name == "definitionurl") name = "definitionURL";
        if (ns == Namespace::SVG) name = lookupAdjusted(kSvgAttributeNames, kSvgAttributeShapes, name);
        AttributeNamespace attributeNs = AttributeNamespace::None;
        if (name.size() >= 5 && name[0] == 'x') {
            for (const ForeignAttribute& f : kForeignAttributes)
                if (name == f.qualified) {
                    name = f.local;
                    attributeNs = f.ns;
                    break;
                }
        }
        a.setName(name, attributeNs);
    }
}

// 13.2.6 Tree construction: the dispatcher's choice between the current
// insertion mode (HTML rules) and the rules for foreign content, for an
// adjusted current node that is not an HTML element (useForeignRules has
// ruled out the rest).
bool TreeBuilder::useForeignRulesIn(const Node* node, const Token& t) {
    if (t.kind == TokenKind::EndOfFile) return false;
    // Nearly all foreign content is svg, whose only integration points are
    // the HTML ones: the tests for MathML and the calls are passed over.
    if (node->ns == Namespace::SVG) {
        const bool point = node->tag == Tag::ForeignObject || node->tag == Tag::Desc || node->tag == Tag::Title;
        return !point || (t.kind != TokenKind::StartTag && t.kind != TokenKind::Character);
    }
    if (isMathmlTextIntegrationPoint(node)) {
        if (t.kind == TokenKind::Character) return false;
        if (t.kind == TokenKind::StartTag && t.tag != Tag::Mglyph && t.tag != Tag::Malignmark) return false;
    }
    if (node->ns == Namespace::MathML && node->tag == Tag::AnnotationXml && t.kind == TokenKind::StartTag &&
        t.tag == Tag::Svg)
        return false;
    if (isHtmlIntegrationPoint(node) && (t.kind == TokenKind::StartTag || t.kind == TokenKind::Character)) return false;
    return true;
}

Node* TreeBuilder::insertForeignElement(const Token& t, Namespace ns) { return insertElement(t, ns); }

// 13.2.6.5 The rules for parsing tokens in foreign content
void TreeBuilder::foreignContent(Token& t) {
    switch (t.kind) {
    case TokenKind::Character: {
        if (t.data.find('\0') == std::string_view::npos) {
            insertCharacters(t.data);
        } else {
            std::string replaced;
            replaced.reserve(t.data.size() + 8);
            for (char c : t.data) {
                if (c == '\0')
                    replaced += "\xEF\xBF\xBD";
                else
                    replaced.push_back(c);
            }
            insertCharacters(arena.copy(replaced));
        }
        if (framesetOk && hasNonSpaceNonNull(t.data)) framesetOk = false;
        return;
    }
    case TokenKind::Comment: insertComment(t.data); return;
    case TokenKind::Doctype: return;
    case TokenKind::StartTag:
        if (breaksOutOfForeignContent(t)) break;
        insertForeignElement(t, adjustedCurrentNode()->ns);
        if (t.selfClosing) pop();
        return;
    case TokenKind::EndTag: {
        if (t.tag == Tag::Br || t.tag == Tag::P) break;
        Node* current = currentNode();
        if (t.tag == Tag::Script && current->ns == Namespace::SVG && current->name() == "script") {
            pop();
            return;
        }
        for (std::size_t i = openElements.size() - 1;; --i) {
            Node* node = openElements[i];
            if (i == 0) return;
            // The end tag's name is lower-cased and a node's tag is that of its
            // lower-cased name: two known tags are the same name when equal.
            if (t.tag != Tag::Unknown ? node->tag == t.tag : equalsIgnoringAsciiCase(node->name(), t.name)) {
                popUntilNode(node);
                return;
            }
            if (openElements[i - 1]->ns == Namespace::HTML) {
                process(t);
                return;
            }
        }
    }
    case TokenKind::EndOfFile: process(t); return;
    }
    // Leave foreign content: pop to an integration point or HTML element
    // and handle the token by the HTML rules.
    while (!openElements.empty()) {
        const Node* node = currentNode();
        if (node->ns == Namespace::HTML || isMathmlTextIntegrationPoint(node) || isHtmlIntegrationPoint(node)) break;
        pop();
    }
    process(t);
}

}  // namespace html::detail
