#pragma once
// Writers of the run's output files: index.json, wordlist.txt, the marker
// file rsync_schalter.txt and sitemap.xml.
#include <string>
#include <string_view>

namespace sitedex {

// Writes index.json, sitemap.xml (through createSitemap), wordlist.txt and
// renews rsync_schalter.txt; returns the run's status (0, 3, 4, 6, 7).
int saveIndex(const std::string& zielpfad, const std::string& baseurl);

// Writes sitemap.xml; returns 0, 6 (write failed) or 7 (document not built).
// The caller holds `mutex`.
int createSitemap(const std::string& zielpfad, const std::string& baseurl);

// Serialisation helpers, exposed for tests.
void appendJsonString(std::string& out, std::string_view s);
void appendXmlEscaped(std::string& out, std::string_view s);
std::string buildIndexJson();  // the whole index.json text, words sorted by bytes

}  // namespace sitedex
