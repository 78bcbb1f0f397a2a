/*
 * Checks that the machine description is filled in, with a glibc 2.x library, and that IsoTime
 * renders epoch seconds as UTC.
 */
#include "io/machine_info.hpp"

#include <gtest/gtest.h>

namespace pgg {
namespace {

TEST(MachineInfo, MachineAndTime) {
    const MachineInfo machine = ThisMachine();
    EXPECT_EQ(machine.libc.rfind("glibc 2.", 0), 0u) << machine.libc;
    EXPECT_FALSE(machine.compiler.empty());
    EXPECT_FALSE(machine.cpu.empty());
    EXPECT_EQ(IsoTime(0), "1970-01-01T00:00:00Z");
    EXPECT_EQ(IsoTime(1700000000), "2023-11-14T22:13:20Z");
}

}  // namespace
}  // namespace pgg
