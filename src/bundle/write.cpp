// writeBundle: the bundle built from the index and the page store in a
// few passes, each a named step, and written file by file.
#include <algorithm>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include "bundle/bundle.h"
#include "bundle/encoding_internal.h"
#include "bundle/files_internal.h"
#include "bundle/page_text_internal.h"
#include "bundle/postings_internal.h"
#include "bundle/store_internal.h"
#include "index/page_selection.h"
#include "text/console.h"
#include "text/text.h"

namespace sitedex {
namespace {

// The bundle's pages: page id p is the p-th in walk order among those held.
struct PageOrder {
    std::vector<LinkId> links;               // by page id
    std::vector<std::uint32_t> pageOfLink;   // by link id; kNotInBundle: its page is left out
    std::vector<const StoredPage*> records;  // by page id; null: the page left none
    std::vector<std::uint32_t> lengths;      // by page id: words in its blocks
    std::vector<std::uint32_t> heldPages;    // by word id: its pages among those held
    std::size_t leftOut = 0;                 // links whose page is left out
    double averageLength = 1.0;
    std::string siteSuffix;  // SiteSuffix's result over the pages held
    std::size_t pageCount() const { return links.size(); }
};

// What the page selection needs of the pages a bundle may hold.
struct Candidate {
    LinkId link;
    const StoredPage* record;  // null for a link whose page left no record
};

// The pages the bundle holds, in walk order: the candidates that no rule
// leaves out (the scan's, and a canonical link that names another page of
// the bundle which itself names none other). `canonicalOf[i]` is the link
// candidate i's canonical names, empty where it names none but itself.
// One predicate, so that every rule of the selection stands here.
std::vector<bool> selectPages(const WordIndex& index, const std::vector<Candidate>& candidates,
                              const std::vector<std::string>& canonicalOf) {
    std::vector<bool> held(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
        held[i] = candidates[i].record == nullptr || candidates[i].record->leftOut == LeftOut::None;
    if (std::none_of(canonicalOf.begin(), canonicalOf.end(), [](const std::string& c) { return !c.empty(); }))
        return held;
    std::unordered_map<std::string_view, std::size_t> byLink;
    byLink.reserve(candidates.size());
    for (std::size_t i = 0; i < candidates.size(); ++i)
        if (held[i]) byLink.emplace(linkKey(index.linkText(candidates[i].link)), i);
    std::vector<bool> keep = held;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (!held[i] || canonicalOf[i].empty()) continue;
        const auto target = byLink.find(std::string_view(canonicalOf[i]));
        // A canonical that names no page of the bundle leaves the page in:
        // it is the only copy there is; so does one that names a page whose
        // own canonical names yet another (a chain, or a loop), which would
        // leave out every copy.
        if (target != byLink.end() && canonicalOf[target->second].empty()) keep[i] = false;
    }
    return keep;
}

// Links in walk order, each with its page's record; a link that no record
// stands for (its pages left none) comes last, in link order.
std::vector<Candidate> candidatesInWalkOrder(const WordIndex& index, const PageStore& store) {
    const std::size_t linkCount = index.linkCount();
    std::vector<Candidate> candidates(linkCount);
    for (LinkId l = 0; l < linkCount; ++l) candidates[l] = {l, store.find(index.linkText(l))};
    const auto ordinalOf = [](const Candidate& c) {
        return c.record != nullptr ? c.record->ordinal : std::numeric_limits<std::uint64_t>::max();
    };
    std::sort(candidates.begin(), candidates.end(), [&](const Candidate& a, const Candidate& b) {
        const auto oa = ordinalOf(a), ob = ordinalOf(b);
        return oa != ob ? oa < ob : index.linkText(a.link) < index.linkText(b.link);
    });
    return candidates;
}

// The pages the bundle holds, in walk order, from the one read of the
// store that looks at nothing but the pages' titles and canonical links:
// the site name that every titled page's <title> ends with, and the pages
// that the selection keeps.
PageOrder orderPages(const WordIndex& index, const PageStore& store, const BundleSettings& settings, LoadedPage& loaded,
                     BundleWriter& out) {
    const std::size_t linkCount = index.linkCount();
    std::vector<Candidate> candidates = candidatesInWalkOrder(index, store);
    SiteSuffix suffixOfAll;
    std::vector<std::string> canonicalOf(linkCount);
    const SiteAddress site{settings.baseURL, settings.prefix};
    for (std::size_t i = 0; i < linkCount && !out.failed(); ++i) {
        const StoredPage* r = candidates[i].record;
        if (r == nullptr || r->leftOut != LeftOut::None) continue;
        if (int err = 0; !store.load(*r, kMeta, loaded, err)) {
            out.fail({"read", err});
            break;
        }
        suffixOfAll.see(loaded.meta.docTitle);
        if (loaded.meta.canonical.empty()) continue;
        const std::string_view link = index.linkText(candidates[i].link);
        if (auto named = canonicalLink(loaded.meta.canonical, link, site); named && *named != linkKey(link))
            canonicalOf[i] = std::move(*named);
    }
    PageOrder order;
    order.siteSuffix = suffixOfAll.result();
    const std::vector<bool> held = selectPages(index, candidates, canonicalOf);
    canonicalOf = {};

    order.pageOfLink.assign(linkCount, kNotInBundle);
    double total = 0;
    for (std::size_t i = 0; i < linkCount; ++i) {
        if (!held[i]) continue;
        const StoredPage* r = candidates[i].record;
        order.pageOfLink[candidates[i].link] = static_cast<std::uint32_t>(order.links.size());
        order.links.push_back(candidates[i].link);
        order.records.push_back(r);
        order.lengths.push_back(r != nullptr ? r->length : 0);
        total += order.lengths.back();
    }
    const std::size_t pageCount = order.pageCount();
    order.leftOut = linkCount - pageCount;
    if (pageCount > 0 && total > 0) order.averageLength = total / static_cast<double>(pageCount);
    // Each word's pages among those held: every page of its list, unless
    // some are left out.
    order.heldPages.resize(index.wordCount());
    for (WordId w = 0; w < index.wordCount(); ++w) {
        const LinkList links = index.wordLinks(w);
        if (order.leftOut == 0) {
            order.heldPages[w] = static_cast<std::uint32_t>(links.size());
            continue;
        }
        std::uint32_t n = 0;
        for (const LinkId l : links) n += order.pageOfLink[l] != kNotInBundle ? 1 : 0;
        order.heldPages[w] = n;
    }
    return order;
}

// Every word's postings, in one block of room sized for what they come to
// when its pages are spread evenly over the site, so that few lists grow,
// and none by doubling from nothing: on a large site these lists are most
// of the memory.
struct PostingLists {
    std::unique_ptr<char[]> room;
    std::vector<WordPostings> words;  // by word id
    // Title words: a page is found by the words of its title wherever the
    // theme puts the title, inside the content blocks or not. A title word
    // the page's blocks lack gets a posting of its own (a count of one,
    // titled: titleOnly); one that no page's blocks hold is a word of the
    // bundle alone, kept as the shards hold it (prefixWord) with its pages.
    std::vector<bool> titleOnly;  // by word id
    std::map<std::string, std::vector<std::uint32_t>, std::less<>> titleWordsAlone;
};

PostingLists makePostingLists(const WordIndex& index, const PageOrder& order) {
    const std::size_t pageCount = order.pageCount();
    const auto roomFor = [&](WordId w) {
        const std::size_t n = order.heldPages[w];
        const std::size_t gap = pageCount / std::max<std::size_t>(n, 1);
        return n * (gap < 128 ? 2 : gap < 16384 ? 3 : 4);
    };
    std::size_t roomOfAll = 0;
    for (WordId w = 0; w < index.wordCount(); ++w) roomOfAll += roomFor(w);
    PostingLists lists;
    lists.room = std::make_unique_for_overwrite<char[]>(roomOfAll);
    lists.words.resize(index.wordCount());
    lists.titleOnly.resize(index.wordCount());
    for (std::size_t w = 0, at = 0; w < index.wordCount(); ++w) {
        const std::size_t room = roomFor(static_cast<WordId>(w));
        if (room > UINT32_MAX) throw std::bad_alloc();
        lists.words[w].place(lists.room.get() + at, static_cast<std::uint32_t>(room));
        at += room;
    }
    return lists;
}

// How many pages each language has, and the pages in walk order as runs of
// one language: a front end filters hits by language without any page
// record.
struct Languages {
    std::vector<std::string> names;
    std::vector<std::size_t> counts;
    std::vector<std::pair<std::size_t, std::size_t>> runs;  // (name index, pages)

    void add(std::string_view lang) {
        const auto known = std::find(names.begin(), names.end(), lang);
        const auto li = static_cast<std::size_t>(known - names.begin());
        if (known == names.end()) {
            names.emplace_back(lang);
            counts.push_back(1);
        } else {
            ++counts[li];
        }
        if (!runs.empty() && runs.back().first == li) {
            ++runs.back().second;
        } else {
            runs.emplace_back(li, 1);
        }
    }
};

// What the pass over the pages leaves for the manifest.
struct PagePass {
    std::vector<std::string> groupNames;
    Languages languages;
};

// The one pass that reads each page's record whole: its words' postings
// (weights and title marks) and its record in its page group, each group
// written as soon as it is full.
PagePass passOverPages(const WordIndex& index, const PageOrder& order, const PageStore& store, const StopList& stopList,
                       const TitleRule& titles, LoadedPage& loaded, PostingLists& postings, BundleWriter& out) {
    const std::size_t pageCount = order.pageCount();
    const Scoring scoring{order.averageLength, static_cast<double>(pageCount)};
    std::vector<double> idf(index.wordCount());
    for (WordId w = 0; w < index.wordCount(); ++w) idf[w] = scoring.idf(std::max<std::uint32_t>(order.heldPages[w], 1));

    PagePass pass;
    GroupBuilder group;
    std::vector<WordId> titleWords;
    std::vector<std::string_view> alone;
    std::vector<bool> titleWordCounted;
    PageState scratch;
    for (std::uint32_t p = 0; p < pageCount && !out.failed(); ++p) {
        if (p % kGroupPages == 0) group.start(std::min(kGroupPages, pageCount - p));
        const StoredPage* r = order.records[p];
        if (int err = 0; r != nullptr && !store.load(*r, kCounts | kMeta | kBlocks, loaded, err)) {
            out.fail({"read", err});
            break;
        }
        const PageMeta* meta = r != nullptr ? &loaded.meta : nullptr;
        const std::string_view link = index.linkText(order.links[p]);
        const std::string title = pageTitle(meta, link, titles);
        titleWordIds(title, stopList, index, scratch, titleWords, &alone);
        for (const std::string_view word : alone) {
            const std::string_view kept = prefixWord(word);
            auto it = postings.titleWordsAlone.find(kept);
            if (it == postings.titleWordsAlone.end()) it = postings.titleWordsAlone.emplace(kept, 0).first;
            if (it->second.empty() || it->second.back() != p) it->second.push_back(p);
        }
        titleWordCounted.assign(titleWords.size(), false);
        const double norm = scoring.norm(order.lengths[p]);
        if (r != nullptr) {
            for (const WordCount& c : loaded.counts) {
                const WordId w = c.word;
                if (w >= postings.words.size()) continue;
                const auto t = std::find(titleWords.begin(), titleWords.end(), w);
                const bool inTitle = t != titleWords.end();
                if (inTitle) titleWordCounted[static_cast<std::size_t>(t - titleWords.begin())] = true;
                postings.words[w].add(p, Scoring::flags(idf[w], c.count, norm, inTitle));
            }
        }
        for (std::size_t t = 0; t < titleWords.size(); ++t) {
            if (titleWordCounted[t]) continue;
            const WordId w = titleWords[t];
            postings.words[w].add(p, Scoring::flags(idf[w], 1, norm, true));
            postings.titleOnly[w] = true;
        }
        const std::string_view lang = meta != nullptr ? std::string_view(meta->lang) : std::string_view();
        pass.languages.add(lang);
        static constexpr char kNoBlocks[] = {0};
        const GroupRecord record{link, title, meta != nullptr ? std::string_view(meta->date) : std::string_view(), lang,
                                 r != nullptr ? loaded.blocks : std::string_view(kNoBlocks, 1)};
        if (!group.add(record)) {
            out.fail({"write", EFBIG});
            break;
        }
        if ((p + 1) % kGroupPages == 0 || p + 1 == pageCount) pass.groupNames.push_back(out.put(group.finish(), "p"));
    }
    return pass;
}

// The words as the shards hold them (prefixWord), in byte order: words
// that the cut makes equal stand together. The index's order serves as it
// is unless a word was cut; only then is an order of the bundle's own made.
class ShardWordOrder {
public:
    ShardWordOrder(const WordIndex& index, const std::vector<WordId>& sortedWords) : index_(index), ids_(&sortedWords) {
        const bool cut = std::any_of(sortedWords.begin(), sortedWords.end(),
                                     [&](WordId w) { return index.wordText(w).size() > kPrefixWordBytes; });
        if (!cut) return;
        own_ = sortedWords;
        // std::string_view compares bytes as unsigned, the index's order.
        std::stable_sort(own_.begin(), own_.end(), [&](WordId a, WordId b) { return word(a) < word(b); });
        ids_ = &own_;
    }
    std::size_t size() const { return ids_->size(); }
    WordId id(std::size_t i) const { return (*ids_)[i]; }
    std::string_view wordAt(std::size_t i) const { return word(id(i)); }

private:
    std::string_view word(WordId w) const { return prefixWord(index_.wordText(w)); }

    const WordIndex& index_;
    const std::vector<WordId>* ids_;
    std::vector<WordId> own_;
};

// What the shards leave for the manifest.
struct Shards {
    std::vector<std::string> keys;  // shardFirst
    std::vector<std::string> names;
    std::size_t words = 0;  // the words they hold
};

// Word shards: cut at a word boundary near kShardTarget bytes (where a
// word's key is short, see below), or before a word that would take it
// past one and a half times that, so that a query for a common word's
// neighbours does not load its postings too. A shard is named in the
// manifest by the shortest prefix of its first word that sorts after the
// previous shard's last word: every word of the shard sorts at or after it
// and before the next shard's key. Each word's postings are dropped once
// written; a word whose every page is left out is none of the bundle's.
Shards writeShards(const WordIndex& index, const std::vector<WordId>& sortedWords, const PageOrder& order,
                   PostingLists& postings, BundleWriter& out) {
    const Scoring scoring{order.averageLength, static_cast<double>(order.pageCount())};
    Shards shards;
    std::string shard;
    std::string_view lastWord;
    const auto closeShard = [&] {
        if (shard.empty()) return;
        shards.names.push_back(out.put(shard, "w"));
        shard.clear();
    };
    std::string entry;
    EntryScratch entryScratch;
    // A key of at most kShortKey bytes splits no family of words that a
    // term (3 bytes or more) begins: a shard that ends before such a word
    // leaves every prefix term whose words fit in one shard one shard to
    // load. So a full shard ends before the next such word, or at the last
    // one in its final quarter, and only where neither comes before one and
    // a half times the target, before any word.
    constexpr std::size_t kShortKey = 3;
    std::size_t shortCut = 0;  // where the shard's last word with a short key in its final quarter begins; 0: none
    std::string shortCutKey;
    const auto cutAtShortKey = [&] {
        std::string rest = shard.substr(shortCut);
        shard.resize(shortCut);
        closeShard();
        shard = std::move(rest);
        shards.keys.push_back(std::move(shortCutKey));
        shortCut = 0;
    };
    const auto addWord = [&](std::string_view word, const WordPostings& list) {
        if (list.count() == 0) return;  // every page of it is left out
        entry.clear();
        appendShardEntry(entry, word, list.postingBytes(), entryScratch);
        const std::string_view key = separatorKey(lastWord, word);
        const bool shortKey = key.size() <= kShortKey;
        const bool full = shard.size() >= kShardTarget;
        if (full && !shortKey && shortCut > 0) {
            cutAtShortKey();
        } else if ((full && shortKey) || shard.size() + entry.size() > kShardTarget + kShardTarget / 2) {
            closeShard();
        }
        if (shard.empty()) {
            shards.keys.emplace_back(key);
            shortCut = 0;
        } else if (shortKey && shard.size() >= kShardTarget - kShardTarget / 4) {
            shortCut = shard.size();
            shortCutKey = key;
        }
        shard += entry;
        lastWord = word;
        ++shards.words;
    };
    const auto listOf = [&](WordId w) {
        WordPostings list = std::move(postings.words[w]);
        // A link that two pages give holds the words of both, the record
        // those of one: the index's list is the truth, the counts fill in.
        if (list.count() != order.heldPages[w] || postings.titleOnly[w])
            list = completePostings(list, index.wordLinks(w), order.pageOfLink, order.lengths, scoring,
                                    scoring.idf(std::max<std::uint32_t>(order.heldPages[w], 1)));
        return list;
    };
    // The title words that only the bundle has, merged in byte order.
    auto alone = postings.titleWordsAlone.begin();
    const auto aloneList = [&] {
        const double wordIdf = scoring.idf(alone->second.size());
        WordPostings list;
        for (const std::uint32_t p : alone->second)
            list.add(p, Scoring::flags(wordIdf, 1, scoring.norm(order.lengths[p]), true));
        return list;
    };
    const auto addWordsAloneBefore = [&](const std::string_view* word) {
        for (; alone != postings.titleWordsAlone.end() && (word == nullptr || std::string_view(alone->first) < *word);
             ++alone)
            addWord(alone->first, aloneList());
    };
    const ShardWordOrder words(index, sortedWords);
    for (std::size_t i = 0; i < words.size() && !out.failed();) {
        const std::string_view word = words.wordAt(i);
        addWordsAloneBefore(&word);
        WordPostings list = listOf(words.id(i));
        // Only words cut to their first kPrefixWordBytes (whole characters:
        // at least three fewer) can be equal to the next, or to a title
        // word the bundle alone has.
        ++i;
        if (word.size() + 3 >= kPrefixWordBytes) {
            for (; i < words.size() && words.wordAt(i) == word; ++i) list = mergePostings(list, listOf(words.id(i)));
            if (alone != postings.titleWordsAlone.end() && alone->first == word) {
                list = mergePostings(list, aloneList());
                ++alone;
            }
        }
        addWord(word, list);
    }
    if (!out.failed()) addWordsAloneBefore(nullptr);
    closeShard();
    return shards;
}

void appendJsonArrayOfStrings(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        text::appendJsonString(out, items[i]);
    }
    out += ']';
}

std::string manifestText(const PageOrder& order, const PagePass& pass, const Shards& shards) {
    const Languages& langs = pass.languages;
    std::string m;
    m += "{\"format\":" + std::to_string(kBundleFormat) + ",\"pages\":" + std::to_string(order.pageCount());
    m += ",\"words\":" + std::to_string(shards.words);
    m += ",\"groupPages\":" + std::to_string(kGroupPages);
    m += ",\"languages\":{";
    for (std::size_t i = 0; i < langs.names.size(); ++i) {
        if (i > 0) m += ',';
        text::appendJsonString(m, langs.names[i]);
        m += ':' + std::to_string(langs.counts[i]);
    }
    m += '}';
    if (langs.names.size() > 1) {
        m += ",\"languageRuns\":[";
        for (std::size_t i = 0; i < langs.runs.size(); ++i) {
            if (i > 0) m += ',';
            text::appendJsonString(m, langs.names[langs.runs[i].first]);
            m += ',' + std::to_string(langs.runs[i].second);
        }
        m += ']';
    }
    m += ",\"shardFirst\":";
    appendJsonArrayOfStrings(m, shards.keys);
    m += ",\"shards\":";
    appendJsonArrayOfStrings(m, shards.names);
    m += ",\"groups\":";
    appendJsonArrayOfStrings(m, pass.groupNames);
    m += "}\n";
    return m;
}

int buildBundle(const BundleTarget& target, const WordIndex& index, const std::vector<WordId>& sortedWords,
                PageStore& store, const BundleSettings& settings, std::string& lines) {
    BundleWriter out(target, folderDigitsFor(index.linkCount()));
    LoadedPage loaded;
    const PageOrder order = orderPages(index, store, settings, loaded, out);
    PostingLists postings = makePostingLists(index, order);
    const PagePass pass = passOverPages(index, order, store, settings.stopList,
                                        TitleRule{order.siteSuffix, settings.prefix}, loaded, postings, out);
    // Before the sync that makes the bundle durable.
    store.dropSpool();
    loaded = LoadedPage();
    const Shards shards = writeShards(index, sortedWords, order, postings, out);
    postings = PostingLists();
    return out.finish(manifestText(order, pass, shards), order.pageCount(), order.leftOut, lines);
}

}  // namespace

int writeBundle(const BundleTarget& target, const WordIndex& index, const std::vector<WordId>& sortedWords,
                BundlePages& pages, const BundleSettings& settings, std::string& lines) {
    try {
        return buildBundle(target, index, sortedWords, pages.store(), settings, lines);
    } catch (const std::bad_alloc&) {
        lines = console::joinLine({"❌ Fehler beim Schreiben von",
                                   console::printable(std::string(target.path) + std::string(kBundleFolder) + "/")});
        return 3;
    }
}

}  // namespace sitedex
