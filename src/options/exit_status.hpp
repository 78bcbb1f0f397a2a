// The exit statuses of every program and subcommand, in one place.
#pragma once

namespace pgg {

constexpr int kExitSuccess = 0;
// The run failed: an output file could not be written (a sweep keeps its
// last checkpoint), or the program could not start its work.
constexpr int kExitFailed = 1;
// Bad input, or a run that cannot start as asked; nothing was written.
constexpr int kExitBadInput = 2;
// A sweep stopped on request before its end; its last checkpoint is kept,
// so --resume goes on from there.
constexpr int kExitStopped = 3;

}  // namespace pgg
