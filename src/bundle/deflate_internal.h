#pragma once
// Raw deflate (RFC 1951, no zlib or gzip wrapper): how a page record's
// text is stored (written through libdeflate), and read back by the C++
// reader (through zlib). The page inflates it with the browser's
// DecompressionStream("deflate-raw").
#include <cstddef>
#include <string>
#include <string_view>

struct libdeflate_compressor;

namespace sitedex {

// A compressor reused from record to record, its state made once. A
// record is deflated whole from memory, the case libdeflate is made for.
class Deflater {
public:
    // On the 2,000-page generated blog zlib's level 3 took 1.52 G of the
    // run's 4.64 G instructions (one worker), libdeflate's level 1 0.67 G,
    // and its records are 2 % smaller (4,187 bytes against 4,276); its
    // level 6 saves 2 % more for 0.7 G instructions more.
    static constexpr int kLevel = 1;
    Deflater();
    ~Deflater();
    Deflater(const Deflater&) = delete;
    Deflater& operator=(const Deflater&) = delete;

    // The most bytes that `bytes` bytes of input deflate to.
    std::size_t bound(std::size_t bytes);
    // Appends `in` deflated, a whole stream, to `out`. Throws
    // std::bad_alloc should libdeflate fail, which it does not with room
    // for the bound.
    void deflate(std::string_view in, std::string& out);

private:
    libdeflate_compressor* compressor_;
};

// `in` inflated, a whole stream of at most `limit` bytes, into `out`;
// false when it is malformed, cut off, followed by other bytes, or longer.
bool inflateRaw(std::string_view in, std::size_t limit, std::string& out);

}  // namespace sitedex
