// What the run sizes itself to: the cgroup files' texts, the default number
// of workers, the affinity mask, and the page budget.
#include <gtest/gtest.h>
#include <sched.h>

#include <cstdint>
#include <string>

#include "io/io.h"
#include "scan/scan_internal.h"

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(RunLimits, CgroupFilesAreRead) {
    EXPECT_EQ("/system.slice/cron.service", sitedex::cgroupPath("0::/system.slice/cron.service\n"));
    EXPECT_EQ("/", sitedex::cgroupPath("0::/\n"));
    // cgroup v1 lines name controllers; the v2 line may come after them.
    EXPECT_EQ("", sitedex::cgroupPath("12:memory:/user.slice\n1:name=systemd:/user.slice\n"));
    EXPECT_EQ("/a", sitedex::cgroupPath("1:name=systemd:/x\n0::/a\n"));
    EXPECT_EQ("/user.slice", sitedex::cgroupPath("12:memory:/user.slice\n0::/\n", "memory"));
    EXPECT_EQ("", sitedex::cgroupPath("12:cpu:/user.slice\n", "memory"));
    EXPECT_EQ(0u, sitedex::memoryMax("9223372036854771712\n"));  // cgroup v1's "no limit"
    EXPECT_EQ(0u, sitedex::memoryMax("max\n"));
    EXPECT_EQ(536870912u, sitedex::memoryMax("536870912\n"));
    EXPECT_EQ(0u, sitedex::memoryMax("12ab\n"));
    EXPECT_EQ(0u, sitedex::cpuQuota("max 100000\n"));
    EXPECT_EQ(2u, sitedex::cpuQuota("150000 100000\n"));
    EXPECT_EQ(1u, sitedex::cpuQuota("1000 100000\n"));
    EXPECT_EQ(4u, sitedex::cpuQuota("400000 100000"));
    EXPECT_EQ(0u, sitedex::cpuQuota("0 100000\n"));
    EXPECT_EQ(sitedex::kMaxWorkers, sitedex::cpuQuota("999999999999 1\n"));
}

TEST(RunLimits, DefaultWorkersFollowCpusQuotaAndMemory) {
    struct Case {
        unsigned cpus, quota;
        std::uint64_t memory;
        unsigned workers;
    };
    const Case cases[] = {
        {15, 0, 0, 15},          // the CPUs of the affinity mask
        {1, 0, 0, 1},            // taskset -c 0
        {0, 0, 0, 1},            // the mask could not be read
        {15, 2, 0, 2},           // cpu.max 150000 100000
        {4, 8, 0, 4},            // a quota above the mask
        {16, 0, 160 * kMiB, 5},  // 160 MiB: a worker for each 32 MiB
        {16, 0, 10 * kMiB, 1},   // at least one
        {1000, 0, 0, sitedex::kMaxWorkers},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.workers, sitedex::defaultWorkers(c.cpus, c.quota, c.memory))
            << c.cpus << " " << c.quota << " " << c.memory;
}

// The CPUs counted are those the process may run on, not the machine's.
TEST(RunLimits, AllowedCpusFollowTheAffinityMask) {
    cpu_set_t saved;
    ASSERT_EQ(0, ::sched_getaffinity(0, sizeof saved, &saved));
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(0, ::sched_setaffinity(0, sizeof one, &one));
    EXPECT_EQ(1u, io::allowedCpus());
    ASSERT_EQ(0, ::sched_setaffinity(0, sizeof saved, &saved));
    EXPECT_EQ(static_cast<unsigned>(CPU_COUNT(&saved)), io::allowedCpus());
}

// A page whose cost exceeds the budget never fits; one that fits waits for
// room only while others hold it; without a limit all fit.
TEST(PageBudget, PagesBeyondTheBudgetAreRefused) {
    sitedex::PageBudget budget(sitedex::PageBudget::cost(1000));
    EXPECT_EQ(1000u, budget.largestPage());
    std::uint64_t taken = 0;
    EXPECT_FALSE(budget.take(1001, taken));
    EXPECT_EQ(0u, taken);
    ASSERT_TRUE(budget.take(1000, taken));
    EXPECT_EQ(sitedex::PageBudget::cost(1000), taken);
    budget.give(taken);
    ASSERT_TRUE(budget.take(10, taken));
    budget.give(taken);
    EXPECT_FALSE(sitedex::PageBudget(0).limited());
    EXPECT_EQ(0u, sitedex::PageBudget(sitedex::PageBudget::kFixed - 1).largestPage());
}

}  // namespace
