// The classic console program: greeting, one LN typed at the prompt, then
// the fixed plan of four density sweeps (NI = 4, 8, 12, 20), run on the
// classic stream by the same driver as `pgg sweep` (sweep/classic_stream),
// writing only the classic result files into the working directory: no
// lock, no run record, no tidy files, no checkpoint.
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <stop_token>
#include <vector>

#include "plan/sweep_plan.hpp"
#include "protocol/console_texts.hpp"
#include "sweep/classic_stream.hpp"
#include "report/sweep_writer.hpp"

namespace pgg {

constexpr int kClassicPlan[] = {4, 8, 12, 20};

// LN as the classic prompt reads it: the leading integer of the input, or 0
// when there is none or it does not fit in 32 bits.
std::int32_t ReadLearningSize(std::istream& in);

// The thread count that the environment variable PGG_THREADS asks for
// (value: its text, or null when unset): a whole number from 1 to 1024, or
// 0 or unset for every core this process may run on (so `taskset -c 0,1`
// means 2). Throws UsageError naming the accepted form.
unsigned ClassicThreads(const char* value);

// The classic program's plan for one LN: NI 4, 8, 12, 20 over prates
// (the classic 5, 10, ..., 100 unless given) on the classic stream from seed.
SweepPlan ClassicPlan(std::int32_t LN, std::uint32_t seed, std::vector<int> prates = ClassicPRates());

// Runs plan's sweeps on the classic stream from rng (left after the last
// realisation run): the transcript to out, the classic result files into
// dir, a failed write of one only warned of on err. listeners hear each
// row as it is written; a stop ends the run at the next step, after the
// last whole realisation. Returns false when a result-file write failed.
bool RunClassicSweeps(const SweepPlan& plan, MersenneTwister& rng, const ClassicStreamSettings& settings,
                      std::ostream& out, std::ostream& err, const ConsoleTexts& texts,
                      const std::filesystem::path& dir, RowListeners listeners = {});

// Runs the whole classic program with the given seed: prints the greeting,
// seeds the generator (and writes "seed: N" to err), reads LN from in, runs
// the plan writing result files into dir, prints "Finished" and reads one
// last character. Returns the exit status: 0, 1 when a result write failed,
// 2 for an LN outside 0..24 (then no result file is created). settings:
// how the stream runs (threads, running ahead), never what it writes.
int RunClassicProgram(std::uint32_t seed, std::istream& in, std::ostream& out, std::ostream& err,
                      const ConsoleTexts& texts, const std::filesystem::path& dir,
                      const ClassicStreamSettings& settings = {});

}  // namespace pgg
