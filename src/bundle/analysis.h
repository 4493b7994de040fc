#pragma once
// Text analysis for the search bundle: what the bundle and the search page
// make of a word before it is looked up, so that a visitor's »Strasse«,
// »gärten« or „backslash“ meets the page's »Straße«, »Garten« and
// backslash. The page (web/sitedex-analysis.js) does the same, held to the
// fixture under tests/fixtures/analysis/ by both test suites.
//
// A word arrives as the word index made it (lower-cased, split at white
// space, trimmed of its ASCII punctuation, at least three bytes, no stop
// word). Analysis then
//  - trims every punctuation character at its edges (Unicode P*, controls
//    and format characters, and what the index trims), so quotation marks
//    of any language, brackets and dashes go;
//  - drops it unless it holds a letter or a digit (a dash, an ellipsis, a
//    currency sign or an emoji is no word), is still three bytes long and
//    is no stop word;
//  - gives its surface form (the trimmed word: what an exact match is) and
//    its stem key: the word with the diacritics of Latin letters folded and
//    stemmed by the Snowball algorithm of the page's language, marked by a
//    last kStemMark.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "index/index.h"

struct sb_stemmer;

namespace sitedex::analysis {

// A Snowball algorithm and the primary language subtag that names it.
struct Algorithm {
    std::string_view subtag;
    std::string_view name;
};

// Ends a stem key among the bundle's keys: '#' is punctuation, which no
// surface form ends with, so a stem never meets a word exactly, and it
// sorts just after the stem's own letters: mostly in the shard that holds
// the words it stems.
inline constexpr char kStemMark = '#';
// A surface form has at least this many UTF-8 bytes, as the index's words.
inline constexpr std::size_t kMinWordBytes = 3;

// The word without the punctuation at its edges (a view into it).
std::string_view trimPunctuation(std::string_view word);
// Whether the word holds a letter or a digit (Unicode L* or N*).
bool hasLetterOrDigit(std::string_view word);

// The Snowball algorithm for a language tag ("de", "de-AT", "en_US"), by its
// primary subtag; empty where Snowball has none.
std::string_view stemmerFor(std::string_view langTag);

// The rules of one language: its folding and its stemmer. Not for use by
// two threads at once (a stemmer keeps its state between words).
class Analyzer {
public:
    explicit Analyzer(std::string_view langTag);
    // By the algorithm's own name ("german"; empty: folding alone).
    static Analyzer ofAlgorithm(std::string_view algorithm);
    ~Analyzer();
    Analyzer(Analyzer&& other) noexcept;
    Analyzer& operator=(Analyzer&& other) noexcept;
    Analyzer(const Analyzer&) = delete;
    Analyzer& operator=(const Analyzer&) = delete;

    // The Snowball algorithm in use; empty for folding alone.
    std::string_view algorithm() const { return algorithm_; }

    // Diacritics of Latin letters removed (é→e, ä→a, ß→ss, ø→o, ...); in
    // German also ae, oe, ue typed for ä, ö, ü (ae/oe/ue after a consonant
    // or at the start: »mueller« folds to muller, »feuer« stays).
    void fold(std::string_view word, std::string& out) const;
    // The same by ICU alone, the plain twin of the table that fold() takes
    // for the Latin letters of U+00C0..U+024F.
    void foldPlain(std::string_view word, std::string& out) const;
    // The stem key's text (without kStemMark): stem and fold combined in
    // the order that suits the algorithm.
    void stem(std::string_view word, std::string& out);
    // The same by the UTF-8 stemmer alone, the plain twin of the 8-bit one
    // that stem() takes for ASCII words.
    void stemPlain(std::string_view word, std::string& out);

    struct Terms {
        std::string surface;  // the trimmed word
        std::string stemKey;  // the folded stem and kStemMark
    };
    // The terms of one word of the index; false when it is no word of the
    // bundle. `stopWords` may be null.
    bool analyse(std::string_view indexWord, const StopWordSet* stopWords, Terms& out);

private:
    explicit Analyzer(const Algorithm& algorithm);
    void stemWith(std::string_view word, std::string& out, bool ascii8Bit);

    struct StemmerFree {
        void operator()(sb_stemmer* stemmer) const;
    };
    std::string algorithm_;
    bool german_ = false;
    bool foldFirst_ = false;                           // stem the folded word, not fold the stem
    std::unique_ptr<sb_stemmer, StemmerFree> utf8_;    // null: folding alone
    std::unique_ptr<sb_stemmer, StemmerFree> latin1_;  // null where the algorithm has no 8-bit form
    std::string scratch_;
};

// The bundle's terms (surface forms and stem keys) of the words of a run's
// index, in the languages of its pages: each word is analysed once per
// Snowball algorithm, not once per occurrence, so the bundle's words cost
// little beside the index's.
using TermId = std::uint32_t;
inline constexpr TermId kNoTerm = ~TermId{0};
struct WordTerms {
    TermId surface = kNoTerm;  // kNoTerm: the word is no word of the bundle
    TermId stem = kNoTerm;
};

class TermTable {
public:
    // `langTags`: the languages of the pages, as their lang attributes give
    // them; a page's language is its place in this list. The table keeps
    // a reference to `index`, whose words are most of its surface forms.
    TermTable(const WordIndex& index, const StopWordSet& stopWords, const std::vector<std::string>& langTags);

    WordTerms termsOf(WordId word, std::size_t lang) const { return terms_[languages_[lang]][word]; }
    std::size_t size() const { return texts_.size(); }
    std::string_view text(TermId term) const {
        const Text t = texts_[term];
        return t.inIndex ? index_.wordText(t.at) : std::string_view(chars_).substr(t.at, t.size);
    }
    // All terms, sorted by their bytes (unsigned, a prefix first).
    std::vector<TermId> sorted() const;

private:
    // A term's text: a word of the index (`at` its id), or `size` bytes of
    // chars_ from `at`. Eight bytes a term, where a string took 32 and a
    // copy of the word.
    struct Text {
        std::uint32_t at;
        std::uint32_t size : 31;
        std::uint32_t inIndex : 1;
    };
    TermId add(Text text);

    const WordIndex& index_;
    std::vector<std::size_t> languages_;         // per language: its place in terms_
    std::vector<std::vector<WordTerms>> terms_;  // per algorithm, per word
    std::vector<Text> texts_;
    std::string chars_;
};

}  // namespace sitedex::analysis
