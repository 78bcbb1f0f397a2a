#include "parallel/threads.hpp"

#include <gtest/gtest.h>

namespace pgg {
namespace {

TEST(Threads, ZeroThreadsMeansAllCores) {
    EXPECT_EQ(ThreadsFor(3), 3u);
    EXPECT_EQ(ThreadsFor(0), HardwareThreads());
    EXPECT_GE(ThreadsFor(0), 1u);
}

}  // namespace
}  // namespace pgg
