// How a page reads in the bundle: its title (the entry header's heading,
// the document's <title> less the site name, or the link), and the words
// of the title the shards mark.
#include <algorithm>

#include "bundle/page_text_internal.h"

#include "text/text.h"

namespace sitedex {

// Looks at the first byte that would be dropped: while that is a continuation byte, the cut would
// split a character and moves back. "aé" (61 C3 A9) cut to 2 bytes finds A9 there and gives "a".
// The result is a view into `s` and may be a few bytes shorter than asked.
std::string_view cutAtCharacter(std::string_view s, std::size_t bytes) {
    if (s.size() <= bytes) return s;
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut);
}

// Counts characters by the bytes that are not continuation bytes, and cuts before the one that
// follows the first kTitleChars. The result is a view into `title`, so it lives no longer than
// that.
std::string_view capTitle(std::string_view title) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < title.size(); ++i) {
        if ((static_cast<unsigned char>(title[i]) & 0xC0) == 0x80) continue;
        if (chars++ == kTitleChars) return title.substr(0, i);
    }
    return title;
}

// Keeps the head and the tail of a long title and drops its middle, with nothing put in between.
// The tail stays because SiteSuffix::see and pageTitle compare a title's end. The head's cut moves
// back and the tail's start moves forward to a character boundary, so the result never exceeds the
// two limits together.
std::string keptTitle(std::string_view title) {
    if (title.size() <= kTitleHeadBytes + kTitleTailBytes) return std::string(title);
    std::size_t tail = title.size() - kTitleTailBytes;
    while (tail < title.size() && (static_cast<unsigned char>(title[tail]) & 0xC0) == 0x80) ++tail;
    std::string kept(cutAtCharacter(title, kTitleHeadBytes));
    kept += title.substr(tail);
    return kept;
}

// Returns `lang` unchanged when it is made of subtags of 1 to 8 characters joined by '-', the
// first of letters only, and an empty view otherwise. "de-DE" passes; "de_DE", "de-" and "-de" do
// not.
std::string_view languageTag(std::string_view lang) {
    if (lang.empty() || lang.size() > kLanguageTagBytes) return {};
    const auto isAlpha = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
    const auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
    std::size_t subtag = 0;  // length of the subtag at hand
    bool first = true;
    for (const char c : lang) {
        if (c == '-') {
            if (subtag == 0) return {};
            subtag = 0;
            first = false;
            continue;
        }
        if (!(isAlpha(c) || (!first && isDigit(c))) || ++subtag > 8) return {};
    }
    // A subtag length of 0 here means the tag ended in '-'.
    return subtag == 0 ? std::string_view() : lang;
}

namespace {

int hexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The byte of "%XX" at `at`, or -1.
int escapedByte(std::string_view s, std::size_t at) {
    // All three bytes must be there: for "%4" at 0, 0 + 2 >= 2 gives -1 before s[2] is read.
    if (at + 2 >= s.size() || s[at] != '%') return -1;
    const int hi = hexValue(s[at + 1]), lo = hexValue(s[at + 2]);
    return hi < 0 || lo < 0 ? -1 : hi * 16 + lo;
}

// `s` with its percent escapes decoded as decodeURIComponent does; false
// (and `out` unspecified) where it would throw: a '%' without two hex
// digits, or escaped bytes that are not one whole UTF-8 character each.
bool percentDecoded(std::string_view s, std::string& out) {
    out.clear();
    for (std::size_t i = 0; i < s.size();) {
        if (s[i] != '%') {
            out += s[i++];
            continue;
        }
        const int lead = escapedByte(s, i);
        if (lead < 0) return false;
        i += 3;
        if (lead < 0x80) {
            out += static_cast<char>(lead);
            continue;
        }
        // The lead byte tells how many continuation bytes follow: C3 one, E2 two, F0 three. A
        // continuation byte in lead position matches none and is refused.
        const int more = (lead & 0xE0) == 0xC0 ? 1 : (lead & 0xF0) == 0xE0 ? 2 : (lead & 0xF8) == 0xF0 ? 3 : -1;
        if (more < 0) return false;
        std::string bytes(1, static_cast<char>(lead));
        // Each continuation byte must be escaped as well: "%C3%A9" gives é, while "%C3" before any
        // other text fails.
        for (int k = 0; k < more; ++k, i += 3) {
            const int b = escapedByte(s, i);
            if (b < 0 || (b & 0xC0) != 0x80) return false;
            bytes += static_cast<char>(b);
        }
        char32_t cp = 0;
        if (text::decodeUtf8(bytes, 0, cp) != bytes.size()) return false;  // overlong, surrogate, past U+10FFFF
        out += bytes;
    }
    return true;
}

// The characters JavaScript's String.prototype.trim removes.
bool isTrimmedSpace(char32_t cp) {
    return (cp >= 0x09 && cp <= 0x0D) || cp == 0x20 || cp == 0xA0 || cp == 0x1680 || (cp >= 0x2000 && cp <= 0x200A) ||
           cp == 0x2028 || cp == 0x2029 || cp == 0x202F || cp == 0x205F || cp == 0x3000 || cp == 0xFEFF;
}

// Works on whole characters from both ends, since several of the spaces take two or three bytes in
// UTF-8. Returns a view into `s`.
std::string_view trimmed(std::string_view s) {
    for (;;) {
        char32_t cp = 0;
        const std::size_t len = s.empty() ? 0 : text::decodeUtf8(s, 0, cp);
        if (len == 0 || !isTrimmedSpace(cp)) break;
        s.remove_prefix(len);
    }
    for (;;) {
        std::size_t start = s.size();
        while (start > 0 && (static_cast<unsigned char>(s[start - 1]) & 0xC0) == 0x80) --start;
        if (start == 0) break;
        --start;
        char32_t cp = 0;
        // The last character must decode to exactly the bytes up to the end; a malformed tail is
        // left as it is and ends the trimming.
        if (text::decodeUtf8(s, start, cp) != s.size() - start || !isTrimmedSpace(cp)) break;
        s.remove_suffix(s.size() - start);
    }
    return s;
}

// With the prefix "/blog/", both "/blog/" and "/blog" are the start page; without a prefix only
// the empty link and "/" are.
bool isStartLink(std::string_view link, std::string_view prefix) {
    if (link.empty() || link == "/") return true;
    if (prefix.empty()) return false;
    std::string_view bare = prefix;
    while (!bare.empty() && bare.back() == '/') bare.remove_suffix(1);
    return link == prefix || link == bare;
}

}  // namespace

// Makes a title of the link's last path segment: "/2024/mein-erster_post.html?x=1" is cut to
// "mein-erster_post.html", then "mein-erster_post", then spaced to "mein erster post" before
// upperCaseFirst gets it.
std::string titleFromLink(std::string_view link, std::string_view prefix) {
    if (isStartLink(link, prefix)) return "Startseite";
    std::string_view path = link.substr(0, link.find_first_of("?#"));
    while (!path.empty() && path.back() == '/') path.remove_suffix(1);
    const std::size_t slash = path.rfind('/');
    const std::string_view raw = slash == std::string_view::npos ? path : path.substr(slash + 1);
    std::string decoded;
    // Decoded only after the split at '/', so an escaped slash stays within the segment. A failed
    // decoding leaves `decoded` unspecified, hence the raw segment is put in its place.
    if (!percentDecoded(raw, decoded)) decoded = raw;
    std::string_view segment = decoded;
    // Folds only the ASCII letters of `s`, so `tail` has to be given in lower case.
    const auto endsWithNoCase = [](std::string_view s, std::string_view tail) {
        if (s.size() < tail.size()) return false;
        for (std::size_t i = 0; i < tail.size(); ++i) {
            char c = s[s.size() - tail.size() + i];
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
            if (c != tail[i]) return false;
        }
        return true;
    };
    if (endsWithNoCase(segment, ".html")) {
        segment.remove_suffix(5);
    } else if (endsWithNoCase(segment, ".htm")) {
        segment.remove_suffix(4);
    }
    std::string spaced;
    for (std::size_t i = 0; i < segment.size();) {
        if (segment[i] != '-' && segment[i] != '_') {
            spaced += segment[i++];
            continue;
        }
        while (i < segment.size() && (segment[i] == '-' || segment[i] == '_')) ++i;
        spaced += ' ';
    }
    const std::string_view title = trimmed(spaced);
    // A segment of separators alone, or none at all as in "?q=1", leaves nothing to show; the
    // whole link then serves as title.
    if (title.empty()) return std::string(link);
    return text::upperCaseFirst(title);
}

// Learns the site name's suffix from the first title that is not empty and checks each later one
// against it. One title that does not fit sets dead_, after which no title is looked at any more;
// empty titles count neither way.
void SiteSuffix::see(std::string_view title) {
    if (dead_ || title.empty()) return;
    if (suffix_.empty()) {
        std::size_t best = std::string::npos;
        // The separator furthest right wins, whichever it is: "A - B | C" gives the suffix " | C".
        // A title without one, or with its last at the very start, has no page part before a
        // suffix.
        for (std::string_view sep : {" – ", " — ", " - ", " | ", " · "}) {
            const std::size_t at = title.rfind(sep);
            if (at != std::string::npos && (best == std::string::npos || at > best)) best = at;
        }
        if (best == std::string::npos || best == 0) {
            dead_ = true;
            return;
        }
        suffix_ = title.substr(best);
        return;
    }
    // The search starts at 1 to pass the separator's leading space and find the one after its
    // sign: in " – Blog" the name is "Blog". A page titled with the name alone does not speak
    // against the suffix.
    const std::size_t nameAt = suffix_.find(' ', 1);
    const bool bareName = nameAt != std::string::npos && title == std::string_view(suffix_).substr(nameAt + 1);
    if (bareName) return;
    if (title.size() <= suffix_.size() || title.substr(title.size() - suffix_.size()) != suffix_) dead_ = true;
}

std::string pageTitle(const PageMeta* meta, std::string_view link, const TitleRule& rule) {
    if (meta != nullptr && !meta->heading.empty()) return std::string(capTitle(meta->heading));
    if (meta != nullptr && !meta->docTitle.empty()) {
        std::string_view t = meta->docTitle;
        const std::string_view suffix = rule.siteSuffix;
        // The title must be longer than the suffix, so one that consists of the suffix alone is
        // kept whole and not emptied.
        if (!suffix.empty() && t.size() > suffix.size() && t.substr(t.size() - suffix.size()) == suffix)
            t.remove_suffix(suffix.size());
        if (!t.empty()) return std::string(capTitle(t));
    }
    // The string from titleFromLink lives until the end of this statement, so the view capTitle
    // returns is copied in time.
    return std::string(capTitle(titleFromLink(link, rule.prefix)));
}

// Each word is taken once, at its first place. `places` lists the places of `out` first, then
// those of `alone`: for the words a b c a, where only b has no id, `out` is a c, `alone` is b,
// `places` is 0 2 1 and `length` is 4. The optional outputs may be null; without `alone`, words
// without an id leave no place either.
void titleWordIds(std::string_view title, const StopList& stopList, const WordIndex& index, PageState& scratch,
                  std::vector<WordId>& out, std::vector<std::string_view>* alone, std::vector<std::uint32_t>* places,
                  std::uint32_t* length) {
    out.clear();
    if (alone != nullptr) alone->clear();
    // Kept apart until the end, because words with and without an id come mixed in the title while
    // `places` needs the two groups one after the other.
    std::vector<std::uint32_t> alonePlaces;
    if (places != nullptr) places->clear();
    const std::vector<std::string_view>& words = indexedWords(title, stopList, scratch);
    if (length != nullptr) *length = static_cast<std::uint32_t>(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const WordId w = index.findWordId(words[i], scratch.hashes[i]);
        if (w == WordIndex::kNoWordId) {
            if (alone != nullptr && std::find(alone->begin(), alone->end(), words[i]) == alone->end()) {
                alone->push_back(words[i]);
                alonePlaces.push_back(static_cast<std::uint32_t>(i));
            }
        } else if (std::find(out.begin(), out.end(), w) == out.end()) {
            out.push_back(w);
            if (places != nullptr) places->push_back(static_cast<std::uint32_t>(i));
        }
    }
    if (places != nullptr) places->insert(places->end(), alonePlaces.begin(), alonePlaces.end());
}

// Leaves `out` sorted by word id with one entry per word; words the index has no id for are
// skipped.
void headingWordCounts(const LoadedPage& page, const StopList& stopList, const WordIndex& index, PageState& scratch,
                       std::vector<WordCount>& out) {
    out.clear();
    // Every occurrence, then sorted and counted: a page's headings are
    // bounded (kPageHeadingBytes), so the list is too.
    for (const PageHeading& heading : page.headings) {
        // `scratch` is reused for each heading, so this heading's words and hashes are used up
        // before the next call.
        const std::vector<std::string_view>& words = indexedWords(heading.text, stopList, scratch);
        for (std::size_t i = 0; i < words.size(); ++i)
            if (const WordId w = index.findWordId(words[i], scratch.hashes[i]); w != WordIndex::kNoWordId)
                out.push_back({w, 1});
    }
    std::sort(out.begin(), out.end(), [](const WordCount& a, const WordCount& b) { return a.word < b.word; });
    std::size_t kept = 0;
    // Merges equal neighbours in place: the ids 7 3 7, sorted to 3 7 7, become 3 with count 1 and
    // 7 with count 2. `kept` never passes `i`, so no entry is overwritten before it is read.
    for (std::size_t i = 0; i < out.size(); ++i) {
        if (kept > 0 && out[kept - 1].word == out[i].word) {
            ++out[kept - 1].count;
        } else {
            out[kept++] = out[i];
        }
    }
    out.resize(kept);
}

// Records for each word the place of its first occurrence in the page, counted over all blocks.
// Places run below `placesRead`, and UINT32_MAX marks a word not met. If the blocks break off, the
// places found so far stay.
void FirstPlaces::read(std::string_view blocks, const StopList& stopList, const WordIndex& index, PageState& scratch,
                       std::uint32_t placesRead) {
    // Only the entries the last page set are reset, which spares a pass over the whole index for
    // each page. Left in place, they would pass for this page's first occurrences.
    for (const WordId w : touched_) places_[w] = UINT32_MAX;
    touched_.clear();
    if (places_.size() < index.wordCount()) places_.resize(index.wordCount(), UINT32_MAX);
    std::size_t pos = 0;
    std::uint64_t count = 0;
    if (!readVarint(blocks, pos, count)) return;
    std::uint32_t place = 0;
    std::size_t budget = kPlacedTextBytes;
    for (std::uint64_t b = 0; b < count && budget > 0 && place < placesRead; ++b) {
        std::uint64_t size = 0;
        // The length is checked against the bytes left, so that the block never claims text past
        // the end.
        if (!readVarint(blocks, pos, size) || size > blocks.size() - pos) return;
        std::string_view text = blocks.substr(pos, size);
        pos += size;
        if (text.size() > budget) {
            // Cut at white space, so that no word is read in part.
            std::size_t cut = budget;
            while (cut > 0 && text[cut] != ' ' && text[cut] != '\n' && text[cut] != '\t') --cut;
            // With a budget of 8, "hallo welt da" would end inside "welt" and is cut back to
            // "hallo". Without white space before the limit the block gives no words.
            text = text.substr(0, cut);
        }
        budget -= std::min(budget, text.size());
        const std::vector<std::string_view>& words = indexedWords(text, stopList, scratch);
        // Words without an id and repeated ones still use up a place: with ids for all, the blocks
        // "rot blau" and "rot grün" give rot 0, blau 1 and grün 3.
        for (std::size_t i = 0; i < words.size() && place < placesRead; ++i, ++place) {
            const WordId w = index.findWordId(words[i], scratch.hashes[i]);
            if (w == WordIndex::kNoWordId || w >= places_.size() || places_[w] != UINT32_MAX) continue;
            places_[w] = place;
            touched_.push_back(w);
        }
    }
}

}  // namespace sitedex
