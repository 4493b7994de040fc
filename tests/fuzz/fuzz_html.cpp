// libFuzzer target: any bytes must parse without crashing or hanging, and
// the tree must hang together (fuzz/tree_check.h, which also reads every
// string of the tree so that ASan sees views that dangle).
// The arena must stay in proportion to the input; the run's -rss_limit_mb
// and -malloc_limit_mb catch runaway memory elsewhere.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/tree_check.h"
#include "html/html.h"

namespace {

void require(bool ok) {
    if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // One arena per input: an arena kept across inputs would hold chunks
    // from one run to the next, which libFuzzer takes for leaks and answers
    // with a full leak scan.
    html::Arena arena;
    std::string_view input(reinterpret_cast<const char*>(data), size);
    html::ParseResult result = html::parseDocument(input, arena);
    // The tree costs memory in proportion to the page: html::arenaLimit,
    // which the replay test in tests/html applies too. The parser enforces
    // it, so passing it means the enforcement broke.
    require(arena.peakBytes() <= html::arenaLimit(size));
    if (result.status == html::ParseStatus::Ok) {
        require(result.document != nullptr);
        require(treecheck::checkTree(result.document, treecheck::maxNodesIn(arena.peakBytes())) == nullptr);
    } else {
        require(result.document == nullptr);
    }
    return 0;
}
