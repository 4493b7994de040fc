/*
 * Turns the word index into an XML sitemap in two stages. The first walks the words in the
 * caller's order, gathers the links of their pages and serialises them into one string held in
 * memory. The second writes that string to the output folder and appends the German result lines
 * to a buffer. Running out of memory in the first stage is carried as a flag in the shared record,
 * so the second stage must come after it and checks that flag before anything else.
 */
#include <cerrno>
#include <new>
#include <vector>

#include "index/index.h"
#include "output/file_write_internal.h"
#include "text/console.h"
#include "text/text.h"

namespace sitedex {

namespace {

constexpr std::string_view kHeader = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
constexpr std::string_view kSitemapNamespace = "http://www.sitemaps.org/schemas/sitemap/0.9";
constexpr std::string_view kSchemaInstance = "http://www.w3.org/2001/XMLSchema-instance";
// What one sitemap file may hold under the Sitemaps protocol.
constexpr std::size_t kSitemapMaxUrls = 50000;
constexpr std::size_t kSitemapMaxBytes = std::size_t{50} * 1024 * 1024;

// The character ranges XML 1.0 permits. Surrogates (0xD800 to 0xDFFF), 0xFFFE and 0xFFFF fall in
// the gaps, and no escape could make them legal.
bool inXmlCharRange(char32_t cp) {
    return cp == 0x09 || cp == 0x0A || cp == 0x0D || (cp >= 0x20 && cp <= 0xD7FF) || (cp >= 0xE000 && cp <= 0xFFFD) ||
           (cp >= 0x10000 && cp <= 0x10FFFF);
}

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

// Only the value is escaped; the name goes out as it is and must already be a valid XML name.
void appendAttribute(std::string& out, std::string_view name, std::string_view value) {
    out.push_back(' ');
    out += name;
    out += "=\"";
    appendXmlEscaped(out, value);
    out.push_back('"');
}

void appendElement(std::string& out, std::string_view name, std::string_view value) {
    out += "\n    <";
    out += name;
    out.push_back('>');
    appendXmlEscaped(out, value);
    out += "</";
    out += name;
    out.push_back('>');
}

}  // namespace

// Serves element text and attribute values alike, so quotes are escaped too. Tab, line feed and
// carriage return become character references because a parser would otherwise normalise them, in
// attributes to spaces. For example, a&b"c becomes a&amp;b&#34;c.
void appendXmlEscaped(std::string& out, std::string_view s) {
    std::size_t pos = 0;
    while (pos < s.size()) {
        const auto b = static_cast<unsigned char>(s[pos]);
        if (b < 0x80) {
            switch (b) {
            case '"': out += "&#34;"; break;
            case '\'': out += "&#39;"; break;
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '\t': out += "&#x9;"; break;
            case '\n': out += "&#xA;"; break;
            case '\r': out += "&#xD;"; break;
            default:
                if (b < 0x20) {
                    out += kReplacement;
                } else {
                    out.push_back(static_cast<char>(b));
                }
            }
            ++pos;
            continue;
        }
        char32_t cp = 0;
        const std::size_t len = text::decodeUtf8(s, pos, cp);
        if (len == 0) {
            // A length of 0 means no character could be decoded here. Moving on by a single byte
            // lets the next valid character be picked up, and ensures that the loop ends.
            out += kReplacement;
            ++pos;
        } else {
            if (inXmlCharRange(cp)) {
                out.append(s.substr(pos, len));
            } else {
                out += kReplacement;
            }
            pos += len;
        }
    }
}

std::string buildSitemapXml(const std::vector<std::string_view>& links, std::string_view baseurl,
                            std::string_view lastmod) {
    // Room for the fixed text of every entry; escapes may still grow it.
    constexpr std::size_t kEntryText = 140;
    // Only a reservation, to spare regrowth: two links of 20 bytes with a 20-byte base URL and a
    // 10-byte date give 400 + 2 * 190 = 780.
    std::size_t size = 400;
    for (std::string_view link : links) size += kEntryText + baseurl.size() + link.size() + lastmod.size();
    std::string out;
    out.reserve(size);
    out += kHeader;
    out += "<urlset";
    appendAttribute(out, "xmlns", kSitemapNamespace);
    appendAttribute(out, "xmlns:xsi", kSchemaInstance);
    std::string schemaLocation(kSitemapNamespace);
    schemaLocation += ' ';
    schemaLocation += kSitemapNamespace;
    schemaLocation += "/sitemap.xsd";
    appendAttribute(out, "xsi:schemaLocation", schemaLocation);
    out.push_back('>');
    std::string loc;
    for (std::string_view link : links) {
        // Base URL and link are joined without a separator, so any slash between them must come
        // from one of the two. Reusing the string keeps its capacity from entry to entry.
        loc.assign(baseurl);
        loc += link;
        out += "\n  <url>";
        appendElement(out, "loc", loc);
        appendElement(out, "lastmod", lastmod);
        appendElement(out, "changefreq", "weekly");
        // The page link itself, not the location, is compared with the base URL.
        appendElement(out, "priority", link == baseurl ? "1" : "0.8");
        out += "\n  </url>";
    }
    // With no links, the root element opens and closes on the same line.
    if (!links.empty()) out.push_back('\n');
    out += "</urlset>";
    return out;
}

// The word order decides the entry order: if the first word has links 3 and 1 and the second 1 and
// 2, the sitemap lists 3, 1, 2.
void prepareSitemap(const WordIndex& index, const std::string& baseurl, const std::vector<WordId>& wordOrder,
                    PreparedSitemap& out) {
    try {
        // Taken once, so all entries carry the same date: the day of this run, not of a change to
        // the page.
        const std::string currentTime = localTimeText("%Y-%m-%d");
        // Each distinct link once, at the place of its first visit.
        std::vector<bool> seen(index.linkCount(), false);
        std::vector<std::string_view> links;
        for (const WordId word : wordOrder) {
            for (const LinkId link : index.wordLinks(word)) {
                if (seen[link]) continue;
                seen[link] = true;
                links.push_back(index.linkText(link));
            }
        }
        // Set before the XML is built, so the count means something only when the built flag is
        // true.
        out.linkCount = links.size();
        out.xml = buildSitemapXml(links, baseurl, currentTime);
        out.built = true;
    } catch (const std::bad_alloc&) {
        // Serialising these records fails only for want of memory.
        out.built = false;
    }
}

int finishSitemap(const PreparedSitemap& sitemap, const OutputFolder& folder, std::string& lines) {
    if (!sitemap.built) {
        lines += "❌ Fehler beim XML-Export: " + io::describeErrno(ENOMEM) + "\n";
        return 7;
    }
    const std::string zielDat = console::printable(folder.path + "sitemap.xml");  // as the lines show it
    io::ReplacementFile file;
    io::FileError e = createOutputFile(folder, "sitemap.xml", file);
    // Each step runs only if the one before reported no error, so the commit is reached only after
    // a complete write, and the first error is the one described.
    if (!e) e = file.write(sitemap.xml);
    if (!e) e = file.commit(0644);
    if (e) {
        lines += "❌ Fehler beim Schreiben der Datei: " + io::describeFileError(e, zielDat) + "\n";
        return 6;
    }
    // Two spaces before "wurde", on purpose: the operand brings its own.
    lines += console::joinLine(
        {"✅ Datei", zielDat, " wurde mit", std::to_string(sitemap.linkCount), "internen Seiten-URL erstellt."});
    // Both limits are inclusive: exactly 50000 URLs bring no notice, 50001 do. The notice leaves
    // the status at 0.
    if (sitemap.linkCount > kSitemapMaxUrls || sitemap.xml.size() > kSitemapMaxBytes) {
        // The file stays whole; the owner learns that search engines will
        // reject it and that the site needs a sitemap index instead.
        lines += "Hinweis: " + zielDat + " enthält " + std::to_string(sitemap.linkCount) + " URL und " +
                 std::to_string(sitemap.xml.size()) + " Bytes; Suchmaschinen nehmen höchstens " +
                 std::to_string(kSitemapMaxUrls) + " URL und " + std::to_string(kSitemapMaxBytes) +
                 " Bytes (50 MB) je Sitemap an.\n";
    }
    return 0;
}

int createSitemap(const WordIndex& index, const OutputFolder& folder, const std::string& baseurl,
                  const std::vector<WordId>& wordOrder) {
    PreparedSitemap sitemap;
    prepareSitemap(index, baseurl, wordOrder, sitemap);
    std::string lines;
    const int status = finishSitemap(sitemap, folder, lines);
    if (!lines.empty()) console::writeOut(lines);
    return status;
}

}  // namespace sitedex
