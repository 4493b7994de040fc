// What the run sizes itself to: the CPUs it may run on, a cgroup's CPU
// quota and memory limit, the address-space limit; and the page budget
// that holds the pages in hand to the memory.
#include <algorithm>
#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "io/io.h"
#include "scan/scan_internal.h"

namespace sitedex {
namespace {

// A decimal number that is the whole of `text`; false when it is not one.
bool parseNumber(std::string_view text, std::uint64_t& value) {
    const auto [end, err] = std::from_chars(text.data(), text.data() + text.size(), value);
    return err == std::errc() && end == text.data() + text.size() && !text.empty();
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string cgroupPath(std::string_view procSelfCgroup, std::string_view controller) {
    // cgroup v2 has one line, "0::/path"; v1 lines name their controllers,
    // "4:memory:/path".
    std::string head = "0::/";
    if (!controller.empty()) head.assign(1, ':').append(controller).append(":/");
    while (!procSelfCgroup.empty()) {
        const std::size_t end = procSelfCgroup.find('\n');
        const std::string_view line = procSelfCgroup.substr(0, end);
        const std::size_t at = line.find(head);
        if (controller.empty() ? at == 0 : (at != std::string_view::npos && at > 0))
            return std::string(line.substr(at + head.size() - 1));
        if (end == std::string_view::npos) break;
        procSelfCgroup.remove_prefix(end + 1);
    }
    return {};
}

std::uint64_t memoryMax(std::string_view text) {
    std::uint64_t bytes = 0;
    // cgroup v1 writes no limit as a number near 2^63.
    return parseNumber(trimmed(text), bytes) && bytes < (std::uint64_t{1} << 62) ? bytes : 0;
}

unsigned cpuQuota(std::string_view text) {
    // "$MAX $PERIOD": MAX microseconds of CPU time in each PERIOD, or "max".
    text = trimmed(text);
    const std::size_t space = text.find(' ');
    std::uint64_t quota = 0, period = 0;
    if (space == std::string_view::npos || !parseNumber(text.substr(0, space), quota) ||
        !parseNumber(text.substr(space + 1), period) || quota == 0 || period == 0)
        return 0;
    // Part of a CPU still takes a worker; so many CPUs are not worth more than the cap.
    return static_cast<unsigned>(std::min<std::uint64_t>((quota + period - 1) / period, kMaxWorkers));
}

unsigned defaultWorkers(unsigned cpus, unsigned quota, std::uint64_t memory) {
    unsigned workers = std::max(1u, std::min(cpus, kMaxWorkers));
    if (quota != 0) workers = std::min(workers, quota);
    if (memory != 0) workers = static_cast<unsigned>(std::clamp<std::uint64_t>(memory / kMemoryPerWorker, 1, workers));
    return workers;
}

namespace {

// The smallest limit in `limitFile` of the cgroup at `path` below `mount`
// and of those above it (a limit set on a parent holds for its children),
// less what the cgroup holds already (`usageFile`: the run's own start, or
// other processes in it); 0 when none is set. Where the mount shows a
// part of the tree only (a container's), the path's leading folders that
// it does not show are left out.
std::uint64_t cgroupMemory(const std::string& mount, std::string path, const char* limitFile, const char* usageFile) {
    std::string text;
    while (!path.empty() && path != "/" && !io::readSmallFile((mount + path + "/" + limitFile).c_str(), text, 64)) {
        const std::size_t next = path.find('/', 1);
        path = next == std::string::npos ? std::string() : path.substr(next);
    }
    if (path == "/") path.clear();
    std::uint64_t least = 0;
    for (;;) {
        const std::string dir = mount + path + "/";
        const std::uint64_t max = io::readSmallFile((dir + limitFile).c_str(), text, 64) ? memoryMax(text) : 0;
        if (max != 0) {
            std::uint64_t left = max;
            if (io::readSmallFile((dir + usageFile).c_str(), text, 64)) {
                std::uint64_t used = 0;
                if (parseNumber(trimmed(text), used)) left = used < max ? max - used : 1;
            }
            if (least == 0 || left < least) least = left;
        }
        if (path.empty()) break;
        path.resize(path.rfind('/'));
    }
    return least;
}

// The smallest cpu.max quota of the cgroup and those above it; 0: none.
unsigned cgroupQuota(std::string path) {
    std::string text;
    unsigned least = 0;
    if (path == "/") path.clear();
    for (;;) {
        if (io::readSmallFile(("/sys/fs/cgroup" + path + "/cpu.max").c_str(), text, 64)) {
            const unsigned q = cpuQuota(text);
            if (q != 0 && (least == 0 || q < least)) least = q;
        }
        if (path.empty()) break;
        path.resize(path.rfind('/'));
    }
    return least;
}

}  // namespace

RunLimits readRunLimits() {
    RunLimits limits;
    std::string self;
    std::uint64_t memory = 0;
    unsigned quota = 0;
    if (io::readSmallFile("/proc/self/cgroup", self)) {
        if (const std::string v2 = cgroupPath(self, {}); !v2.empty()) {
            memory = cgroupMemory("/sys/fs/cgroup", v2, "memory.max", "memory.current");
            quota = cgroupQuota(v2);
        }
        // A machine with cgroup v1 keeps the memory controller there.
        if (const std::string v1 = cgroupPath(self, "memory"); memory == 0 && !v1.empty())
            memory = cgroupMemory("/sys/fs/cgroup/memory", v1, "memory.limit_in_bytes", "memory.usage_in_bytes");
    }
    std::uint64_t addressSpace = io::addressSpaceLimit();
    if (addressSpace != 0) {
        const std::uint64_t inUse = io::addressSpaceInUse();
        addressSpace = inUse < addressSpace ? addressSpace - inUse : 1;
    }
    limits.memory = memory == 0 ? addressSpace : addressSpace == 0 ? memory : std::min(memory, addressSpace);
    limits.addressSpaceLimited = addressSpace != 0;
    limits.workers = defaultWorkers(io::allowedCpus(), quota, limits.memory);
    return limits;
}

std::size_t PageBudget::largestPage() const {
    if (total_ < kFixed) return 0;
    return static_cast<std::size_t>((total_ - kFixed) / kPerByte);
}

bool PageBudget::take(std::size_t pageBytes, std::uint64_t& taken) {
    if (pageBytes > largestPage()) return false;
    const std::uint64_t need = cost(pageBytes);
    std::unique_lock lock(m_);
    freed_.wait(lock, [&] { return used_ + need <= total_; });
    used_ += need;
    taken = need;
    return true;
}

void PageBudget::give(std::uint64_t taken) {
    {
        std::lock_guard lock(m_);
        used_ -= taken;
    }
    freed_.notify_all();
}

}  // namespace sitedex
