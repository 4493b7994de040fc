// shard_dump FILE...: each word shard's postings as readShard reads them, one
// JSON line per word, so that the page's decoder is held to the C++ reader
// (tests/web/rank.test.mjs). Exit status 1 when a shard is malformed.
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "bundle/bundle.h"
#include "text/text.h"

int main(int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        std::ifstream in(argv[i], std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        std::vector<sitedex::BundleWord> words;
        if (!in.good() && !in.eof()) return 1;
        if (!sitedex::readShard(bytes, words)) return 1;
        for (const sitedex::BundleWord& w : words) {
            std::string line = "{\"word\":";
            text::appendJsonString(line, w.word);
            line += ",\"postings\":[";
            for (std::size_t p = 0; p < w.postings.size(); ++p) {
                const sitedex::BundlePosting& b = w.postings[p];
                if (p > 0) line += ',';
                line += '[' + std::to_string(b.page) + ',' + std::to_string(b.text) + ',' + std::to_string(b.heading) +
                        ',' + std::to_string(b.lengthBucket) + ',' + std::to_string(b.position) + ',' +
                        (b.inTitle ? std::to_string(b.titlePlace) : std::string("15")) + ',' +
                        std::to_string(b.titleWords) + ']';
            }
            line += "]}\n";
            std::fwrite(line.data(), 1, line.size(), stdout);
        }
    }
    return 0;
}
