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

namespace pgg {

// Throws UsageError naming the first file that does not fit and how (the
// caller puts the front end's name of resuming before it); fills
// in each recorded file's digest (its own for a checkpoint before version
// 5), for the writer to go on from. Reads every recorded file once.
void CheckFilesAgree(const std::filesystem::path& dir, Checkpoint& checkpoint);

}  // namespace pgg
