/*
 * Keeps one page record per link under a lock; the lowest ordinal wins, whichever add comes first.
 */
#include "index/pages.h"

namespace sitedex {

void PageStore::add(PageRecord&& record) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = records_.find(std::string_view(record.link));
    if (it == records_.end()) {
        std::string key = record.link;
        records_.emplace(std::move(key), std::move(record));
    } else if (record.ordinal < it->second.ordinal) {
        it->second = std::move(record);
    }
}

const PageRecord* PageStore::find(std::string_view link) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto it = records_.find(link);
    // The pointer outlives the lock: rehashing leaves it valid, but a later add may overwrite the
    // record.
    return it == records_.end() ? nullptr : &it->second;
}

}  // namespace sitedex
