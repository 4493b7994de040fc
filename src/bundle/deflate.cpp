// Raw deflate streams: written through libdeflate, read through zlib.
#include "bundle/deflate_internal.h"

#include <libdeflate.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>

namespace sitedex {
namespace {

// Raw deflate for zlib: negative window bits, the largest window.
constexpr int kRawWindowBits = -15;

Bytef* inputOf(std::string_view in) {
    // zlib's interface is not const-correct; it never writes the input.
    return reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));  // NOLINT(cppcoreguidelines-pro-type-const-cast)
}

}  // namespace

Deflater::Deflater() : compressor_(libdeflate_alloc_compressor(kLevel)) {
    if (compressor_ == nullptr) throw std::bad_alloc();
}

Deflater::~Deflater() { libdeflate_free_compressor(compressor_); }

std::size_t Deflater::bound(std::size_t bytes) { return libdeflate_deflate_compress_bound(compressor_, bytes); }

void Deflater::deflate(std::string_view in, std::string& out) {
    const std::size_t start = out.size();
    out.resize(start + bound(in.size()));
    // With room for the bound, the stream always fits: 0 is no outcome.
    const std::size_t written =
        libdeflate_deflate_compress(compressor_, in.data(), in.size(), out.data() + start, out.size() - start);
    out.resize(start + written);
    if (written == 0) throw std::bad_alloc();
}

bool inflateRaw(std::string_view in, std::size_t limit, std::string& out) {
    z_stream stream{};
    if (inflateInit2(&stream, kRawWindowBits) != Z_OK) throw std::bad_alloc();
    const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&stream, inflateEnd);
    stream.next_in = inputOf(in);
    stream.avail_in = static_cast<uInt>(in.size());
    out.clear();
    for (;;) {
        // Grows by half, up to one byte past the limit: a stream that fills
        // that byte is too long.
        const std::size_t have = out.size();
        const std::size_t room = std::min(limit + 1, std::max<std::size_t>(4096, have + have / 2));
        out.resize(room);
        stream.next_out = reinterpret_cast<Bytef*>(out.data() + have);
        stream.avail_out = static_cast<uInt>(room - have);
        const int status = inflate(&stream, Z_NO_FLUSH);
        out.resize(stream.total_out);
        if (status == Z_STREAM_END) return out.size() <= limit && stream.avail_in == 0;
        if (status == Z_MEM_ERROR) throw std::bad_alloc();
        if (status != Z_OK && status != Z_BUF_ERROR) return false;
        if (out.size() > limit) return false;
        // No progress with room to spare: the input is cut off.
        if (stream.avail_out != 0) return false;
    }
}

}  // namespace sitedex
