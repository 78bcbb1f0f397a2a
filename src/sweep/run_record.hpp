// run.json, the record of a run: program, version, seed, thread and rank
// counts, every option (the plan's JSON form, then the options that change
// nothing but speed and display), the files written, start, resume and
// finish times, and the machine. Written at start and rewritten at the end
// with "complete": true.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "io/durable_file.hpp"
#include "sweep/sweep_session.hpp"

namespace pgg {

// Replaces run.json in the run's directory atomically; finished is the
// calendar time of the end, or nothing while the run is unfinished.
// Throws OutputError.
void WriteRunRecord(const SweepRun& run, const std::string& version, std::optional<std::int64_t> finished,
                    Durability durability);

}  // namespace pgg
