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

std::string cgroupPath(std::string_view procSelfCgroup) {
    // cgroup v2 has one line, "0::/path"; v1 lines name their controllers.
    while (!procSelfCgroup.empty()) {
        const std::size_t end = procSelfCgroup.find('\n');
        const std::string_view line = procSelfCgroup.substr(0, end);
        if (line.starts_with("0::/")) return std::string(line.substr(3));
        if (end == std::string_view::npos) break;
        procSelfCgroup.remove_prefix(end + 1);
    }
    return {};
}

std::uint64_t memoryMax(std::string_view text) {
    std::uint64_t bytes = 0;
    return parseNumber(trimmed(text), bytes) ? bytes : 0;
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

RunLimits readRunLimits() {
    RunLimits limits;
    // The smallest memory.max and cpu.max of the process's cgroup and of
    // those above it: a limit set on a parent holds for its children.
    std::string text;
    std::uint64_t cgroupMemory = 0;
    unsigned quota = 0;
    if (io::readSmallFile("/proc/self/cgroup", text)) {
        std::string path = cgroupPath(text);
        for (;;) {
            const std::string dir = "/sys/fs/cgroup" + path;
            if (io::readSmallFile((dir + "/memory.max").c_str(), text, 64)) {
                const std::uint64_t max = memoryMax(text);
                if (max != 0 && (cgroupMemory == 0 || max < cgroupMemory)) cgroupMemory = max;
                // What the cgroup holds already (the run's own start, or
                // other processes in it) is not the run's to take.
                if (max != 0 && io::readSmallFile((dir + "/memory.current").c_str(), text, 64)) {
                    const std::uint64_t current = memoryMax(text);
                    const std::uint64_t left = current < max ? max - current : 1;
                    cgroupMemory = std::min(cgroupMemory, left);
                }
            }
            if (io::readSmallFile((dir + "/cpu.max").c_str(), text, 64)) {
                const unsigned q = cpuQuota(text);
                if (q != 0 && (quota == 0 || q < quota)) quota = q;
            }
            if (path.empty() || path == "/") break;
            path.resize(path.rfind('/'));
        }
    }
    std::uint64_t addressSpace = io::addressSpaceLimit();
    if (addressSpace != 0) {
        const std::uint64_t inUse = io::addressSpaceInUse();
        addressSpace = inUse < addressSpace ? addressSpace - inUse : 1;
    }
    limits.memory = cgroupMemory == 0 ? addressSpace
                    : addressSpace == 0 ? cgroupMemory
                                        : std::min(cgroupMemory, addressSpace);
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
