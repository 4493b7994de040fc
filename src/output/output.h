#pragma once
// Writers of the run's output files: index.json, wordlist.txt, the marker
// file rsync_schalter.txt and sitemap.xml.
#include <string>
#include <vector>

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
// case no marker file is left. With `extra`, its step runs beside
// index.json and its lines follow the word list's; a failed side step is a
// failed step (status 3 where no other step failed).
class SideStep;
int saveIndex(WordIndex& index, const std::string& zielpfad, const std::string& baseurl, SideStep* extra = nullptr);

// A step that saveIndex runs under the target folder's lock while
// index.json is written on another thread (the search bundle, or the
// removal of an earlier one): it reads the index, which does not change
// meanwhile, and creates its files relative to the folder's descriptor.
class SideStep {
public:
    virtual ~SideStep() = default;
    // `fd` is the target folder, -1 when it could not be opened (then
    // `openError` says why); `path` ends in "/". Returns 0 or 3 and puts
    // the lines it reports in `lines`; never throws.
    virtual int run(int fd, const std::string& path, int openError, const WordIndex& index,
                    const std::vector<WordId>& sortedWords, std::string& lines) = 0;
};

}  // namespace sitedex
