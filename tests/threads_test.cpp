#include "parallel/threads.hpp"

#include <gtest/gtest.h>

#include "test_support.hpp"

namespace pgg {
namespace {

using testing::OneCpuAffinity;

TEST(Threads, ZeroThreadsMeansTheUsableCores) {
    EXPECT_EQ(ThreadsFor(3), 3u);
    EXPECT_EQ(ThreadsFor(0), UsableCores());
    EXPECT_GE(ThreadsFor(0), 1u);
}

// Under a narrowed affinity (taskset -c 0 here) 0 threads means the CPUs
// this process may run on, not every core of the machine.
TEST(Threads, ZeroThreadsMeansTheCpusThisProcessMayRunOn) {
    unsigned allowed = 0;
    {
        const OneCpuAffinity pinned;
        allowed = static_cast<unsigned>(CPU_COUNT(&pinned.allowed));
        EXPECT_EQ(ThreadsFor(0), 1u);
    }
    EXPECT_EQ(ThreadsFor(0), allowed);
}

}  // namespace
}  // namespace pgg
