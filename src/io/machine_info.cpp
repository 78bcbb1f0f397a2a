/*
 * Collects the C library version, compiler and CPU name of the running machine, and formats epoch
 * seconds as UTC text.
 */
#include "io/machine_info.hpp"

#include <gnu/libc-version.h>

#include <ctime>
#include <fstream>

namespace pgg {

MachineInfo ThisMachine() {
    MachineInfo info;
    info.libc = std::string("glibc ") + gnu_get_libc_version();
#ifdef __VERSION__
    info.compiler = __VERSION__;
#endif
    std::ifstream cpuinfo("/proc/cpuinfo");
    std::string line;
    while (std::getline(cpuinfo, line)) {
        if (line.rfind("model name", 0) != 0) continue;
        const std::size_t colon = line.find(':');
        if (colon == std::string::npos) continue;
        std::size_t start = line.find_first_not_of(" \t", colon + 1);
        info.cpu = start == std::string::npos ? "" : line.substr(start);
        // The first line that has the key and a colon decides, even if nothing follows the colon;
        // the name is then empty and becomes "unknown" below.
        break;
    }
    if (info.cpu.empty()) info.cpu = "unknown";
    return info;
}

std::string IsoTime(std::int64_t secondsSinceEpoch) {
    const std::time_t t = static_cast<std::time_t>(secondsSinceEpoch);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char buffer[32];
    std::strftime(buffer, sizeof buffer, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return buffer;
}

}  // namespace pgg
