#pragma once
// Raw deflate (RFC 1951, no zlib or gzip wrapper) through zlib: how a page
// record's text is stored, and read back by the C++ reader. The page
// inflates it with the browser's DecompressionStream("deflate-raw").
#include <cstddef>
#include <string>
#include <string_view>

struct z_stream_s;

namespace sitedex {

// A deflate stream reused from record to record: zlib's state (some 256
// KiB) is made once, and reset for each record.
class Deflater {
public:
    // On the 2,000-page generated blog level 3 takes 0.65 s of CPU for the
    // run with the bundle, zlib's default 6 0.79 s and 1 0.62 s; its
    // records are 4 % larger than at 6 (4,205 bytes against 4,044), at 1 7 %.
    static constexpr int kLevel = 3;
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The most bytes that `bytes` bytes of input deflate to.
    std::size_t bound(std::size_t bytes);
    // Appends `in` deflated, a whole stream, to `out`. Throws
    // std::bad_alloc when zlib finds no memory.
    void deflate(std::string_view in, std::string& out);

private:
    z_stream_s* stream_;
};

// `in` inflated, a whole stream of at most `limit` bytes, into `out`;
// false when it is malformed, cut off, followed by other bytes, or longer.
bool inflateRaw(std::string_view in, std::size_t limit, std::string& out);

}  // namespace sitedex
