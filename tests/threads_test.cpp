#include "parallel/threads.hpp"

#include <gtest/gtest.h>

namespace pgg {
namespace {

TEST(Threads, ZeroThreadsMeansAllCores) {
    EXPECT_EQ(ThreadsFor(3), 3u);
    EXPECT_EQ(ThreadsFor(0), UsableCores());
    EXPECT_GE(ThreadsFor(0), 1u);
}

// Under a narrowed affinity (taskset -c 0 here) 0 threads means the CPUs
// this process may run on, not every core of the machine.
TEST(Threads, ZeroThreadsMeansTheCpusThisProcessMayRunOn) {
    cpu_set_t saved;
    ASSERT_EQ(sched_getaffinity(0, sizeof(saved), &saved), 0);
    int first = 0;
    while (!CPU_ISSET(first, &saved)) ++first;
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(first, &one);
    ASSERT_EQ(sched_setaffinity(0, sizeof(one), &one), 0);
    const unsigned narrowed = ThreadsFor(0);
    ASSERT_EQ(sched_setaffinity(0, sizeof(saved), &saved), 0);
    EXPECT_EQ(narrowed, 1u);
    EXPECT_EQ(ThreadsFor(0), static_cast<unsigned>(CPU_COUNT(&saved)));
}

}  // namespace
}  // namespace pgg
