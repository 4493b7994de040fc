// Placeholder until tree construction lands: an empty document.
#include "html/html.h"

namespace html {

ParseResult parseDocument(std::string_view, Arena& arena) {
    ParseResult result;
    result.document = arena.make<Node>();
    return result;
}

std::string dumpTree(const Node*) { return {}; }

}  // namespace html
