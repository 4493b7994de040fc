// writeBundle: the bundle built from the index and the page store in a
// few passes, each a named step, and written file by file.
#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <memory>
#include <new>
#include <unordered_map>
#include <utility>

#include "bundle/analysis.h"
#include "bundle/bundle.h"
#include "bundle/encoding_internal.h"
#include "bundle/files_internal.h"
#include "bundle/page_text_internal.h"
#include "bundle/postings_internal.h"
#include "bundle/segments_internal.h"
#include "bundle/store_internal.h"
#include "index/page_selection.h"
#include "text/console.h"
#include "text/text.h"

namespace sitedex {
namespace {

// The pages a pass of the bundle works on, in the order of their ids: all
// the pages held in walk order (entry p is the p-th), or, for a delta, the
// pages it holds (entry p has id ids[p]).
struct PageOrder {
    std::vector<LinkId> links;                // by entry
    std::vector<std::uint32_t> pageOfLink;    // by link id: its entry; kNotInBundle: none
    std::vector<const StoredPage*> records;   // by entry; null: the page left none
    std::vector<std::uint32_t> lengths;       // by page id: words in its blocks
    std::vector<std::uint32_t> heldPages;     // by word id: its pages among the entries
    std::vector<std::string> langTags;        // the pages' languages, as their lang attributes give them
    std::vector<std::uint32_t> pageLang;      // by entry: its language's place in langTags
    std::vector<std::uint64_t> fingerprints;  // by entry (PageMeta)
    std::vector<std::uint32_t> ids;           // by entry: its page id; empty: the entry's place
    std::size_t leftOut = 0;                  // links whose page is left out
    double averageLength = 1.0;
    double scoringPages = 0;  // the pages held, which BM25 weighs rarity against
    std::string siteSuffix;   // SiteSuffix's result over the pages held
    std::size_t pageCount() const { return links.size(); }
    std::uint32_t idOf(std::size_t entry) const { return ids.empty() ? static_cast<std::uint32_t>(entry) : ids[entry]; }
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
    PageOrder order;
    // Each candidate's language, as a place in order.langTags: its words
    // are the bundle's words by that language's rules.
    std::vector<std::uint32_t> langOf(linkCount);
    std::vector<std::uint64_t> fingerprintOf(linkCount, 1);  // 1: a link without a record
    const auto langPlace = [&](std::string_view tag) {
        const auto at = static_cast<std::uint32_t>(std::find(order.langTags.begin(), order.langTags.end(), tag) -
                                                   order.langTags.begin());
        if (at == order.langTags.size()) order.langTags.emplace_back(tag);
        return at;
    };
    const SiteAddress site{settings.baseURL, settings.prefix};
    for (std::size_t i = 0; i < linkCount && !out.failed(); ++i) {
        const StoredPage* r = candidates[i].record;
        if (r == nullptr || r->leftOut != LeftOut::None) continue;
        if (int err = 0; !store.load(*r, kMeta, loaded, err)) {
            out.fail({"read", err});
            break;
        }
        suffixOfAll.see(loaded.meta.docTitle);
        langOf[i] = langPlace(loaded.meta.lang);
        fingerprintOf[i] = loaded.meta.fingerprint;
        if (loaded.meta.canonical.empty()) continue;
        const std::string_view link = index.linkText(candidates[i].link);
        if (auto named = canonicalLink(loaded.meta.canonical, link, site); named && *named != linkKey(link))
            canonicalOf[i] = std::move(*named);
    }
    // A page without a record has no language tag; the term table needs
    // one language even for a site without pages (or a failed first read).
    for (std::size_t i = 0; i < linkCount; ++i)
        if (candidates[i].record == nullptr) langOf[i] = langPlace("");
    if (order.langTags.empty()) order.langTags.emplace_back();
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
        order.pageLang.push_back(langOf[i]);
        order.fingerprints.push_back(fingerprintOf[i]);
        total += order.lengths.back();
    }
    const std::size_t pageCount = order.pageCount();
    order.leftOut = linkCount - pageCount;
    if (pageCount > 0 && total > 0) order.averageLength = total / static_cast<double>(pageCount);
    order.scoringPages = static_cast<double>(pageCount);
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

// Every term's postings, in one block of room sized for what they come
// to when its words' pages are spread evenly over the site, so that few
// lists grow, and none by doubling from nothing: on a large site these
// lists are most of the memory. Each posting holds its page's counts and
// places (PostingFields) as the shard stores them.
struct PostingLists {
    std::unique_ptr<char[]> room;
    std::vector<WordPostings> terms;  // by term id
    // Pages of a term that its counts may have missed (a link that two
    // pages give holds the words of both, the record those of one): the
    // index's lists are the truth, the counts fill in. Sorted.
    std::vector<std::pair<analysis::TermId, std::uint32_t>> missed;
    // Title words: a page is found by the words of its title wherever the
    // theme puts the title, inside the content blocks or not. A title
    // word's terms that the page's blocks lack get a posting of their own
    // (a count of one, titled); a word that no page's blocks hold gives
    // terms of the bundle alone, kept as the shards hold them (shardTerm)
    // with their pages.
    // Each with its first place in the page's title, by page.
    std::map<std::string, std::vector<std::pair<std::uint32_t, std::uint8_t>>, std::less<>> titleTermsAlone;
    // What the shard entries store of each page beside a term's counts
    // (PageLengths), by page id.
    std::vector<std::uint8_t> textBucket, titleWords;
};

PostingLists makePostingLists(const WordIndex& index, const PageOrder& order, const analysis::TermTable& terms) {
    const std::size_t pageCount = order.pageCount();
    const auto roomFor = [&](WordId w) {
        const std::size_t n = order.heldPages[w];
        const std::size_t gap = pageCount / std::max<std::size_t>(n, 1);
        return n * (gap < 128 ? 3 : gap < 16384 ? 4 : 5);
    };
    // A word's room goes to its surface form and its stem in the first
    // language, and to its stems in the others that differ from that one.
    std::vector<std::size_t> termRoom(terms.size());
    for (WordId w = 0; w < index.wordCount(); ++w) {
        for (std::size_t l = 0; l < order.langTags.size(); ++l) {
            const analysis::WordTerms t = terms.termsOf(w, l);
            if (t.surface == analysis::kNoTerm) continue;
            if (l == 0) termRoom[t.surface] += roomFor(w);
            if (l == 0 || t.stem != terms.termsOf(w, 0).stem) termRoom[t.stem] += roomFor(w);
        }
    }
    std::size_t roomOfAll = 0;
    for (const std::size_t room : termRoom) roomOfAll += room;
    PostingLists lists;
    lists.room = std::make_unique_for_overwrite<char[]>(roomOfAll);
    lists.terms.resize(terms.size());
    // By page id: every id is below the lengths' count.
    lists.textBucket.resize(order.lengths.size());
    lists.titleWords.resize(order.lengths.size());
    for (std::size_t t = 0, at = 0; t < terms.size(); ++t) {
        if (termRoom[t] > UINT32_MAX) throw std::bad_alloc();
        lists.terms[t].place(lists.room.get() + at, static_cast<std::uint32_t>(termRoom[t]));
        at += termRoom[t];
    }
    return lists;
}

// A term as the shards hold it: a surface form cut to its first
// kPrefixWordBytes (prefixWord), a stem key's stem cut so and its
// kStemMark kept, so that a cut stem is still no surface form.
std::string_view shardTerm(std::string_view term, std::string& scratch) {
    if (term.size() <= kPrefixWordBytes) return term;
    if (term.back() != analysis::kStemMark) return prefixWord(term);
    scratch = prefixWord(term.substr(0, term.size() - 1));
    scratch += analysis::kStemMark;
    return scratch;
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
    std::string recordTable;  // the name of the record table's file, where one is written
    double averageTitleWords = 0;
};

// The one pass that reads each page's record whole: its terms' postings
// (counts and title marks) and its record in its page group, each group
// written as soon as it is full; with `withRecordTable`, the groups'
// record table too (the base's: a delta's records are located by their
// groups' offsets).
PagePass passOverPages(const WordIndex& index, const PageOrder& order, const PageStore& store, const StopList& stopList,
                       const TitleRule& titles, const analysis::TermTable& terms, LoadedPage& loaded,
                       PostingLists& postings, BundleWriter& out, bool withRecordTable) {
    const std::size_t pageCount = order.pageCount();
    PagePass pass;
    GroupBuilder group;
    std::vector<WordId> titleWords;
    std::vector<std::string_view> alone;
    // Per term: 1 + the last page whose title holds it, and the term's
    // first place in that title.
    std::vector<std::uint32_t> titleOf(terms.size());
    std::vector<std::uint8_t> titlePlaceOf(terms.size());
    std::vector<std::uint32_t> titlePlaces;
    std::uint32_t titleLength = 0;
    std::uint64_t titleWordsOfAll = 0;
    FirstPlaces firstPlaces;
    PageState placeScratch;
    std::vector<WordCount> headingCounts;
    const auto capped = [](std::uint32_t place) {
        return static_cast<std::uint8_t>(std::min<std::uint32_t>(place, kMaxTitlePlace));
    };
    // How many pages' counts hold each word: fewer than it has pages held
    // where two pages give one link.
    std::vector<std::uint32_t> countedPages(index.wordCount());
    // Per language, made when a title word of the bundle alone needs it.
    std::vector<std::unique_ptr<analysis::Analyzer>> analyzers(order.langTags.size());
    analysis::Analyzer::Terms aloneTerms;
    std::string cut;
    PageState scratch;
    std::string recordTable;
    for (std::uint32_t p = 0; p < pageCount && !out.failed(); ++p) {
        if (p % kGroupPages == 0) group.start(std::min(kGroupPages, pageCount - p));
        const StoredPage* r = order.records[p];
        if (int err = 0; r != nullptr && !store.load(*r, kCounts | kMeta | kBlocks | kHeadings, loaded, err)) {
            out.fail({"read", err});
            break;
        }
        const std::size_t lang = order.pageLang[p];
        const std::uint32_t id = order.idOf(p);
        const PageMeta* meta = r != nullptr ? &loaded.meta : nullptr;
        const std::string_view link = index.linkText(order.links[p]);
        const std::string title = pageTitle(meta, link, titles);
        titleWordIds(title, stopList, index, scratch, titleWords, &alone, &titlePlaces, &titleLength);
        postings.titleWords[id] = capped(titleLength);
        postings.textBucket[id] = static_cast<std::uint8_t>(lengthBucket(order.lengths[id]));
        titleWordsOfAll += titleLength;
        // Words in the order of their first places: a term's first place
        // is that of the first of its forms.
        for (std::size_t i = 0; i < titleWords.size(); ++i) {
            const analysis::WordTerms t = terms.termsOf(titleWords[i], lang);
            if (t.surface == analysis::kNoTerm) continue;
            for (const analysis::TermId term : {t.surface, t.stem}) {
                if (titleOf[term] == p + 1) continue;
                titleOf[term] = p + 1;
                titlePlaceOf[term] = capped(titlePlaces[i]);
            }
        }
        if (!alone.empty() && analyzers[lang] == nullptr)
            analyzers[lang] = std::make_unique<analysis::Analyzer>(order.langTags[lang]);
        for (std::size_t j = 0; j < alone.size(); ++j) {
            if (!analyzers[lang]->analyse(alone[j], &stopList.stopWords, aloneTerms)) continue;
            const std::uint8_t place = capped(titlePlaces[titleWords.size() + j]);
            for (const std::string* term : {&aloneTerms.surface, &aloneTerms.stemKey}) {
                const std::string_view kept = shardTerm(*term, cut);
                auto it = postings.titleTermsAlone.find(kept);
                if (it == postings.titleTermsAlone.end()) it = postings.titleTermsAlone.emplace(kept, 0).first;
                if (it->second.empty() || it->second.back().first != id) it->second.emplace_back(id, place);
            }
        }
        // The title's fields of a term: its first place there, where it is
        // the page's title's.
        const auto titled = [&](analysis::TermId term, PostingFields fields) {
            if (titleOf[term] == p + 1) fields.titlePlace = titlePlaceOf[term];
            return fields;
        };
        if (r != nullptr) {
            headingWordCounts(loaded, stopList, index, placeScratch, headingCounts);  // sorted by word
            firstPlaces.read(loaded.blocks, stopList, index, placeScratch, kFarPlace);
            for (const WordCount& c : loaded.counts) {
                if (c.word >= countedPages.size()) continue;
                ++countedPages[c.word];
                const analysis::WordTerms t = terms.termsOf(c.word, lang);
                if (t.surface == analysis::kNoTerm) continue;
                const auto inHeadings = std::lower_bound(headingCounts.begin(), headingCounts.end(), c.word,
                                                         [](const WordCount& h, WordId w) { return h.word < w; });
                const std::uint32_t heading =
                    inHeadings != headingCounts.end() && inHeadings->word == c.word ? inHeadings->count : 0;
                PostingFields fields = textFields(c.count - std::min(c.count, heading));
                fields.heading = static_cast<std::uint8_t>(std::min<std::uint32_t>(heading, kMaxHeadingCount));
                const std::uint32_t first = firstPlaces.of(c.word);
                if (first != UINT32_MAX) fields.position = static_cast<std::uint8_t>(positionBucket(first));
                postings.terms[t.surface].addFields(id, titled(t.surface, fields));
                postings.terms[t.stem].addFields(id, titled(t.stem, fields));
            }
        }
        // A title word the blocks lack: a posting of the title alone.
        for (const WordId w : titleWords) {
            const analysis::WordTerms t = terms.termsOf(w, lang);
            if (t.surface == analysis::kNoTerm) continue;
            for (const analysis::TermId term : {t.surface, t.stem})
                if (!postings.terms[term].hasPage(id)) postings.terms[term].addFields(id, titled(term, {}));
        }
        const std::string_view langTag = meta != nullptr ? std::string_view(meta->lang) : std::string_view();
        static constexpr char kNoBlocks[] = {0};
        const GroupRecord record{
            link,
            title,
            meta != nullptr ? std::string_view(meta->date) : std::string_view(),
            langTag,
            r != nullptr ? loaded.blocks : std::string_view(kNoBlocks, 1),
            r != nullptr ? std::span<const PageHeading>(loaded.headings) : std::span<const PageHeading>()};
        if (!group.add(record)) {
            out.fail({"write", EFBIG});
            break;
        }
        if ((p + 1) % kGroupPages == 0 || p + 1 == pageCount) {
            const std::string_view done = group.finish();
            appendRecordSpans(recordTable, done);
            pass.groupNames.push_back(out.put(done, "p"));
        }
    }
    if (withRecordTable && !out.failed()) pass.recordTable = out.put(recordTable, "r");
    // The pages of held words that the counts missed, by term.
    for (WordId w = 0; w < countedPages.size(); ++w) {
        if (countedPages[w] == order.heldPages[w]) continue;
        for (const LinkId l : index.wordLinks(w)) {
            const std::uint32_t p = order.pageOfLink[l];
            if (p == kNotInBundle) continue;
            if (const analysis::WordTerms t = terms.termsOf(w, order.pageLang[p]); t.surface != analysis::kNoTerm) {
                postings.missed.emplace_back(t.surface, order.idOf(p));
                postings.missed.emplace_back(t.stem, order.idOf(p));
            }
        }
    }
    std::sort(postings.missed.begin(), postings.missed.end());
    postings.missed.erase(std::unique(postings.missed.begin(), postings.missed.end()), postings.missed.end());
    if (pageCount > 0) pass.averageTitleWords = static_cast<double>(titleWordsOfAll) / static_cast<double>(pageCount);
    return pass;
}

// The terms as the shards hold them (shardTerm), in byte order: terms that
// the cut makes equal stand together. The table's order serves as it is
// unless a term was cut; only then is an order of the bundle's own made.
class ShardTermOrder {
public:
    explicit ShardTermOrder(const analysis::TermTable& terms) : terms_(terms), ids_(terms.sorted()) {
        std::string scratch;
        for (const analysis::TermId t : ids_) {
            const std::string_view text = terms.text(t);
            if (text.size() > kPrefixWordBytes) cut_.emplace(t, std::string(shardTerm(text, scratch)));
        }
        if (cut_.empty()) return;
        // std::string_view compares bytes as unsigned, the table's order.
        std::stable_sort(ids_.begin(), ids_.end(),
                         [&](analysis::TermId a, analysis::TermId b) { return term(a) < term(b); });
    }
    std::size_t size() const { return ids_.size(); }
    analysis::TermId id(std::size_t i) const { return ids_[i]; }
    std::string_view termAt(std::size_t i) const { return term(id(i)); }

private:
    std::string_view term(analysis::TermId t) const {
        if (!cut_.empty())
            if (const auto it = cut_.find(t); it != cut_.end()) return it->second;
        return terms_.text(t);
    }

    const analysis::TermTable& terms_;
    std::vector<analysis::TermId> ids_;
    std::unordered_map<analysis::TermId, std::string> cut_;  // the terms longer than kPrefixWordBytes, as kept
};

// What the shards leave for the manifest.
struct Shards {
    std::vector<std::string> keys;  // shardFirst
    std::vector<std::string> names;
    std::size_t words = 0;  // the terms they hold
};

// Term shards: cut at a term boundary near kShardTarget bytes (where a
// term's key is short, see below), or before a term that would take it
// past one and a half times that, so that a query for a common word's
// neighbours does not load its postings too. A shard is named in the
// manifest by the shortest prefix of its first term that sorts after the
// previous shard's last term: every term of the shard sorts at or after it
// and before the next shard's key. Each term's postings are dropped once
// written; a term whose every page is left out (or a word's stem in a
// language none of its pages is in) is none of the bundle's.
Shards writeShards(const analysis::TermTable& terms, PostingLists& postings, BundleWriter& out) {
    const PageLengths lengths{postings.textBucket, postings.titleWords};
    Shards shards;
    std::string shard;
    std::string lastWord;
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
        appendShardEntry(entry, word, list.postingBytes(), lengths, entryScratch);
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
    std::vector<std::uint32_t> missedPages;
    const auto listOf = [&](analysis::TermId t) {
        WordPostings list = std::move(postings.terms[t]);
        missedPages.clear();
        const auto from =
            std::lower_bound(postings.missed.begin(), postings.missed.end(), std::pair{t, std::uint32_t{0}});
        for (auto m = from; m != postings.missed.end() && m->first == t; ++m) missedPages.push_back(m->second);
        if (!missedPages.empty()) list = completePostings(list, missedPages);
        return list;
    };
    // The title terms that only the bundle has, merged in byte order.
    auto alone = postings.titleTermsAlone.begin();
    const auto aloneList = [&] {
        WordPostings list;
        for (const auto& [p, place] : alone->second) {
            PostingFields fields;
            fields.titlePlace = place;
            list.add(p, fields);
        }
        return list;
    };
    const auto addWordsAloneBefore = [&](const std::string_view* word) {
        for (; alone != postings.titleTermsAlone.end() && (word == nullptr || std::string_view(alone->first) < *word);
             ++alone)
            addWord(alone->first, aloneList());
    };
    const ShardTermOrder words(terms);
    for (std::size_t i = 0; i < words.size() && !out.failed();) {
        const std::string_view word = words.termAt(i);
        addWordsAloneBefore(&word);
        WordPostings list = listOf(words.id(i));
        // Terms cut to their first kPrefixWordBytes can be equal to the
        // next; a title word's term that the bundle alone has can be equal
        // to a term of the index's words (a stem, a trimmed form).
        for (++i; i < words.size() && words.termAt(i) == word; ++i) list = mergePostings(list, listOf(words.id(i)));
        if (alone != postings.titleTermsAlone.end() && alone->first == word) {
            list = mergePostings(list, aloneList());
            ++alone;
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

// A non-negative number with two decimals, as JSON reads it.
std::string decimal(double v) {
    const auto hundredths = static_cast<std::uint64_t>(std::llround(std::max(v, 0.0) * 100.0));
    std::string out = std::to_string(hundredths / 100) + '.';
    const std::uint64_t rest = hundredths % 100;
    out += static_cast<char>('0' + rest / 10);
    out += static_cast<char>('0' + rest % 10);
    return out;
}

// The delta's pages: those of `all` that the plan puts there, in the
// order of their ids, weighed against the whole site.
PageOrder deltaOrder(const WordIndex& index, const PageOrder& all, const SegmentPlan& plan) {
    std::vector<std::size_t> entries;
    for (std::size_t e = 0; e < all.pageCount(); ++e)
        if (plan.inDelta[e]) entries.push_back(e);
    std::sort(entries.begin(), entries.end(),
              [&](std::size_t a, std::size_t b) { return plan.idOf[a] < plan.idOf[b]; });
    PageOrder delta;
    delta.pageOfLink.assign(all.pageOfLink.size(), kNotInBundle);
    delta.lengths.assign(plan.idCount, 0);
    for (const std::size_t e : entries) {
        delta.pageOfLink[all.links[e]] = static_cast<std::uint32_t>(delta.links.size());
        delta.links.push_back(all.links[e]);
        delta.records.push_back(all.records[e]);
        delta.pageLang.push_back(all.pageLang[e]);
        delta.fingerprints.push_back(all.fingerprints[e]);
        delta.ids.push_back(plan.idOf[e]);
        delta.lengths[plan.idOf[e]] = all.lengths[e];
    }
    delta.langTags = all.langTags;
    delta.leftOut = all.leftOut;
    delta.averageLength = all.averageLength;
    delta.scoringPages = all.scoringPages;
    delta.siteSuffix = all.siteSuffix;
    delta.heldPages.assign(index.wordCount(), 0);
    for (WordId w = 0; w < index.wordCount(); ++w)
        for (const LinkId l : index.wordLinks(w)) delta.heldPages[w] += delta.pageOfLink[l] != kNotInBundle ? 1 : 0;
    return delta;
}

// The pages' languages by id: a free id continues the run before it (the
// first live page's language at the start), so that it costs no run.
Languages languagesById(const PageOrder& all, const SegmentPlan& plan) {
    std::vector<std::uint32_t> langOfId(plan.idCount, kNotAnId);
    for (std::size_t e = 0; e < all.pageCount(); ++e) langOfId[plan.idOf[e]] = all.pageLang[e];
    Languages langs;
    std::uint32_t runLang = kNotAnId;
    for (const std::uint32_t l : langOfId) {
        if (l != kNotAnId) {
            runLang = l;
            break;
        }
    }
    for (const std::uint32_t l : langOfId) {
        if (l != kNotAnId) {
            langs.add(all.langTags[l]);
            runLang = l;
        } else if (!langs.runs.empty()) {
            ++langs.runs.back().second;
        } else if (runLang != kNotAnId) {
            langs.add(all.langTags[runLang]);
            --langs.counts.back();
        }
    }
    return langs;
}

// What the manifest names and counts.
struct Layout {
    std::size_t pages = 0;  // live
    std::uint32_t ids = 0;  // every id is below it
    std::size_t words = 0;  // the base's terms
    SegmentFiles base;
    std::vector<std::uint32_t> removed;
    std::vector<std::uint32_t> deltaIds;
    std::size_t deltaWords = 0;
    SegmentFiles delta;
    Languages languages;
    std::string state;
    // The site-wide statistics the page scores the shards' raw counts with.
    double averageTextWords = 0;
    double averageTitleWords = 0;
};

void appendJsonArrayOfIds(std::string& out, const std::vector<std::uint32_t>& ids) {
    out += '[';
    for (std::size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out += ',';
        out += std::to_string(ids[i]);
    }
    out += ']';
}

void appendSegment(std::string& m, const SegmentFiles& files) {
    m += "\"shardFirst\":";
    appendJsonArrayOfStrings(m, files.shardFirst);
    m += ",\"shards\":";
    appendJsonArrayOfStrings(m, files.shards);
    m += ",\"groups\":";
    appendJsonArrayOfStrings(m, files.groups);
}

std::string manifestText(const Layout& layout) {
    const Languages& langs = layout.languages;
    std::string m;
    m += "{\"format\":" + std::to_string(kBundleFormat) + ",\"pages\":" + std::to_string(layout.pages);
    m += ",\"ids\":" + std::to_string(layout.ids);
    m += ",\"words\":" + std::to_string(layout.words);
    m += ",\"groupPages\":" + std::to_string(kGroupPages);
    // The site-wide statistics the page scores the shards' raw counts with.
    m += ",\"averageTextWords\":" + decimal(layout.averageTextWords);
    m += ",\"averageTitleWords\":" + decimal(layout.averageTitleWords);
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
    m += ',';
    appendSegment(m, layout.base);
    if (!layout.removed.empty()) {
        m += ",\"removed\":";
        appendJsonArrayOfIds(m, layout.removed);
    }
    if (!layout.deltaIds.empty()) {
        m += ",\"delta\":{\"pages\":";
        appendJsonArrayOfIds(m, layout.deltaIds);
        m += ",\"words\":" + std::to_string(layout.deltaWords) + ',';
        appendSegment(m, layout.delta);
        m += '}';
    }
    m += ",\"records\":";
    appendJsonArrayOfStrings(m, {layout.base.recordTable});
    m += ",\"state\":";
    text::appendJsonString(m, layout.state);
    m += "}\n";
    return m;
}

// The state the next run compares its pages with: each id's page key.
std::string stateFile(const WordIndex& index, const PageOrder& all, const SegmentPlan& plan, std::uint64_t settings) {
    BundleState state;
    state.settings = settings;
    state.ids.assign(plan.idCount, PageKey{});
    for (std::size_t e = 0; e < all.pageCount(); ++e)
        state.ids[plan.idOf[e]] = PageKey{keyHash(index.linkText(all.links[e])), all.fingerprints[e]};
    return encodeState(state);
}

int buildBundle(const BundleTarget& target, const WordIndex& index, PageStore& store, const BundleSettings& settings,
                std::string& lines) {
    BundleWriter out(target, folderDigitsFor(index.linkCount()));
    LoadedPage loaded;
    const PageOrder order = orderPages(index, store, settings, loaded, out);
    // Which pages keep their ids and their place in the previous bundle's
    // base, and which go into the delta.
    const std::uint64_t settingsHash = settingsFingerprint(settings.stopList, order.siteSuffix, settings.prefix);
    std::vector<PageKey> keys(order.pageCount());
    for (std::size_t e = 0; e < order.pageCount(); ++e)
        keys[e] = PageKey{keyHash(index.linkText(order.links[e])), order.fingerprints[e]};
    PreviousBundle previous =
        readPreviousBundle(out.folder(), folderDigitsFor(index.linkCount()), maxPreviousIds(order.pageCount()));
    const SegmentPlan plan = planSegments(previous, keys, settingsHash);
    keys = {};
    Layout layout;
    layout.pages = order.pageCount();
    layout.ids = plan.idCount;
    layout.languages = languagesById(order, plan);
    const analysis::TermTable terms(index, settings.stopList.stopWords, order.langTags);
    const PageOrder delta = plan.canonical ? PageOrder() : deltaOrder(index, order, plan);
    // The pages whose records and postings this run writes: all of them,
    // or the delta's.
    const PageOrder& written = plan.canonical ? order : delta;
    PostingLists postings = makePostingLists(index, written, terms);
    const PagePass pass =
        passOverPages(index, written, store, settings.stopList, TitleRule{order.siteSuffix, settings.prefix}, terms,
                      loaded, postings, out, plan.canonical);
    // Before the sync that makes the bundle durable.
    store.dropSpool();
    loaded = LoadedPage();
    Shards shards = writeShards(terms, postings, out);
    postings = PostingLists();
    layout.averageTextWords = order.averageLength;
    // A delta's pages are a few of the site's: the base's title average
    // stands for the site's until the next canonical layout.
    layout.averageTitleWords = plan.canonical ? pass.averageTitleWords : previous.averageTitleWords;
    if (plan.canonical) {
        layout.words = shards.words;
        layout.base = SegmentFiles{std::move(shards.keys), std::move(shards.names), pass.groupNames, pass.recordTable};
    } else {
        out.keep(previous.base.shards, previous.baseBytes);
        out.keep(previous.base.groups, 0);
        out.keep({previous.base.recordTable}, 0);
        layout.words = previous.baseWords;
        layout.base = std::move(previous.base);
        layout.removed = plan.removed;
        layout.deltaIds = plan.deltaIds;
        layout.deltaWords = shards.words;
        layout.delta = SegmentFiles{std::move(shards.keys), std::move(shards.names), pass.groupNames, {}};
    }
    layout.state = out.put(stateFile(index, order, plan, settingsHash), "s");
    return out.finish(manifestText(layout), order.pageCount(), order.leftOut, lines);
}

}  // namespace

int writeBundle(const BundleTarget& target, const WordIndex& index, const std::vector<WordId>& /*sortedWords*/,
                BundlePages& pages, const BundleSettings& settings, std::string& lines) {
    try {
        return buildBundle(target, index, pages.store(), settings, lines);
    } catch (const std::bad_alloc&) {
        lines = console::joinLine({"❌ Fehler beim Schreiben von",
                                   console::printable(std::string(target.path) + std::string(kBundleFolder) + "/")});
        return 3;
    }
}

}  // namespace sitedex
