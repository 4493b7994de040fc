/*
 * Checks that tag lookup undoes tagName for the enumerators from 1 up to Count, and that near
 * misses such as upper case, added letters or an empty name give Unknown.
 */
#include <gtest/gtest.h>

#include "html/tags_internal.h"

namespace {

TEST(Tags, LookupFindsEveryListedNameAndNothingElse) {
    for (std::size_t i = 1; i < static_cast<std::size_t>(html::Tag::Count); ++i) {
        const auto tag = static_cast<html::Tag>(i);
        EXPECT_EQ(html::lookupTag(html::tagName(tag)), tag) << html::tagName(tag);
    }
    for (const char* name : {"", "x", "dix", "DIV", "divv", "h7", "annotation-xmlx", "foreignObject", "svgs", "tablex",
                             "averyveryverylongelementname"})
        EXPECT_EQ(html::lookupTag(name), html::Tag::Unknown) << name;
}

}  // namespace
