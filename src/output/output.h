#pragma once
// Writers of the run's output files: index.json, wordlist.txt, the marker
// file rsync_schalter.txt and sitemap.xml.
#include <string>

#include "index/index.h"

namespace sitedex {

// Takes the target folder's lock (waiting, with one line, while another run
// holds it), removes rsync_schalter.txt, then replaces index.json,
// sitemap.xml and wordlist.txt, each written whole beside its name and
// renamed over it, and writes the marker again only when all three were
// written completely. Holds the index's mutex and the folder's lock
// throughout. Returns the run's status: 0; 3, 6 or 7 for the failed output
// step (the word list's 3 before the sitemap's status, the sitemap's before
// index.json's 3); 4 when the marker itself could not be written, in which
// case no marker file is left. With `bundle`, the search bundle is written
// after the word list; a failed bundle is a failed step (status 3 where no
// other step failed).
struct BundleSource;
int saveIndex(WordIndex& index, const std::string& zielpfad, const std::string& baseurl,
              const BundleSource* bundle = nullptr);

}  // namespace sitedex
