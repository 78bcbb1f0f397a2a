// What a run record says about where a run happened, and calendar time in
// the form run records use.
#pragma once

#include <cstdint>
#include <string>

namespace pgg {

// Where a run happens: exp comes from the C library, so last-bit agreement
// across machines depends on these.
struct MachineInfo {
    std::string libc;      // "glibc 2.36"
    std::string compiler;  // __VERSION__ of the build
    std::string cpu;       // "model name" of /proc/cpuinfo
};
// This machine's details; the CPU is "unknown" when /proc/cpuinfo names none.
MachineInfo ThisMachine();

// Calendar time as ISO 8601 UTC, "2024-05-01T12:00:00Z".
std::string IsoTime(std::int64_t secondsSinceEpoch);

}  // namespace pgg
