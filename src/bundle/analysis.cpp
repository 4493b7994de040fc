#include "bundle/analysis.h"

#include <libstemmer.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/uscript.h>

#include <algorithm>
#include <array>
#include <new>
#include <utility>

#include "text/text.h"

namespace sitedex::analysis {
namespace {

// What the index trims beside white space and Unicode punctuation: a word
// the index would trim further after ours is trimmed the same way by both.
bool isTrimmed(char32_t cp) {
    if (cp == '+' || cp == '<' || cp == '>') return true;
    switch (u_charType(static_cast<UChar32>(cp))) {
    case U_DASH_PUNCTUATION:
    case U_START_PUNCTUATION:
    case U_END_PUNCTUATION:
    case U_CONNECTOR_PUNCTUATION:
    case U_OTHER_PUNCTUATION:
    case U_INITIAL_PUNCTUATION:
    case U_FINAL_PUNCTUATION:
    case U_CONTROL_CHAR:
    case U_FORMAT_CHAR: return true;
    default: return false;
    }
}

// The character that ends at `end` (a UTF-8 boundary after at least one
// character); its start in `start`. Invalid bytes count as U+FFFD, one each.
char32_t characterBefore(std::string_view s, std::size_t end, std::size_t& start) {
    std::size_t at = end - 1;
    for (std::size_t back = 0; back < 3 && at > 0 && (static_cast<unsigned char>(s[at]) & 0xC0) == 0x80; ++back) --at;
    char32_t cp = 0;
    const std::size_t n = text::decodeUtf8(s, at, cp);
    if (n == 0 || at + n != end) {
        start = end - 1;
        return 0xFFFD;
    }
    start = at;
    return cp;
}

bool isAscii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

bool isVowelOrQ(char c) { return c == 'a' || c == 'e' || c == 'i' || c == 'o' || c == 'u' || c == 'y' || c == 'q'; }

// ae, oe, ue typed for ä, ö, ü, folded as those are: the e dropped where
// the pair follows a consonant or starts the word. After a vowel (»feuer«,
// »bauen«) or in »qu« it is no umlaut. Applied to a word whose umlauts are
// folded already, so only ASCII letters are looked at.
void foldGermanDigraphs(std::string& word) {
    std::size_t to = 0;
    for (std::size_t i = 0; i < word.size(); ++i) {
        const char c = word[i];
        word[to++] = c;
        if ((c == 'a' || c == 'o' || c == 'u') && i + 1 < word.size() && word[i + 1] == 'e' &&
            (i == 0 || !isVowelOrQ(word[i - 1])))
            ++i;
    }
    word.resize(to);
}

// Latin letters that carry their mark in their shape, so that
// decomposition leaves them as they are.
std::string_view foldedLetter(UChar32 cp) {
    switch (cp) {
    case 0x00DF:  // ß
    case 0x1E9E:  // ẞ
        return "ss";
    case 0x00E6: return "ae";  // æ
    case 0x0153: return "oe";  // œ
    case 0x00F8: return "o";   // ø
    case 0x0142: return "l";   // ł
    case 0x0111:               // đ
    case 0x00F0:               // ð
        return "d";
    case 0x00FE: return "th";  // þ
    case 0x0131: return "i";   // ı
    default: return {};
    }
}

const icu::Normalizer2& normalizer(bool compose) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* n =
        compose ? icu::Normalizer2::getNFCInstance(status) : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || n == nullptr) throw std::bad_alloc();  // ICU's data is built in: only memory fails
    return *n;
}

// Folds the diacritics of Latin letters: decomposed, the marks on a Latin
// base dropped, the rest composed again (a Cyrillic й keeps its breve).
void foldDiacriticsPlain(std::string_view word, std::string& out) {
    out.clear();
    if (isAscii(word)) {
        out.assign(word);
        return;
    }
    UErrorCode status = U_ZERO_ERROR;
    const icu::UnicodeString decomposed = normalizer(false).normalize(
        icu::UnicodeString::fromUTF8(icu::StringPiece(word.data(), static_cast<int32_t>(word.size()))), status);
    if (U_FAILURE(status)) throw std::bad_alloc();
    icu::UnicodeString kept;
    bool latinBase = false;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 cp = decomposed.char32At(i);
        i += U16_LENGTH(cp);
        if (u_charType(cp) == U_NON_SPACING_MARK) {
            if (!latinBase) kept.append(cp);
            continue;
        }
        UErrorCode scriptStatus = U_ZERO_ERROR;
        latinBase = uscript_getScript(cp, &scriptStatus) == USCRIPT_LATIN;
        if (const std::string_view letter = foldedLetter(cp); !letter.empty()) {
            kept.append(
                icu::UnicodeString::fromUTF8(icu::StringPiece(letter.data(), static_cast<int32_t>(letter.size()))));
        } else {
            kept.append(cp);
        }
    }
    const icu::UnicodeString composed = normalizer(true).normalize(kept, status);
    if (U_FAILURE(status)) throw std::bad_alloc();
    composed.toUTF8String(out);
}

// The folded form of each code point from U+00C0 to U+024F (Latin-1
// Supplement and Latin Extended-A and -B), made once by the ICU path.
constexpr char32_t kFirstTabled = 0xC0;
constexpr char32_t kLastTabled = 0x24F;
struct LatinFolds {
    std::array<std::string, kLastTabled - kFirstTabled + 1> of;
    LatinFolds() {
        for (char32_t cp = kFirstTabled; cp <= kLastTabled; ++cp) {
            char bytes[4];
            foldDiacriticsPlain(std::string_view(bytes, text::encodeUtf8(cp, bytes)), of[cp - kFirstTabled]);
        }
    }
};

// foldDiacriticsPlain through the table for a word of ASCII and those
// letters, which is most words of the languages written in Latin letters:
// the same result without ICU's conversions and two normalisations. A
// character of the table folds alone (none composes with a neighbour that
// is not a combining mark, and marks are not in it); any other sends the
// word to ICU.
void foldDiacritics(std::string_view word, std::string& out) {
    static const LatinFolds folds;
    out.clear();
    for (std::size_t at = 0; at < word.size();) {
        const auto b = static_cast<unsigned char>(word[at]);
        if (b < 0x80) {
            out.push_back(static_cast<char>(b));
            ++at;
            continue;
        }
        char32_t cp = 0;
        const std::size_t n = text::decodeUtf8(word, at, cp);
        if (n == 0 || cp < kFirstTabled || cp > kLastTabled) {
            foldDiacriticsPlain(word, out);
            return;
        }
        out += folds.of[cp - kFirstTabled];
        at += n;
    }
}

// Every algorithm of libstemmer 2.2 but the old Porter one, by the ISO 639-1
// code a page's lang names it with (Norwegian also by its two written forms).
constexpr std::array kAlgorithms = {
    Algorithm{"ar", "arabic"},    Algorithm{"ca", "catalan"},    Algorithm{"da", "danish"},
    Algorithm{"de", "german"},    Algorithm{"el", "greek"},      Algorithm{"en", "english"},
    Algorithm{"es", "spanish"},   Algorithm{"eu", "basque"},     Algorithm{"fi", "finnish"},
    Algorithm{"fr", "french"},    Algorithm{"ga", "irish"},      Algorithm{"hi", "hindi"},
    Algorithm{"hu", "hungarian"}, Algorithm{"hy", "armenian"},   Algorithm{"id", "indonesian"},
    Algorithm{"it", "italian"},   Algorithm{"lt", "lithuanian"}, Algorithm{"nb", "norwegian"},
    Algorithm{"ne", "nepali"},    Algorithm{"nl", "dutch"},      Algorithm{"nn", "norwegian"},
    Algorithm{"no", "norwegian"}, Algorithm{"pt", "portuguese"}, Algorithm{"ro", "romanian"},
    Algorithm{"ru", "russian"},   Algorithm{"sr", "serbian"},    Algorithm{"sv", "swedish"},
    Algorithm{"ta", "tamil"},     Algorithm{"tr", "turkish"},    Algorithm{"yi", "yiddish"},
};

// Algorithms whose alphabet, after their own first steps, has no
// diacritics: they stem the folded word as they would the word itself, and
// so a word typed without its marks gets the same stem. The others rely on
// their marks (French -ité, Spanish -ción) and stem the word as written;
// their stem is folded.
bool stemsFolded(std::string_view algorithm) {
    return algorithm == "english" || algorithm == "german" || algorithm == "dutch" || algorithm == "indonesian";
}

}  // namespace

std::string_view trimPunctuation(std::string_view word) {
    std::size_t start = 0;
    while (start < word.size()) {
        char32_t cp = 0;
        std::size_t n = text::decodeUtf8(word, start, cp);
        if (n == 0) {
            n = 1;
            cp = 0xFFFD;
        }
        if (!isTrimmed(cp)) break;
        start += n;
    }
    std::size_t end = word.size();
    while (end > start) {
        std::size_t from = 0;
        if (!isTrimmed(characterBefore(word, end, from))) break;
        end = from;
    }
    return word.substr(start, end - start);
}

bool hasLetterOrDigit(std::string_view word) {
    for (std::size_t at = 0; at < word.size();) {
        char32_t cp = 0;
        const std::size_t n = text::decodeUtf8(word, at, cp);
        if (n == 0) {
            ++at;
            continue;
        }
        at += n;
        // Any letter (L*) or number (N*) category.
        if ((U_GET_GC_MASK(static_cast<UChar32>(cp)) & (U_GC_L_MASK | U_GC_N_MASK)) != 0) return true;
    }
    return false;
}

std::string_view stemmerFor(std::string_view langTag) {
    std::string subtag;
    for (const char c : langTag) {
        if (c == '-' || c == '_') break;
        subtag.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
    for (const Algorithm& a : kAlgorithms)
        if (a.subtag == subtag) return a.name;
    return {};
}

Analyzer::Analyzer(std::string_view langTag) : Analyzer(Algorithm{{}, stemmerFor(langTag)}) {}

Analyzer Analyzer::ofAlgorithm(std::string_view algorithm) { return Analyzer(Algorithm{{}, algorithm}); }

void Analyzer::StemmerFree::operator()(sb_stemmer* stemmer) const { sb_stemmer_delete(stemmer); }

Analyzer::Analyzer(const Algorithm& algorithm) : algorithm_(algorithm.name) {
    german_ = algorithm_ == "german";
    foldFirst_ = stemsFolded(algorithm_);
    if (!algorithm_.empty()) {
        utf8_.reset(sb_stemmer_new(algorithm_.c_str(), "UTF_8"));
        if (!utf8_) throw std::bad_alloc();  // every name above is libstemmer's: only memory fails
        // Null for the algorithms that have no 8-bit form (Greek, Russian, ...).
        latin1_.reset(sb_stemmer_new(algorithm_.c_str(), "ISO_8859_1"));
    }
}

Analyzer::~Analyzer() = default;
Analyzer::Analyzer(Analyzer&& other) noexcept = default;
Analyzer& Analyzer::operator=(Analyzer&& other) noexcept = default;

void Analyzer::fold(std::string_view word, std::string& out) const {
    foldDiacritics(word, out);
    if (german_) foldGermanDigraphs(out);
}

void Analyzer::foldPlain(std::string_view word, std::string& out) const {
    foldDiacriticsPlain(word, out);
    if (german_) foldGermanDigraphs(out);
}

void Analyzer::stem(std::string_view word, std::string& out) { stemWith(word, out, true); }

void Analyzer::stemPlain(std::string_view word, std::string& out) { stemWith(word, out, false); }

void Analyzer::stemWith(std::string_view word, std::string& out, bool ascii8Bit) {
    if (!utf8_) {
        fold(word, out);
        return;
    }
    std::string_view input = word;
    if (foldFirst_) {
        fold(word, scratch_);
        input = scratch_;
    }
    // ASCII is the same bytes in ISO 8859-1, and the 8-bit form of an
    // algorithm, made from the same source, gives the same stem a third
    // faster: it need not decode UTF-8 at every step. Most words of the
    // algorithms that stem the folded word are ASCII by then.
    sb_stemmer* stemmer = ascii8Bit && latin1_ && isAscii(input) ? latin1_.get() : utf8_.get();
    const sb_symbol* stemmed =
        sb_stemmer_stem(stemmer, reinterpret_cast<const sb_symbol*>(input.data()), static_cast<int>(input.size()));
    if (stemmed == nullptr) throw std::bad_alloc();
    const std::string_view result(reinterpret_cast<const char*>(stemmed),
                                  static_cast<std::size_t>(sb_stemmer_length(stemmer)));
    if (foldFirst_) {
        out.assign(result);
    } else {
        scratch_.assign(result);
        fold(scratch_, out);
    }
}

bool Analyzer::analyse(std::string_view indexWord, const StopWordSet* stopWords, Terms& out) {
    const std::string_view word = trimPunctuation(indexWord);
    if (word.size() < kMinWordBytes || !hasLetterOrDigit(word)) return false;
    if (stopWords != nullptr && stopWords->contains(HashedWord{word, wordHash(word)})) return false;
    out.surface.assign(word);
    stem(word, out.stemKey);
    out.stemKey.push_back(kStemMark);
    return true;
}

TermTable::TermTable(const WordIndex& index, const StopWordSet& stopWords, const std::vector<std::string>& langTags)
    : index_(index) {
    // Languages that Snowball stems alike share an analysis: "de" and
    // "de-AT", or every language it lacks.
    std::vector<std::string> algorithms;
    for (const std::string& tag : langTags) {
        const std::string algorithm(stemmerFor(tag));
        const auto known = std::find(algorithms.begin(), algorithms.end(), algorithm);
        languages_.push_back(static_cast<std::size_t>(known - algorithms.begin()));
        if (known == algorithms.end()) algorithms.push_back(algorithm);
    }
    const std::size_t words = index.wordCount();
    // The terms that are no word of the index, by their text: open
    // addressing over their ids plus one (0: empty), at most half full;
    // only while the table is made.
    std::vector<TermId> slots(1024);
    std::size_t owned = 0;
    const auto intern = [&](std::string_view text) {
        if (2 * (owned + 1) > slots.size()) {
            std::vector<TermId> grown(2 * slots.size());
            for (const TermId id : slots) {
                if (id == 0) continue;
                std::size_t at = wordHash(this->text(id - 1)) & (grown.size() - 1);
                while (grown[at] != 0) at = (at + 1) & (grown.size() - 1);
                grown[at] = id;
            }
            slots.swap(grown);
        }
        for (std::size_t at = wordHash(text) & (slots.size() - 1);; at = (at + 1) & (slots.size() - 1)) {
            if (slots[at] == 0) {
                if (chars_.size() + text.size() > UINT32_MAX) throw std::bad_alloc();
                const TermId id =
                    add(Text{static_cast<std::uint32_t>(chars_.size()), static_cast<std::uint32_t>(text.size()), 0});
                chars_.append(text);
                slots[at] = id + 1;
                ++owned;
                return id;
            }
            if (this->text(slots[at] - 1) == text) return slots[at] - 1;
        }
    };
    // A surface form is mostly the word itself, or another word of the
    // index (»garten« of „garten“): its term is then that word's, found by
    // its id and kept as a reference to it.
    std::vector<TermId> ofWord(words, kNoTerm);
    const auto surfaceTerm = [&](WordId w, const std::string& surface) {
        const WordId same = surface == index.wordText(w) ? w : index.findWordId(surface, wordHash(surface));
        if (same == WordIndex::kNoWordId) return intern(surface);
        if (ofWord[same] == kNoTerm) ofWord[same] = add(Text{same, 0, 1});
        return ofWord[same];
    };
    std::vector<TermId> surfaces(words, kNoTerm);
    Analyzer::Terms terms;
    for (std::size_t a = 0; a < algorithms.size(); ++a) {
        Analyzer analyzer = Analyzer::ofAlgorithm(algorithms[a]);
        std::vector<WordTerms>& of = terms_.emplace_back(words);
        for (WordId w = 0; w < words; ++w) {
            // The surface form is the same in every language: made once.
            if (a > 0 && surfaces[w] == kNoTerm) continue;
            if (!analyzer.analyse(index.wordText(w), &stopWords, terms)) continue;
            if (a == 0) surfaces[w] = surfaceTerm(w, terms.surface);
            of[w] = WordTerms{surfaces[w], intern(terms.stemKey)};
        }
    }
}

TermId TermTable::add(Text text) {
    if (texts_.size() >= kNoTerm) throw std::bad_alloc();
    texts_.push_back(text);
    return static_cast<TermId>(texts_.size() - 1);
}

std::vector<TermId> TermTable::sorted() const {
    // Sorted by their first eight bytes as one number (big-endian, short
    // ones padded with zero bytes: the order of the bytes), the rest
    // compared only where those are equal: a site's terms are tens of
    // thousands of strings.
    std::vector<std::pair<std::uint64_t, TermId>> keyed(texts_.size());
    for (TermId t = 0; t < keyed.size(); ++t) {
        std::uint64_t key = 0;
        const std::string_view text = this->text(t);
        for (std::size_t i = 0; i < 8; ++i)
            key = (key << 8) | (i < text.size() ? static_cast<unsigned char>(text[i]) : 0U);
        keyed[t] = {key, t};
    }
    std::sort(keyed.begin(), keyed.end(), [&](const auto& a, const auto& b) {
        return a.first != b.first ? a.first < b.first : text(a.second) < text(b.second);
    });
    std::vector<TermId> order(keyed.size());
    for (std::size_t i = 0; i < keyed.size(); ++i) order[i] = keyed[i].second;
    return order;
}

}  // namespace sitedex::analysis
