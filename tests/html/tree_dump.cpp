// dumpTree: the tree in the html5lib test format. Template contents are
// ordinary children of the template element in this tree; the dump shows
// them under the "content" line that the format expects.
#include "html/tree_dump.h"

#include <algorithm>
#include <string>
#include <vector>

namespace html {
namespace {

// Writes a node tree as text, with all helpers appending to one string. dumpTree starts at depth 0
// with the children of the document; dumpChildren writes doctypes, comments and text itself and
// hands elements to dumpElement, which writes the tag and attributes and calls back for the
// children. A node or attribute starts with "| " and two spaces per depth, so depth 2 gives four
// spaces after the bar.
void indent(std::string& out, int depth) {
    out += "| ";
    out.append(static_cast<std::size_t>(depth) * 2, ' ');
}

// The prefix is followed by a space, not a colon: href in the XLink namespace gives "xlink href".
// Attributes are sorted by this full text.
std::string attributeName(const Attribute& a) {
    switch (a.ns()) {
    case AttributeNamespace::XLink: return "xlink " + std::string(a.name());
    case AttributeNamespace::XML: return "xml " + std::string(a.name());
    case AttributeNamespace::XMLNS: return "xmlns " + std::string(a.name());
    case AttributeNamespace::None: break;
    }
    return std::string(a.name());
}

void dumpElement(std::string& out, const Node* node, int depth);

void dumpChildren(std::string& out, const Node* parent, int depth) {
    // Iterative over siblings, recursive over depth: the depth is bounded
    // by the parser's limit on open elements.
    for (const Node* child = parent->firstChild(); child; child = child->nextSibling()) {
        switch (child->kind) {
        case NodeKind::Doctype: {
            const DoctypeNode* doctype = asDoctype(child);
            indent(out, depth);
            out += "<!DOCTYPE ";
            out += doctype->name();
            // One identifier is enough to write both, so a system id alone comes after an empty
            // pair of quotes.
            if (!doctype->publicId.empty() || !doctype->systemId.empty()) {
                out += " \"";
                out += doctype->publicId;
                out += "\" \"";
                out += doctype->systemId;
                out += '"';
            }
            out += ">\n";
            break;
        }
        case NodeKind::Comment:
            indent(out, depth);
            out += "<!-- ";
            out += child->data();
            out += " -->\n";
            break;
        case NodeKind::Text:
            indent(out, depth);
            out += '"';
            // Written unescaped; a newline in the text starts a line without "| ".
            out += child->data();
            out += "\"\n";
            break;
        case NodeKind::Element: dumpElement(out, child, depth); break;
        case NodeKind::Document: break;
        }
    }
}

void dumpElement(std::string& out, const Node* node, int depth) {
    indent(out, depth);
    out += '<';
    if (node->ns == Namespace::SVG) out += "svg ";
    if (node->ns == Namespace::MathML) out += "math ";
    out += node->name();
    out += ">\n";

    std::vector<std::pair<std::string, std::string_view>> attributes;
    attributes.reserve(node->attributes().size());
    for (const Attribute& a : node->attributes()) attributes.emplace_back(attributeName(a), a.value());
    // Stable, so repeated names keep their source order: class=x id=a class=y gives class x, class
    // y, id a.
    std::stable_sort(attributes.begin(), attributes.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (const auto& [name, value] : attributes) {
        indent(out, depth + 1);
        out += name;
        out += "=\"";
        out += value;
        out += "\"\n";
    }

    // For a template at depth 1, "content" is at depth 2 and the children at 3. A template element
    // in SVG or MathML gets no such line.
    if (node->ns == Namespace::HTML && node->tag == Tag::Template) {
        indent(out, depth + 1);
        out += "content\n";
        dumpChildren(out, node, depth + 2);
    } else {
        dumpChildren(out, node, depth + 1);
    }
}

}  // namespace

// A null document gives an empty string.
std::string dumpTree(const Node* document) {
    std::string out;
    if (document) dumpChildren(out, document, 0);
    return out;
}

}  // namespace html
