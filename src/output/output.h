#pragma once
// Writers of the run's output files: index.json, wordlist.txt, the marker
// file rsync_schalter.txt and sitemap.xml.
#include <string>
#include <string_view>
#include <vector>

#include "index/index.h"

namespace sitedex {

// Removes rsync_schalter.txt, then writes index.json, sitemap.xml (through
// createSitemap) and wordlist.txt, holding the index's mutex throughout, and writes
// the marker again only when all three were written completely (close
// included). Returns the run's status: 0; 3, 6 or 7 for the failed output
// step (the word list's 3 before the sitemap's status, the sitemap's before
// index.json's 3); 4 when the marker itself could not be written, in which
// case no marker file is left. With `bundle`, the search bundle is written
// after the word list; a failed bundle is a failed step (status 3 where no
// other step failed).
struct BundleSource;
int saveIndex(WordIndex& index, const std::string& zielpfad, const std::string& baseurl,
              const BundleSource* bundle = nullptr);

// Writes sitemap.xml; returns 0, or 6 when writing the file failed (7, a
// document that cannot be built, does not arise). The caller holds the
// index's mutex.
int createSitemap(const WordIndex& index, const std::string& zielpfad, const std::string& baseurl);
// Same, visiting the words in the given order (saveIndex passes the list it
// has already sorted).
int createSitemap(const WordIndex& index, const std::string& zielpfad, const std::string& baseurl,
                  const std::vector<WordId>& wordOrder);

// Serialisation helpers, exposed for tests.
void appendJsonString(std::string& out, std::string_view s);
void appendXmlEscaped(std::string& out, std::string_view s);
// The whole index.json text, words sorted by bytes ("{}" for an empty index).
std::string buildIndexJson(const WordIndex& index);
std::string buildIndexJson(const WordIndex& index, const std::vector<WordId>& sortedWordIds);
// Builds index.json for these words and writes it to `path` with one write
// (created 0644); returns whether open, write and close all succeeded.
bool writeIndexJsonFile(const std::string& path, const WordIndex& index, const std::vector<WordId>& sortedWordIds);
// The whole sitemap.xml text for these page links, in this order.
std::string buildSitemapXml(const std::vector<std::string_view>& links, std::string_view baseurl,
                            std::string_view lastmod);

}  // namespace sitedex
