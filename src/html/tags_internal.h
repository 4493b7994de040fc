#pragma once
// Between tag names and Tag ids, for the tokenizer and the tree builder.
#include <string_view>

#include "html/tags.h"

namespace html {

// Id of an already lower-cased tag name; Tag::Unknown when not listed.
Tag lookupTag(std::string_view lowerCaseName);
// The canonical lower-case name of a listed tag.
std::string_view tagName(Tag tag);

}  // namespace html
