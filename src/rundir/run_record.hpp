// run.json, the record of a run: program, version, seed, thread and rank
// counts, every option (the plan's JSON form, then the options that change
// nothing but speed and display), the files written, start, resume and
// finish times, and the machine. Written at start and rewritten at the end
// with "complete": true.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "io/durable_file.hpp"
#include "options/options.hpp"
#include "plan/sweep_plan.hpp"

namespace pgg {

// One run of `pgg sweep` as its directory holds it: the options asked, the
// plan and the place in it, where it writes, when it began and was resumed,
// and on how many threads and processes it runs.
struct SweepRun {
    SweepRequest request;
    SweepPlan plan;
    PlanPosition position;
    std::filesystem::path dir;
    std::int64_t started = 0;
    std::vector<std::int64_t> resumed;
    unsigned threads = 1;
    int ranks = 1;
    TidyColumns columns = TidyColumns::Density;  // the tidy files' layout, kept from the run's start
    // Whether the run keeps transcript.txt: every run begun by a build that
    // writes it (checkpoint version 5 on), so never one resumed from before.
    bool transcript = true;
    // The run's identity, in run.json and every checkpoint (NewRunId).
    std::string runId;
};

// A fresh run's identity: 128 random bits as 32 lower-case hex digits.
std::string NewRunId();

// Replaces run.json in the run's directory atomically; finished is the
// calendar time of the end, or nothing while the run is unfinished.
// Throws OutputError.
void WriteRunRecord(const SweepRun& run, const std::string& version, std::optional<std::int64_t> finished,
                    Durability durability);

}  // namespace pgg
