// libFuzzer target: any bytes must parse without crashing or hanging; the
// run's -rss_limit_mb and -malloc_limit_mb catch runaway memory.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "html/html.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static html::Arena arena;
    arena.reset();
    std::string_view input(reinterpret_cast<const char*>(data), size);
    html::ParseResult result = html::parseDocument(input, arena);
    if (result.status == html::ParseStatus::Ok && result.document == nullptr) std::abort();
    return 0;
}
