#pragma once
// The parser's tree in the html5lib test format ("| <html>" lines), for the
// conformance tests; handy when debugging a test as well.
#include <string>

#include "html/html.h"

namespace html {

std::string dumpTree(const Node* document);

}  // namespace html
