// The checks that turn `pgg snapshot`'s command-line text into a snapshot job.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "snapshot/snapshot_job.hpp"

namespace pgg {

// The options as given on the command line; ln, ni and density are required.
struct SnapshotArgs {
    std::string ln, ni, density;
    std::optional<std::string> seed;  // absent: the clock
    std::string streams = "classic";
    std::string size = "600";
    std::string steps = "0,10,100,1000";
    std::string scale = "1";
    std::string out = ".";
    std::string threads = "0";
    std::string update = "synchronous";
};

struct SnapshotRequest {
    SnapshotJob job;
    unsigned threads = 0;  // 0: every CPU this process may run on
    bool seedFromClock = false;
};

// Checks every option and creates the output directory when it is missing;
// clockSeed is the seed when none is given. Throws UsageError for the first
// bad option, naming it, the value and the accepted form, and for a side
// other than 600 on the classic stream.
SnapshotRequest CheckSnapshotArgs(const SnapshotArgs& args, std::uint32_t clockSeed);

}  // namespace pgg
