// What --resume checks of a run directory against its checkpoint before it
// changes anything: the checkpoint names exactly the files the run has
// written by its place in the plan; each is there and at least as long as
// recorded; what the checkpoint covers of it begins with the file's header
// and holds the rows written so far (a row per realisation and per cell,
// a series row per step, an Fc per density); and, from checkpoint version
// 5 on, it has the recorded digest, so that files copied in from another
// run or spliced together are told apart from the run's own.
#pragma once

#include <filesystem>

#include "plan/checkpoint.hpp"
#include "plan/sweep_plan.hpp"

namespace pgg {

// Throws UsageError naming the first file that does not fit and how (the
// caller puts the front end's name of resuming before it); fills
// in each recorded file's digest (its own for a checkpoint before version
// 5), for the writer to go on from. Reads every recorded file once.
void CheckFilesAgree(const std::filesystem::path& dir, Checkpoint& checkpoint);

// Throws UsageError as CheckFilesAgree does unless run.json belongs to the
// checkpoint's run: from version 6 on, the same run identity, the same plan
// and the files that run writes. (A run begun before identities has a
// run.json an older build wrote, left unchecked here.)
void CheckRunRecordAgrees(const std::filesystem::path& dir, const Checkpoint& checkpoint);

// Throws UsageError as CheckFilesAgree does when resuming would cut away
// more than a stopped run can have written since its checkpoint: the
// realisation that finished and the pending ones it let through, so past
// its recorded length realisations.csv and fc.csv hold at most that many
// rows, and a classic result file that many values; more were not written
// by this run after its checkpoint.
void CheckNothingBeyond(const std::filesystem::path& dir, const Checkpoint& checkpoint);

}  // namespace pgg
