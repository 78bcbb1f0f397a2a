// The classic console program: greeting, one LN typed at the prompt, then
// the fixed plan of four density sweeps (NI = 4, 8, 12, 20).
#pragma once

#include <cstdint>
#include <filesystem>
#include <iosfwd>
#include <optional>
#include <string_view>

#include "dynamics/engine.hpp"
#include "options/exit_status.hpp"
#include "protocol/console_texts.hpp"
#include "work/ahead_chain.hpp"

namespace pgg {

constexpr int kClassicPlan[] = {4, 8, 12, 20};

// LN as the classic prompt reads it: the leading integer of the input, or 0
// when there is none or it does not fit in 32 bits.
std::int32_t ReadLearningSize(std::istream& in);

// How the classic program uses the machine; no setting changes a byte of
// its output or the generator's final position.
struct ClassicOptions {
    // Realisations at once: 1 runs them one after another on engine (which
    // may share each step among its threads); more run later realisations
    // ahead from jumped generator states, each on one thread.
    unsigned threads = 1;
    // The prediction rule of those realisations; null: the default rule.
    const PredictionRule* prediction = nullptr;
};

// The thread count that the environment variable PGG_THREADS asks for
// (value: its text, or null when unset): a whole number from 1 to 1024, or
// 0 or unset for every core this process may run on (so `taskset -c 0,1`
// means 2). Throws UsageError naming the accepted form.
unsigned ClassicThreads(const char* value);

// Runs the whole classic program with the given seed: prints the greeting,
// seeds state.rng (and writes "seed: N" to err), reads LN from in, runs the
// plan writing result files into dir, prints "Finished" and reads one last
// character. Returns the exit status: 0, 1 when a result write failed, 2 for
// an LN outside 0..24 (then no result file is created).
int RunClassicProgram(SimState& state, Engine& engine, std::uint32_t seed, std::istream& in,
                      std::ostream& out, std::ostream& err, const ConsoleTexts& texts,
                      const std::filesystem::path& dir, const ClassicOptions& options = {});

}  // namespace pgg
