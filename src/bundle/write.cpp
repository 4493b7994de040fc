// writeBundle: the bundle built from the index and the page store in a
// few passes, each a named step, and written file by file.
#include <algorithm>
#include <limits>
#include <memory>
#include <new>
#include <utility>

#include "bundle/bundle.h"
#include "bundle/encoding_internal.h"
#include "bundle/files_internal.h"
#include "bundle/page_text_internal.h"
#include "bundle/postings_internal.h"
#include "bundle/store_internal.h"
#include "text/console.h"
#include "text/text.h"

namespace sitedex {
namespace {

// The bundle's pages: page id p is the p-th in walk order.
struct PageOrder {
    std::vector<LinkId> links;               // by page id
    std::vector<std::uint32_t> pageOfLink;   // by link id
    std::vector<const StoredPage*> records;  // by page id; null: the page left none
    std::vector<std::uint32_t> lengths;      // by page id: words in its blocks
    double averageLength = 1.0;
};

// Pages in walk order; a link that no record stands for (its pages left
// none) comes last, in link order.
PageOrder orderPages(const WordIndex& index, const PageStore& store) {
    const std::size_t linkCount = index.linkCount();
    PageOrder order;
    std::vector<const StoredPage*> recordOfLink(linkCount);
    order.links.resize(linkCount);
    for (LinkId l = 0; l < linkCount; ++l) {
        order.links[l] = l;
        recordOfLink[l] = store.find(index.linkText(l));
    }
    const auto ordinalOf = [&](LinkId l) {
        return recordOfLink[l] != nullptr ? recordOfLink[l]->ordinal : std::numeric_limits<std::uint64_t>::max();
    };
    std::sort(order.links.begin(), order.links.end(), [&](LinkId a, LinkId b) {
        const auto oa = ordinalOf(a), ob = ordinalOf(b);
        return oa != ob ? oa < ob : index.linkText(a) < index.linkText(b);
    });
    order.pageOfLink.resize(linkCount);
    order.records.resize(linkCount);
    order.lengths.resize(linkCount);
    double total = 0;
    for (std::uint32_t p = 0; p < linkCount; ++p) {
        order.pageOfLink[order.links[p]] = p;
        const StoredPage* r = recordOfLink[order.links[p]];
        order.records[p] = r;
        order.lengths[p] = r != nullptr ? r->length : 0;
        total += order.lengths[p];
    }
    if (linkCount > 0 && total > 0) order.averageLength = total / static_cast<double>(linkCount);
    return order;
}

// The site name that every titled page's <title> ends with: the one read
// of the store that looks at nothing but the titles.
std::string siteSuffixOf(const PageOrder& order, const PageStore& store, LoadedPage& loaded, BundleWriter& out) {
    SiteSuffix suffix;
    for (const StoredPage* r : order.records) {
        if (r == nullptr || out.failed()) continue;
        if (int err = 0; !store.load(*r, kMeta, loaded, err)) {
            out.fail({"read", err});
        } else {
            suffix.see(loaded.meta.docTitle);
        }
    }
    return suffix.result();
}

// Every word's postings, in one block of room sized for what they come to
// when its pages are spread evenly over the site, so that few lists grow,
// and none by doubling from nothing: on a large site these lists are most
// of the memory.
struct PostingLists {
    std::unique_ptr<char[]> room;
    std::vector<WordPostings> words;  // by word id
};

PostingLists makePostingLists(const WordIndex& index) {
    const std::size_t linkCount = index.linkCount();
    const auto roomFor = [&](WordId w) {
        const std::size_t n = index.wordLinks(w).size();
        const std::size_t gap = linkCount / std::max<std::size_t>(n, 1);
        return n * (gap < 128 ? 2 : gap < 16384 ? 3 : 4);
    };
    std::size_t roomOfAll = 0;
    for (WordId w = 0; w < index.wordCount(); ++w) roomOfAll += roomFor(w);
    PostingLists lists;
    lists.room = std::make_unique_for_overwrite<char[]>(roomOfAll);
    lists.words.resize(index.wordCount());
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
    const std::size_t linkCount = index.linkCount();
    const Scoring scoring{order.averageLength, static_cast<double>(linkCount)};
    std::vector<double> idf(index.wordCount());
    for (WordId w = 0; w < index.wordCount(); ++w) idf[w] = scoring.idf(index.wordLinks(w).size());

    PagePass pass;
    GroupBuilder group;
    std::vector<WordId> titleWords;
    PageState scratch;
    for (std::uint32_t p = 0; p < linkCount && !out.failed(); ++p) {
        if (p % kGroupPages == 0) group.start(std::min(kGroupPages, linkCount - p));
        const StoredPage* r = order.records[p];
        if (int err = 0; r != nullptr && !store.load(*r, kCounts | kMeta | kBlocks, loaded, err)) {
            out.fail({"read", err});
            break;
        }
        const PageMeta* meta = r != nullptr ? &loaded.meta : nullptr;
        const std::string_view link = index.linkText(order.links[p]);
        const std::string title = pageTitle(meta, link, titles);
        if (r != nullptr) {
            titleWordIds(title, stopList, index, scratch, titleWords);
            const double norm = scoring.norm(r->length);
            for (const WordCount& c : loaded.counts) {
                const WordId w = c.word;
                if (w >= postings.words.size()) continue;
                const bool inTitle = std::find(titleWords.begin(), titleWords.end(), w) != titleWords.end();
                postings.words[w].add(p, Scoring::flags(idf[w], c.count, norm, inTitle));
            }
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
        if ((p + 1) % kGroupPages == 0 || p + 1 == linkCount) pass.groupNames.push_back(out.put(group.finish(), "p"));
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
};

// Word shards: cut at a word boundary once a shard holds kShardTarget
// bytes, or before a word that would take it past one and a half times
// that, so that a query for a common word's neighbours does not load its
// postings too. A shard is named in the manifest by the shortest prefix of
// its first word that sorts after the previous shard's last word: every
// word of the shard sorts at or after it and before the next shard's key.
// Each word's postings are dropped once written.
Shards writeShards(const WordIndex& index, const std::vector<WordId>& sortedWords, const PageOrder& order,
                   PostingLists& postings, BundleWriter& out) {
    const Scoring scoring{order.averageLength, static_cast<double>(index.linkCount())};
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
    const auto listOf = [&](WordId w) {
        WordPostings list = std::move(postings.words[w]);
        const LinkList links = index.wordLinks(w);
        // A link that two pages give holds the words of both, the record
        // those of one: the index's list is the truth, the counts fill in.
        if (list.count() != links.size())
            list = completePostings(list, links, order.pageOfLink, order.lengths, scoring, scoring.idf(links.size()));
        return list;
    };
    const ShardWordOrder words(index, sortedWords);
    for (std::size_t i = 0; i < words.size() && !out.failed();) {
        const std::string_view word = words.wordAt(i);
        WordPostings list = listOf(words.id(i));
        // Only words cut to their first kPrefixWordBytes (whole characters:
        // at least three fewer) can be equal to the next.
        ++i;
        if (word.size() + 3 >= kPrefixWordBytes) {
            for (; i < words.size() && words.wordAt(i) == word; ++i) list = mergePostings(list, listOf(words.id(i)));
        }
        entry.clear();
        appendShardEntry(entry, word, list.postingBytes(), entryScratch);
        list = WordPostings();
        if (shard.size() >= kShardTarget || shard.size() + entry.size() > kShardTarget + kShardTarget / 2) closeShard();
        if (shard.empty()) shards.keys.emplace_back(separatorKey(lastWord, word));
        shard += entry;
        lastWord = word;
    }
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

std::string manifestText(const WordIndex& index, const PagePass& pass, const Shards& shards) {
    const Languages& langs = pass.languages;
    std::string m;
    m += "{\"format\":" + std::to_string(kBundleFormat) + ",\"pages\":" + std::to_string(index.linkCount());
    m += ",\"words\":" + std::to_string(index.wordCount());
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
    const PageOrder order = orderPages(index, store);
    LoadedPage loaded;
    const std::string siteSuffix = siteSuffixOf(order, store, loaded, out);
    PostingLists postings = makePostingLists(index);
    const PagePass pass = passOverPages(index, order, store, settings.stopList, TitleRule{siteSuffix, settings.prefix},
                                        loaded, postings, out);
    // Before the sync that makes the bundle durable.
    store.dropSpool();
    loaded = LoadedPage();
    const Shards shards = writeShards(index, sortedWords, order, postings, out);
    postings = PostingLists();
    return out.finish(manifestText(index, pass, shards), lines);
}

}  // namespace

int writeBundle(const BundleTarget& target, const WordIndex& index, const std::vector<WordId>& sortedWords,
                BundlePages& pages, const BundleSettings& settings, std::string& lines) {
    try {
        return buildBundle(target, index, sortedWords, pages.store(), settings, lines);
    } catch (const std::bad_alloc&) {
        lines = console::joinLine(
            {"❌ Fehler beim Schreiben von", std::string(target.path) + std::string(kBundleFolder) + "/"});
        return 3;
    }
}

}  // namespace sitedex
