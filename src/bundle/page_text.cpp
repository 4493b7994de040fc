// How a page reads in the bundle: its title (the entry header's heading,
// the document's <title> less the site name, or the link), and the words
// of the title the shards mark.
#include <algorithm>

#include "bundle/page_text_internal.h"

namespace sitedex {

std::string_view cutAtCharacter(std::string_view s, std::size_t bytes) {
    if (s.size() <= bytes) return s;
    std::size_t cut = bytes;
    while (cut > 0 && (static_cast<unsigned char>(s[cut]) & 0xC0) == 0x80) --cut;
    return s.substr(0, cut);
}

std::string_view capTitle(std::string_view title) {
    std::size_t chars = 0;
    for (std::size_t i = 0; i < title.size(); ++i) {
        if ((static_cast<unsigned char>(title[i]) & 0xC0) == 0x80) continue;
        if (chars++ == kTitleChars) return title.substr(0, i);
    }
    return title;
}

std::string keptTitle(std::string_view title) {
    if (title.size() <= kTitleHeadBytes + kTitleTailBytes) return std::string(title);
    std::size_t tail = title.size() - kTitleTailBytes;
    while (tail < title.size() && (static_cast<unsigned char>(title[tail]) & 0xC0) == 0x80) ++tail;
    std::string kept(cutAtCharacter(title, kTitleHeadBytes));
    kept += title.substr(tail);
    return kept;
}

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
    return subtag == 0 ? std::string_view() : lang;
}

std::string titleFromLink(std::string_view link) {
    while (!link.empty() && link.back() == '/') link.remove_suffix(1);
    const std::size_t slash = link.rfind('/');
    std::string_view last = slash == std::string_view::npos ? link : link.substr(slash + 1);
    if (last.size() > 5 && last.substr(last.size() - 5) == ".html") last.remove_suffix(5);
    if (last.empty()) return "Startseite";
    std::string out(last);
    std::replace(out.begin(), out.end(), '-', ' ');
    return out;
}

void SiteSuffix::see(std::string_view title) {
    if (dead_ || title.empty()) return;
    if (suffix_.empty()) {
        std::size_t best = std::string::npos;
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
    const std::size_t nameAt = suffix_.find(' ', 1);
    const bool bareName = nameAt != std::string::npos && title == std::string_view(suffix_).substr(nameAt + 1);
    if (bareName) return;
    if (title.size() <= suffix_.size() || title.substr(title.size() - suffix_.size()) != suffix_) dead_ = true;
}

std::string pageTitle(const PageMeta* r, std::string_view link, std::string_view siteSuffix) {
    if (r != nullptr && !r->heading.empty()) return std::string(capTitle(r->heading));
    if (r != nullptr && !r->docTitle.empty()) {
        std::string_view t = r->docTitle;
        if (!siteSuffix.empty() && t.size() > siteSuffix.size() && t.substr(t.size() - siteSuffix.size()) == siteSuffix)
            t.remove_suffix(siteSuffix.size());
        if (!t.empty()) return std::string(capTitle(t));
    }
    return std::string(capTitle(titleFromLink(link)));
}

void titleWordIds(std::string_view title, const StopList& stopList, const WordIndex& index, PageState& scratch,
                  std::vector<WordId>& out) {
    out.clear();
    const std::vector<std::string_view>& words = indexedWords(title, stopList, scratch);
    for (std::size_t i = 0; i < words.size(); ++i)
        if (const WordId w = index.findWordId(words[i], scratch.hashes[i]); w != WordIndex::kNoWordId) out.push_back(w);
}

}  // namespace sitedex
