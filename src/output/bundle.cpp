// The search bundle: building its files from the index and the page
// records, writing them, and reading them back.
#include "output/bundle.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <unordered_set>

#include "bundle/analysis.h"
#include "io/io.h"
#include "output/file_write_internal.h"
#include "text/console.h"

namespace sitedex {
namespace {

void appendU32(std::string& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

void storeU32(std::string& out, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

// The content hash that names a file: a browser or CDN may keep a file of
// this name for good, since other bytes give another name. It lies in the
// subfolder named by the hash's first `folderDigits` hex digits.
std::string contentName(std::string_view bytes, std::string_view kind, std::size_t folderDigits) {
    const std::uint64_t h = wordHash(bytes);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string hex(16, '0');
    for (int i = 0; i < 16; ++i) hex[i] = kHex[(h >> (60 - 4 * i)) & 0xF];
    return hex.substr(0, folderDigits) + "/" + hex + "." + std::string(kind);
}

// Subfolders by one hex digit keep each under 1,000 entries up to some
// 16,000 files, which a site of 200,000 pages does not come near (a 50,000
// page blog makes 1,650); larger sites get 256 by two digits. Fewer folders
// are fewer to make and to sync on a first run.
std::size_t folderDigitsFor(std::size_t pages) { return pages <= 200'000 ? 1 : 2; }

// What a reader sees when the page names no title: the last path segment,
// hyphens as spaces; the start page for an empty one.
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

// The site name that every titled page carries at the end of its <title>
// (" – Mein Blog"), separator included; empty when the pages share none. A
// page titled with the bare site name shares it too. Shown the pages'
// titles in page order, one at a time.
class SiteSuffix {
public:
    void see(std::string_view title) {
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
    std::string result() const { return dead_ ? std::string() : suffix_; }

private:
    std::string suffix_;
    bool dead_ = false;
};

std::string pageTitle(const PageMeta* r, std::string_view link, std::string_view siteSuffix) {
    if (r != nullptr && !r->heading.empty()) return r->heading;
    if (r != nullptr && !r->docTitle.empty()) {
        std::string_view t = r->docTitle;
        if (!siteSuffix.empty() && t.size() > siteSuffix.size() && t.substr(t.size() - siteSuffix.size()) == siteSuffix)
            t.remove_suffix(siteSuffix.size());
        if (!t.empty()) return std::string(t);
    }
    return titleFromLink(link);
}

// BM25 with the usual constants: k1 bounds what repeating a word adds, b
// how much a long page (a whole-book print page) is held back.
constexpr double kK1 = 1.2;
constexpr double kB = 0.75;

std::uint8_t quantizedWeight(double score) {
    // Scores are positive and small: a half more, cut toward zero, rounds
    // them as lround would; a conversion, not a call of floor for each
    // posting. Anything below 1 (never a BM25 score) takes the least weight.
    const double v = std::min(score * 5.0, 255.0) + 0.5;
    const long w = v >= 1.0 ? static_cast<long>(v) : 1;
    return static_cast<std::uint8_t>(std::clamp<long>(w, 1, 127));
}

void appendJsonArrayOfStrings(std::string& out, const std::vector<std::string>& items) {
    out += '[';
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i > 0) out += ',';
        appendJsonString(out, items[i]);
    }
    out += ']';
}

}  // namespace

// ---- writing ----------------------------------------------------------------

namespace {

constexpr std::string_view kManifest = "manifest.json";

// A folder below `parent`, made when missing; never through a link.
io::FileDescriptor openFolder(int parent, const std::string& name, io::FileError& error) {
    if (::mkdirat(parent, name.c_str(), 0777) != 0 && errno != EEXIST) {
        error = {"mkdir", errno};
        return {};
    }
    io::FileDescriptor dir(::openat(parent, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!dir.isOpen()) error = {"open", errno};
    return dir;
}

// The file written whole beside `name` and renamed over it.
io::FileError replaceFile(int dirfd, const std::string& name, std::string_view bytes,
                          io::Durability durability = io::Durability::Now) {
    io::ReplacementFile file;
    io::FileError error = file.create(dirfd, name);
    if (!error) error = file.write(bytes);
    if (!error) error = file.commit(0666, durability);
    return error;
}

// A file of this name with this size is already the file: names are
// content hashes.
bool alreadyThere(int dirfd, const std::string& name, std::size_t size) {
    struct stat st;
    return ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode) &&
           static_cast<std::size_t>(st.st_size) == size;
}

bool isHexFolderName(std::string_view name) {
    return (name.size() == 1 || name.size() == 2) && std::all_of(name.begin(), name.end(), [](char c) {
               return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
           });
}

// The names in a folder, "." and ".." left out; empty when it cannot be read.
std::vector<std::string> folderEntries(int dirfd) {
    std::vector<std::string> names;
    const int fd = ::openat(dirfd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) return names;
    DIR* dir = ::fdopendir(fd);
    if (dir == nullptr) {
        ::close(fd);
        return names;
    }
    while (const dirent* e = ::readdir(dir)) {
        const std::string_view name = e->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Removes what an earlier bundle left that this one does not name; what
// cannot be removed stays, harmless beside a manifest that ignores it.
void removeStale(int bundleDir, const std::unordered_set<std::string>& named) {
    for (const std::string& sub : folderEntries(bundleDir)) {
        if (!isHexFolderName(sub)) {
            if (io::isReplacementTempName(sub)) ::unlinkat(bundleDir, sub.c_str(), 0);
            continue;
        }
        io::FileDescriptor dir(::openat(bundleDir, sub.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!dir.isOpen()) continue;
        for (const std::string& name : folderEntries(dir.get())) {
            std::string relative = sub;
            relative += '/';
            relative += name;
            if (!named.contains(relative)) ::unlinkat(dir.get(), name.c_str(), 0);
        }
        ::unlinkat(bundleDir, sub.c_str(), AT_REMOVEDIR);  // fails while it still holds files
    }
}

}  // namespace

namespace {

// The files of a bundle, each written into sitedex/ as soon as it is made,
// so that the bundle is never held in memory whole. The first failure is
// kept; later files are skipped.
class BundleWriter {
public:
    BundleWriter(const OutputFolder& target, std::size_t folderDigits)
        : folder_(target.path + std::string(kBundleFolder) + "/"), failedPath_(folder_), folderDigits_(folderDigits) {
        if (!target.fd.isOpen()) {
            error_ = {"open", target.openError};
            return;
        }
        dir_ = openFolder(target.fd.get(), std::string(kBundleFolder), error_);
    }

    bool failed() const { return static_cast<bool>(error_); }

    // A failure that is not a file's (the spool could not be read back).
    void fail(io::FileError error) {
        if (!error_) error_ = error;
    }

    // Writes a file named by its content; returns its name.
    std::string put(std::string_view bytes, std::string_view kind) {
        std::string name = contentName(bytes, kind, folderDigits_);
        if (error_) return name;
        ++files_;
        bytes_ += bytes.size();
        named_.insert(name);
        // One subfolder open at a time, so that the bundle needs few
        // descriptors beside index.json's however many folders it has.
        const std::string sub = name.substr(0, folderDigits_);
        if (sub != subName_ || !sub_.isOpen()) {
            sub_ = io::FileDescriptor();
            sub_ = openFolder(dir_.get(), sub, error_);
            subName_ = sub;
        }
        if (error_) {
            failedPath_ = folder_ + sub;
            return name;
        }
        const std::string leaf = name.substr(folderDigits_ + 1);
        if (alreadyThere(sub_.get(), leaf, bytes.size())) return name;
        // Made durable all at once before the manifest names it.
        error_ = replaceFile(sub_.get(), leaf, bytes, io::Durability::Later);
        written_ = true;
        if (error_) failedPath_ = folder_ + name;
        return name;
    }

    // The manifest last, once every file it names is complete; then what an
    // earlier bundle left is removed. 0 or 3; the outcome's line in `lines`.
    int finish(std::string_view manifest, std::string& lines) {
        sub_ = io::FileDescriptor();
        if (!error_ && written_) {
            if (const int err = io::syncFileSystem(dir_.get()); err != 0) error_ = {"fsync", err};
        }
        if (!error_) {
            error_ = replaceFile(dir_.get(), std::string(kManifest), manifest);
            if (error_) failedPath_ = folder_ + std::string(kManifest);
        }
        if (!error_) {
            if (const int err = io::syncFolder(dir_.get()); err != 0) error_ = {"fsync", err};
        }
        if (error_) {
            lines += console::joinLine({"❌ Fehler beim Schreiben von", failedPath_});
            return 3;
        }
        removeStale(dir_.get(), named_);
        lines += console::joinLine({"✅ Suchbündel", folder_, "wurde mit", std::to_string(files_ + 1), "Dateien und",
                                    std::to_string(bytes_ + manifest.size()), "Bytes erstellt."});
        return 0;
    }

private:
    std::string folder_;
    std::string failedPath_;
    io::FileError error_;
    io::FileDescriptor dir_;
    std::string subName_;
    io::FileDescriptor sub_;  // the subfolder subName_
    std::unordered_set<std::string> named_;
    std::size_t folderDigits_;
    bool written_ = false;  // a file that waits for the file system's sync
    std::size_t files_ = 0;
    std::uint64_t bytes_ = 0;
};

// What a posting holds until its term's pages are all known: the term's
// count in the page (up to 127; repeats that far add next to nothing to a
// saturated score) and the title bit, in the place of the weight.
std::uint8_t countFlags(std::uint32_t count, bool inTitle) {
    return static_cast<std::uint8_t>((std::min<std::uint32_t>(count, 127) << 1) | (inTitle ? 1 : 0));
}

// What a shard stores of a word's page: the page number as the difference
// to the previous one, then `weight << 1 | inTitle`. Made while the pages'
// counts are read, so that a posting costs two or three bytes until its
// shard is written.
//
// A list starts in room the caller places it in (one block for all words,
// which spares a site's tens of thousands of lists an allocation each, and
// its bookkeeping); one that outgrows it moves to memory of its own.
class WordPostings {
public:
    WordPostings() = default;
    WordPostings(WordPostings&& other) noexcept { take(other); }
    WordPostings& operator=(WordPostings&& other) noexcept {
        if (this != &other) {
            release();
            take(other);
        }
        return *this;
    }
    WordPostings(const WordPostings&) = delete;
    WordPostings& operator=(const WordPostings&) = delete;
    ~WordPostings() { release(); }

    // The list, empty, in `room` bytes at `at`, which outlive it.
    void place(char* at, std::uint32_t room) {
        release();
        bytes_ = at;
        capacity_ = room;
    }
    // Room for `bytes` bytes of postings beside those held.
    void reserve(std::size_t bytes) {
        if (capacity_ - size_ >= bytes) return;
        const std::size_t capacity = std::max(size_ + bytes, std::size_t{capacity_} + capacity_ / 2);
        if (capacity > UINT32_MAX) throw std::bad_alloc();
        char* grown = std::make_unique_for_overwrite<char[]>(capacity).release();
        if (size_ > 0) std::memcpy(grown, bytes_, size_);
        if (owned_) delete[] bytes_;
        bytes_ = grown;
        owned_ = true;
        capacity_ = static_cast<std::uint32_t>(capacity);
    }
    void add(std::uint32_t page, std::uint8_t flags) {
        // What this posting takes, not the most any could: a list that the
        // estimate fits is never grown.
        const std::uint32_t delta = page - lastPage_;
        reserve(delta < 0x80 ? 2 : delta < 0x4000 ? 3 : delta < 0x200000 ? 4 : kMaxVarintBytes + 1);
        char* p = writeVarint(bytes_ + size_, delta);
        *p++ = static_cast<char>(flags);
        size_ = static_cast<std::uint32_t>(p - bytes_);
        lastPage_ = page;
        ++count_;
    }
    // Adds `count` occurrences in `page` as countFlags, to the list's last
    // posting where that is the page's: pages come in order, so the words
    // of one term on a page (its forms, for a stem) meet there.
    void addCount(std::uint32_t page, std::uint32_t count, bool inTitle) {
        if (count_ > 0 && lastPage_ == page) {
            auto& last = reinterpret_cast<unsigned char&>(bytes_[size_ - 1]);
            last = countFlags(std::min<std::uint32_t>(count, 127) + (last >> 1), (last & 1) != 0 || inTitle);
            return;
        }
        add(page, countFlags(count, inTitle));
    }
    std::uint32_t count() const { return count_; }
    std::string_view bytes() const { return {bytes_, size_}; }
    char* data() { return bytes_; }

private:
    void release() {
        if (owned_) delete[] bytes_;
        bytes_ = nullptr;
        owned_ = false;
        size_ = capacity_ = count_ = lastPage_ = 0;
    }
    void take(WordPostings& other) {
        bytes_ = other.bytes_;
        owned_ = other.owned_;
        size_ = other.size_;
        capacity_ = other.capacity_;
        count_ = other.count_;
        lastPage_ = other.lastPage_;
        other.bytes_ = nullptr;
        other.owned_ = false;
        other.size_ = other.capacity_ = other.count_ = other.lastPage_ = 0;
    }

    char* bytes_ = nullptr;
    std::uint32_t size_ = 0;
    std::uint32_t capacity_ = 0;
    std::uint32_t count_ = 0;
    std::uint32_t lastPage_ : 31 = 0;  // page ids stay far below 2^31
    std::uint32_t owned_ : 1 = 0;      // bytes_ is this list's own, not the caller's room
};
static_assert(sizeof(WordPostings) <= 24, "a site has a list for each of its words");

// BM25 of one word in one page, as the shard's weight byte.
struct Scoring {
    double averageLength;
    double pageCount;

    double idf(std::size_t pages) const {
        const double df = static_cast<double>(pages);
        return std::log(1.0 + (pageCount - df + 0.5) / (df + 0.5));
    }
    // A page's length against the average, as BM25 weighs it: once per page.
    double norm(std::uint32_t pageLength) const { return kK1 * (1.0 - kB + kB * pageLength / averageLength); }
    static std::uint8_t flags(double idf, std::uint32_t count, double norm, bool inTitle) {
        const double tf = count < UINT16_MAX ? count : UINT16_MAX;  // repeats that far add next to nothing
        const std::uint8_t weight = quantizedWeight(idf * tf * (kK1 + 1.0) / (tf + norm));
        return static_cast<std::uint8_t>((weight << 1) | (inTitle ? 1 : 0));
    }
};

// The postings the counts gave and a count of one for each of `pages`
// (sorted) that they missed.
WordPostings completePostings(const WordPostings& counted, std::span<const std::uint32_t> pages) {
    std::vector<std::pair<std::uint32_t, std::uint8_t>> all;
    std::size_t pos = 0;
    std::uint64_t page = 0;
    for (std::uint32_t i = 0; i < counted.count(); ++i) {
        std::uint64_t delta = 0;
        readVarint(counted.bytes(), pos, delta);
        page += delta;
        all.emplace_back(static_cast<std::uint32_t>(page), static_cast<std::uint8_t>(counted.bytes()[pos++]));
    }
    const std::size_t known = all.size();
    for (const std::uint32_t p : pages) {
        const auto end = all.begin() + static_cast<std::ptrdiff_t>(known);
        if (std::find_if(all.begin(), end, [p](const auto& x) { return x.first == p; }) != end) continue;
        all.emplace_back(p, countFlags(1, false));
    }
    std::sort(all.begin(), all.end());
    WordPostings full;
    for (const auto& [p, flags] : all) full.add(p, flags);
    return full;
}

// Turns each posting's count into the term's BM25 weight in its page, now
// that the number of its pages is known; in place, as the byte sizes stay.
void weighPostings(WordPostings& list, const Scoring& scoring, const std::vector<const StoredPage*>& records) {
    const double idf = scoring.idf(list.count());
    auto* in = reinterpret_cast<unsigned char*>(list.data());
    std::uint64_t page = 0;
    for (std::uint32_t i = 0; i < list.count(); ++i) {
        std::uint64_t delta = *in & 0x7FU;
        for (unsigned shift = 7; (*in++ & 0x80U) != 0; shift += 7) delta |= std::uint64_t{*in & 0x7FU} << shift;
        page += delta;
        const std::uint32_t length = records[page] != nullptr ? records[page]->length : 0;
        *in = Scoring::flags(idf, *in >> 1, scoring.norm(length), (*in & 1) != 0);
        ++in;
    }
}

// Bits stored least significant first, as a shard's posting stream holds
// them, through a pointer into room made beforehand: the stream's length is
// known before it is written, and a posting costs a few instructions.
class BitWriter {
public:
    explicit BitWriter(char* out) : out_(out) {}
    // `bits` at most 32.
    void put(std::uint64_t value, unsigned bits) {
        acc_ |= (value & ((std::uint64_t{1} << bits) - 1)) << used_;
        used_ += bits;
        if (used_ >= 32) {
            const auto low = static_cast<std::uint32_t>(acc_);
            for (int i = 0; i < 4; ++i) out_[i] = static_cast<char>((low >> (8 * i)) & 0xFF);
            out_ += 4;
            acc_ >>= 32;
            used_ -= 32;
        }
    }
    // `q` one bits and a zero bit.
    void unary(std::uint64_t q) {
        for (; q >= 32; q -= 32) put(0xFFFFFFFF, 32);
        put((std::uint64_t{1} << q) - 1, static_cast<unsigned>(q) + 1);
    }
    // Stores what is left.
    void flush() {
        for (; used_ > 0; used_ = used_ > 8 ? used_ - 8 : 0) {
            *out_++ = static_cast<char>(acc_ & 0xFF);
            acc_ >>= 8;
        }
    }

private:
    char* out_;
    std::uint64_t acc_ = 0;
    unsigned used_ = 0;
};

// Bits of a Rice code with parameter k for all of `gaps`.
std::uint64_t riceBits(const std::vector<std::uint32_t>& gaps, unsigned k) {
    std::uint64_t bits = std::uint64_t{k + 1} * gaps.size();
    for (const std::uint32_t g : gaps) bits += g >> k;
    return bits;
}

// Scratch of appendShardEntry, reused from word to word.
struct EntryScratch {
    std::vector<std::uint32_t> gaps;
    std::vector<std::uint8_t> weights;
    std::vector<std::uint32_t> titled;
};

// A word's entry in its shard: the word, the number of its pages, one byte
// k | w << 5, the titled postings (their number, then each one's place in
// the list as the difference to the previous), the byte length of the bit
// stream, then the stream: each page's gap to the previous page less one
// (the first page as is) in a Rice code with parameter k, then each page's
// weight less one in w bits. Pages of a common word lie a gap of 0 apart
// and cost a bit or two, where a byte per page made its shard the largest
// thing a query loaded.
void appendShardEntry(std::string& shard, std::string_view word, const WordPostings& list, EntryScratch& s) {
    const std::uint32_t n = list.count();
    s.gaps.resize(n);
    s.weights.resize(n);
    s.titled.clear();
    const auto* in = reinterpret_cast<const unsigned char*>(list.bytes().data());
    std::uint64_t sum = 0;
    unsigned maxWeight = 1;
    for (std::uint32_t i = 0; i < n; ++i) {
        // The list holds what WordPostings::add wrote: a varint delta, then
        // the flags byte.
        std::uint64_t delta = *in & 0x7FU;
        for (unsigned shift = 7; (*in++ & 0x80U) != 0; shift += 7) delta |= std::uint64_t{*in & 0x7FU} << shift;
        const unsigned flags = *in++;
        const auto gap = static_cast<std::uint32_t>(i == 0 ? delta : delta - 1);
        s.gaps[i] = gap;
        sum += gap;
        s.weights[i] = static_cast<std::uint8_t>(flags >> 1);
        maxWeight = std::max(maxWeight, flags >> 1);
        if ((flags & 1) != 0) s.titled.push_back(i);
    }
    // The best k lies near log2 of the mean gap (times ln 2, for gaps spread
    // geometrically); its neighbours are tried for lists that are not.
    const double mean = n > 0 ? static_cast<double>(sum) / n : 0.0;
    const int guess = mean * 0.69 >= 1.0 ? static_cast<int>(std::floor(std::log2(mean * 0.69))) : 0;
    unsigned k = 0;
    std::uint64_t best = std::numeric_limits<std::uint64_t>::max();
    for (int c = std::max(0, guess - 2); c <= std::min(31, guess + 2); ++c) {
        const std::uint64_t bits = riceBits(s.gaps, static_cast<unsigned>(c));
        if (bits < best) {
            best = bits;
            k = static_cast<unsigned>(c);
        }
    }
    const auto w = static_cast<unsigned>(std::bit_width(maxWeight - 1));
    const std::uint64_t streamBytes = (best + std::uint64_t{n} * w + 7) / 8;

    appendField(shard, word);
    appendVarint(shard, n);
    shard.push_back(static_cast<char>(k | (w << 5)));
    appendVarint(shard, s.titled.size());
    std::uint32_t previous = 0;
    for (const std::uint32_t t : s.titled) {
        appendVarint(shard, t - previous);
        previous = t;
    }
    appendVarint(shard, streamBytes);
    const std::size_t start = shard.size();
    shard.resize(start + streamBytes);
    // 4-byte stores only of whole 32 bits: the writer stays within the room.
    BitWriter out(shard.data() + start);
    for (const std::uint32_t g : s.gaps) {
        const std::uint64_t q = g >> k;
        if (q + 1 + k <= 32) {  // most gaps: the code in one store
            out.put((((std::uint64_t{g} & ((std::uint64_t{1} << k) - 1)) << (q + 1)) | ((std::uint64_t{1} << q) - 1)),
                    static_cast<unsigned>(q + 1 + k));
        } else {
            out.unary(q);
            out.put(g, k);
        }
    }
    if (w > 0)
        for (const std::uint8_t weight : s.weights) out.put(weight - 1U, w);
    out.flush();
}

// The shortest prefix of `word` that sorts after `previous` in byte order
// (`word` sorts after it), ended at a character boundary so that the
// manifest holds whole UTF-8 characters.
std::string_view separatorKey(std::string_view previous, std::string_view word) {
    std::size_t n = 0;
    while (n < previous.size() && n < word.size() && previous[n] == word[n]) ++n;
    ++n;
    while (n < word.size() && (static_cast<unsigned char>(word[n]) & 0xC0) == 0x80) ++n;
    return word.substr(0, n);
}

}  // namespace

int writeBundle(const OutputFolder& target, const WordIndex& index, const std::vector<WordId>& /*sortedWords*/,
                const BundleSource& source, std::string& lines) {
    BundleWriter out(target, folderDigitsFor(index.linkCount()));
    const std::size_t linkCount = index.linkCount();

    // Pages in walk order: the page id is the place in it.
    std::vector<LinkId> pageLinks(linkCount);
    std::vector<const StoredPage*> pageOfLinkRecord(linkCount);
    for (LinkId l = 0; l < linkCount; ++l) {
        pageLinks[l] = l;
        pageOfLinkRecord[l] = source.pages.find(index.linkText(l));
    }
    const auto ordinalOf = [&](LinkId l) {
        return pageOfLinkRecord[l] != nullptr ? pageOfLinkRecord[l]->ordinal
                                              : std::numeric_limits<std::uint64_t>::max();
    };
    std::sort(pageLinks.begin(), pageLinks.end(), [&](LinkId a, LinkId b) {
        const auto oa = ordinalOf(a), ob = ordinalOf(b);
        return oa != ob ? oa < ob : index.linkText(a) < index.linkText(b);
    });
    std::vector<std::uint32_t> pageOfLink(linkCount);
    std::vector<const StoredPage*> records(linkCount);
    for (std::uint32_t p = 0; p < linkCount; ++p) {
        pageOfLink[pageLinks[p]] = p;
        records[p] = pageOfLinkRecord[pageLinks[p]];
    }
    pageOfLinkRecord = {};
    LoadedPage loaded;
    SiteSuffix suffixOfAll;
    // Each page's language, as a place in pageLangTags: its words are the
    // bundle's words by that language's rules.
    std::vector<std::string> pageLangTags;
    std::vector<std::uint32_t> pageLang(linkCount);
    const auto langOf = [&](std::string_view tag) {
        const auto at =
            static_cast<std::uint32_t>(std::find(pageLangTags.begin(), pageLangTags.end(), tag) - pageLangTags.begin());
        if (at == pageLangTags.size()) pageLangTags.emplace_back(tag);
        return at;
    };
    for (std::uint32_t p = 0; p < linkCount && !out.failed(); ++p) {
        const StoredPage* r = records[p];
        if (r == nullptr) {
            pageLang[p] = langOf("");
        } else if (int err = 0; !source.pages.load(*r, kMeta, loaded, err)) {
            out.fail({"read", err});
        } else {
            suffixOfAll.see(loaded.meta.docTitle);
            pageLang[p] = langOf(loaded.meta.lang);
        }
    }
    const std::string siteSuffix = suffixOfAll.result();
    if (pageLangTags.empty()) pageLangTags.emplace_back();  // a site without pages, or a failed first read
    const analysis::TermTable terms(index, source.stopList.stopWords, pageLangTags);

    double totalLength = 0;
    for (const StoredPage* r : records)
        if (r != nullptr) totalLength += r->length;
    const Scoring scoring{linkCount > 0 && totalLength > 0 ? totalLength / static_cast<double>(linkCount) : 1.0,
                          static_cast<double>(linkCount)};

    // Postings by term, page by page in page order, so that each term's come
    // out sorted and encoded as its shard holds them; weighed once the
    // number of its pages is known.
    // Room for what a term's postings come to when its words' pages are
    // spread evenly over the site, so that few lists grow, and none by
    // doubling from nothing: on a large site these lists are most of the
    // memory.
    const auto roomFor = [&](WordId w) {
        const std::size_t n = index.wordLinks(w).size();
        const std::size_t gap = linkCount / std::max<std::size_t>(n, 1);
        return n * (gap < 128 ? 2 : gap < 16384 ? 3 : 4);
    };
    std::vector<std::size_t> termRoom(terms.size());
    for (WordId w = 0; w < index.wordCount(); ++w) {
        for (std::size_t l = 0; l < pageLangTags.size(); ++l) {
            const analysis::WordTerms t = terms.termsOf(w, l);
            if (t.surface == analysis::kNoTerm) continue;
            if (l == 0) termRoom[t.surface] += roomFor(w);
            if (l == 0 || t.stem != terms.termsOf(w, 0).stem) termRoom[t.stem] += roomFor(w);
        }
    }
    std::size_t roomOfAll = 0;
    for (const std::size_t room : termRoom) roomOfAll += room;
    auto postingsRoom = std::make_unique_for_overwrite<char[]>(roomOfAll);
    std::vector<WordPostings> postings(terms.size());
    for (std::size_t t = 0, at = 0; t < terms.size(); ++t) {
        if (termRoom[t] > UINT32_MAX) throw std::bad_alloc();
        postings[t].place(postingsRoom.get() + at, static_cast<std::uint32_t>(termRoom[t]));
        at += termRoom[t];
    }
    termRoom = {};
    // Per term: 1 + the last page whose title holds it.
    std::vector<std::uint32_t> titleOf(terms.size());
    // How many pages' counts hold each word: fewer than the index has
    // links for it where two pages give one link.
    std::vector<std::uint32_t> countedPages(index.wordCount());
    PageState scratch;
    for (std::uint32_t p = 0; p < linkCount && !out.failed(); ++p) {
        const StoredPage* r = records[p];
        if (r == nullptr) continue;
        if (int err = 0; !source.pages.load(*r, kCounts | kMeta, loaded, err)) {
            out.fail({"read", err});
            break;
        }
        const std::size_t lang = pageLang[p];
        indexedWords(pageTitle(&loaded.meta, index.linkText(pageLinks[p]), siteSuffix), source.stopList, scratch);
        for (std::size_t i = 0; i < scratch.words.size(); ++i) {
            const WordId w = index.findWordId(scratch.words[i], scratch.hashes[i]);
            if (w == WordIndex::kNoWordId) continue;
            if (const analysis::WordTerms t = terms.termsOf(w, lang); t.surface != analysis::kNoTerm) {
                titleOf[t.surface] = p + 1;
                titleOf[t.stem] = p + 1;
            }
        }
        for (const WordCount& c : loaded.counts) {
            if (c.word >= countedPages.size()) continue;
            ++countedPages[c.word];
            const analysis::WordTerms t = terms.termsOf(c.word, lang);
            if (t.surface == analysis::kNoTerm) continue;
            postings[t.surface].addCount(p, c.count, titleOf[t.surface] == p + 1);
            postings[t.stem].addCount(p, c.count, titleOf[t.stem] == p + 1);
        }
    }
    // A link that two pages give holds the words of both, the record those
    // of one: the index's lists are the truth, the counts fill in. The pages
    // a term's counts may have missed, by term.
    std::vector<std::pair<analysis::TermId, std::uint32_t>> missed;
    for (WordId w = 0; w < countedPages.size(); ++w) {
        const LinkList links = index.wordLinks(w);
        if (countedPages[w] == links.size()) continue;
        for (const LinkId l : links) {
            const std::uint32_t p = pageOfLink[l];
            if (const analysis::WordTerms t = terms.termsOf(w, pageLang[p]); t.surface != analysis::kNoTerm) {
                missed.emplace_back(t.surface, p);
                missed.emplace_back(t.stem, p);
            }
        }
    }
    countedPages = {};
    titleOf = {};
    std::sort(missed.begin(), missed.end());
    missed.erase(std::unique(missed.begin(), missed.end()), missed.end());

    // Word shards: cut at a word boundary once a shard holds kShardTarget
    // bytes, or before a word that would take it past one and a half times
    // that, so that a query for a common word's neighbours does not load its
    // postings too.
    // A shard is named in the manifest by the shortest prefix of its first
    // word that sorts after the previous shard's last word: every word of the
    // shard sorts at or after it and before the next shard's key.
    // Each word's postings are dropped once written.
    std::vector<std::string> shardKeys;
    std::vector<std::string> shardNames;
    std::string shard;
    std::string_view lastWord;
    const auto closeShard = [&] {
        if (shard.empty()) return;
        shardNames.push_back(out.put(shard, "w"));
        shard.clear();
    };
    std::string entry;
    EntryScratch entryScratch;
    std::vector<std::uint32_t> missedPages;
    std::size_t termsWritten = 0;
    for (const analysis::TermId t : terms.sorted()) {
        if (out.failed()) break;
        WordPostings list = std::move(postings[t]);
        missedPages.clear();
        const auto from = std::lower_bound(missed.begin(), missed.end(), std::pair{t, std::uint32_t{0}});
        for (auto m = from; m != missed.end() && m->first == t; ++m) missedPages.push_back(m->second);
        if (!missedPages.empty()) list = completePostings(list, missedPages);
        // A word's stem in a language none of its pages is in.
        if (list.count() == 0) continue;
        ++termsWritten;
        weighPostings(list, scoring, records);
        const std::string_view word = terms.text(t);
        entry.clear();
        appendShardEntry(entry, word, list, entryScratch);
        list = WordPostings();
        if (shard.size() >= kShardTarget || shard.size() + entry.size() > kShardTarget + kShardTarget / 2) closeShard();
        if (shard.empty()) shardKeys.emplace_back(separatorKey(lastWord, word));
        shard += entry;
        lastWord = word;
    }
    closeShard();
    postings = std::vector<WordPostings>();
    postingsRoom.reset();

    // Page groups: a header of offsets, so that a reader can fetch one
    // page's record with a byte range.
    std::vector<std::string> groupNames;
    std::vector<std::string> langs;
    std::vector<std::size_t> langCounts;
    // (language index, pages) for each run of pages of one language in walk
    // order: a front end filters hits by language without any page record.
    std::vector<std::pair<std::size_t, std::size_t>> langRuns;
    std::string group;
    for (std::size_t first = 0; first < linkCount && !out.failed(); first += kGroupPages) {
        const std::size_t n = std::min(kGroupPages, linkCount - first);
        group.clear();
        appendU32(group, static_cast<std::uint32_t>(n));
        const std::size_t table = group.size();
        group.resize(table + 4 * (n + 1));
        for (std::size_t i = 0; i < n; ++i) {
            const std::size_t p = first + i;
            storeU32(group, table + 4 * i, static_cast<std::uint32_t>(group.size()));
            const StoredPage* r = records[p];
            if (int err = 0; r != nullptr && !source.pages.load(*r, kMeta | kBlocks, loaded, err)) {
                out.fail({"read", err});
                break;
            }
            const PageMeta* meta = r != nullptr ? &loaded.meta : nullptr;
            const std::string_view link = index.linkText(pageLinks[p]);
            appendField(group, link);
            appendField(group, pageTitle(meta, link, siteSuffix));
            appendField(group, meta != nullptr ? std::string_view(meta->date) : std::string_view());
            const std::string_view lang = meta != nullptr ? std::string_view(meta->lang) : std::string_view();
            appendField(group, lang);
            const auto known = std::find(langs.begin(), langs.end(), lang);
            const auto li = static_cast<std::size_t>(known - langs.begin());
            if (known == langs.end()) {
                langs.emplace_back(lang);
                langCounts.push_back(1);
            } else {
                ++langCounts[li];
            }
            if (!langRuns.empty() && langRuns.back().first == li) {
                ++langRuns.back().second;
            } else {
                langRuns.emplace_back(li, 1);
            }
            if (r == nullptr) {
                appendVarint(group, 0);
            } else {
                group += loaded.blocks;
            }
        }
        storeU32(group, table + 4 * n, static_cast<std::uint32_t>(group.size()));
        groupNames.push_back(out.put(group, "p"));
    }
    // Before the sync that makes the bundle durable.
    source.pages.dropSpool();

    std::string m;
    m += "{\"format\":2,\"pages\":" + std::to_string(linkCount);
    m += ",\"words\":" + std::to_string(termsWritten);
    m += ",\"groupPages\":" + std::to_string(kGroupPages);
    m += ",\"languages\":{";
    for (std::size_t i = 0; i < langs.size(); ++i) {
        if (i > 0) m += ',';
        appendJsonString(m, langs[i]);
        m += ':' + std::to_string(langCounts[i]);
    }
    m += '}';
    if (langs.size() > 1) {
        m += ",\"languageRuns\":[";
        for (std::size_t i = 0; i < langRuns.size(); ++i) {
            if (i > 0) m += ',';
            appendJsonString(m, langs[langRuns[i].first]);
            m += ',' + std::to_string(langRuns[i].second);
        }
        m += ']';
    }
    m += ",\"shardFirst\":";
    appendJsonArrayOfStrings(m, shardKeys);
    m += ",\"shards\":";
    appendJsonArrayOfStrings(m, shardNames);
    m += ",\"groups\":";
    appendJsonArrayOfStrings(m, groupNames);
    m += "}\n";
    return out.finish(m, lines);
}

// ---- reading ----------------------------------------------------------------

namespace {

std::uint32_t loadU32(std::string_view bytes, std::size_t at) {
    std::uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
    return v;
}

}  // namespace

namespace {

// Reads bits least significant first from bytes [pos, end).
class BitReader {
public:
    BitReader(std::string_view bytes, std::size_t pos, std::size_t end) : bytes_(bytes), pos_(pos), end_(end) {}
    bool bit(unsigned& b) {
        if (pos_ >= end_) return false;
        b = (static_cast<unsigned char>(bytes_[pos_]) >> used_) & 1U;
        if (++used_ == 8) {
            used_ = 0;
            ++pos_;
        }
        return true;
    }
    bool bits(unsigned n, std::uint64_t& v) {
        v = 0;
        for (unsigned i = 0; i < n; ++i) {
            unsigned b = 0;
            if (!bit(b)) return false;
            v |= std::uint64_t{b} << i;
        }
        return true;
    }

private:
    std::string_view bytes_;
    std::size_t pos_;
    std::size_t end_;
    unsigned used_ = 0;
};

}  // namespace

bool readShard(std::string_view bytes, std::vector<BundleWord>& out) {
    std::size_t pos = 0;
    while (pos < bytes.size()) {
        BundleWord& word = out.emplace_back();
        std::uint64_t n = 0;
        if (!readField(bytes, pos, word.word) || !readVarint(bytes, pos, n) || n > 8 * bytes.size() ||
            pos >= bytes.size())
            return false;
        const auto kw = static_cast<unsigned char>(bytes[pos++]);
        const unsigned k = kw & 31U;
        const unsigned w = kw >> 5;
        std::uint64_t titled = 0;
        if (!readVarint(bytes, pos, titled) || titled > n) return false;
        std::vector<bool> inTitle(n, false);
        std::uint64_t place = 0;
        for (std::uint64_t i = 0; i < titled; ++i) {
            std::uint64_t delta = 0;
            if (!readVarint(bytes, pos, delta)) return false;
            place += delta;
            if (place >= n || (i > 0 && delta == 0)) return false;
            inTitle[place] = true;
        }
        std::uint64_t size = 0;
        if (!readVarint(bytes, pos, size) || size > bytes.size() - pos) return false;
        BitReader in(bytes, pos, pos + size);
        pos += size;
        std::uint64_t page = 0;
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t q = 0;
            for (unsigned b = 0;; ++q) {
                if (!in.bit(b)) return false;
                if (b == 0) break;
            }
            std::uint64_t r = 0;
            if (!in.bits(k, r)) return false;
            page += (q << k) + r + (i == 0 ? 0 : 1);
            if (page > UINT32_MAX) return false;
            word.postings.push_back(BundlePosting{static_cast<std::uint32_t>(page), 1, inTitle[i]});
        }
        for (std::uint64_t i = 0; i < n; ++i) {
            std::uint64_t weight = 0;
            if (!in.bits(w, weight)) return false;
            word.postings[i].weight = static_cast<std::uint8_t>(weight + 1);
        }
    }
    return true;
}

bool readGroup(std::string_view bytes, std::vector<BundlePage>& out) {
    if (bytes.size() < 4) return false;
    const std::uint32_t n = loadU32(bytes, 0);
    if (bytes.size() < 4 + 4 * (std::size_t{n} + 1)) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
        std::size_t pos = loadU32(bytes, 4 + 4 * i);
        const std::size_t end = loadU32(bytes, 4 + 4 * (i + 1));
        if (pos > end || end > bytes.size()) return false;
        const std::string_view record = bytes.substr(0, end);
        BundlePage& page = out.emplace_back();
        std::uint64_t blocks = 0;
        if (!readField(record, pos, page.link) || !readField(record, pos, page.title) ||
            !readField(record, pos, page.date) || !readField(record, pos, page.lang) ||
            !readVarint(record, pos, blocks) || blocks > record.size())
            return false;
        for (std::uint64_t b = 0; b < blocks; ++b)
            if (!readField(record, pos, page.blocks.emplace_back())) return false;
        if (pos != end) return false;
    }
    return true;
}

}  // namespace sitedex
