/*
 * Pins the exact bytes of the JSON and XML escapers and of the index and sitemap builders on top
 * of them. The escape tests run tables of input and wanted output; the layout tests compare whole
 * documents, so a changed space, line break or order fails them.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "index/index.h"
#include "output/file_write_internal.h"
#include "support/index_text.h"

namespace {

// Both are std::string so that a row can hold a NUL byte; such a row passes its length, as a bare
// literal would end at the NUL.
struct Case {
    std::string in;
    std::string want;
};

TEST(Escape, JsonString) {
    // The wanted text includes the enclosing quotes. Malformed UTF-8 costs one escape per bad
    // byte, so ff c3 gives two, while a genuine U+FFFD in the input stays as it is.
    const std::vector<Case> cases = {
        {"", R"("")"},
        {"wörter /wp/ß", R"("wörter /wp/ß")"},
        {"q\"b\\", R"("q\"b\\")"},
        {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
        {std::string("\0\x01\x1f\x7f", 4), "\"\\u0000\\u0001\\u001f\x7f\""},
        {"r&d <b>", R"("r\u0026d \u003cb\u003e")"},
        {"\u2028\u2029\u2027", "\"\\u2028\\u2029\u2027\""},
        {"a\xff\xC3z", R"("a\ufffd\ufffdz")"},
        {"\uFFFD", "\"\uFFFD\""},
    };
    for (const auto& c : cases) {
        std::string out;
        text::appendJsonString(out, c.in);
        EXPECT_EQ(out, c.want) << c.in;
    }
}

TEST(Escape, Xml) {
    // Characters that XML 1.0 forbids even as references, such as NUL or U+FFFE, become U+FFFD.
    // The cut-off sequence e2 82 counts as two bad bytes, which with the ff before it makes three.
    const std::vector<Case> cases = {
        {"https://example.com/wp/öl-preis", "https://example.com/wp/öl-preis"},
        {"\"'&<>", "&#34;&#39;&amp;&lt;&gt;"},
        {"\t\n\r", "&#x9;&#xA;&#xD;"},
        {std::string("a\0\x1f\x7f", 4), "a\uFFFD\uFFFD\x7f"},
        {"\uFFFE\uFFFF\uFFFD", "\uFFFD\uFFFD\uFFFD"},
        {"x\xff\xE2\x82y", "x\uFFFD\uFFFD\uFFFDy"},
        {"\U0001F600", "\U0001F600"},
    };
    for (const auto& c : cases) {
        std::string out;
        sitedex::appendXmlEscaped(out, c.in);
        EXPECT_EQ(out, c.want) << c.in;
    }
}

TEST(Layout, IndexJson) {
    sitedex::WordIndex index;
    EXPECT_EQ(sitedex::buildIndexJson(index), "{}");
    testsupport::indexText("Wörtern Beispiel", "/wp/2021/03/some-post", sitedex::StopList{}, index);
    testsupport::indexText("wörtern", "/wp/kontakt", sitedex::StopList{}, index);
    // Keys are sorted and lower-cased, so both spellings share one entry, with its links in the
    // order they were indexed.
    EXPECT_EQ(sitedex::buildIndexJson(index),
              "{\n"
              "  \"beispiel\": [\n"
              "    \"/wp/2021/03/some-post\"\n"
              "  ],\n"
              "  \"wörtern\": [\n"
              "    \"/wp/2021/03/some-post\",\n"
              "    \"/wp/kontakt\"\n"
              "  ]\n"
              "}");
}

TEST(Layout, Sitemap) {
    const std::string head =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<urlset xmlns=\"http://www.sitemaps.org/schemas/sitemap/0.9\" "
        "xmlns:xsi=\"http://www.w3.org/2001/XMLSchema-instance\" "
        "xsi:schemaLocation=\"http://www.sitemaps.org/schemas/sitemap/0.9 "
        "http://www.sitemaps.org/schemas/sitemap/0.9/sitemap.xsd\">";
    const std::string empty = sitedex::buildSitemapXml({}, "https://x.org", "2024-03-07");
    // The XML declaration stands alone on the first line.
    EXPECT_EQ(empty.substr(0, empty.find('\n')), "<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
    EXPECT_EQ(empty, head + "</urlset>");
    // Base and link are joined as they stand, hence the double slash and the repeated address. The
    // link equal to the base gets priority 1, the other 0.8.
    EXPECT_EQ(sitedex::buildSitemapXml({"/wp/a&b", "https://x.org/"}, "https://x.org/", "2024-03-07"),
              head +
                  "\n  <url>"
                  "\n    <loc>https://x.org//wp/a&amp;b</loc>"
                  "\n    <lastmod>2024-03-07</lastmod>"
                  "\n    <changefreq>weekly</changefreq>"
                  "\n    <priority>0.8</priority>"
                  "\n  </url>"
                  "\n  <url>"
                  "\n    <loc>https://x.org/https://x.org/</loc>"
                  "\n    <lastmod>2024-03-07</lastmod>"
                  "\n    <changefreq>weekly</changefreq>"
                  "\n    <priority>1</priority>"
                  "\n  </url>"
                  "\n</urlset>");
}

}  // namespace
