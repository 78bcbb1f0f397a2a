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

namespace pgg {

constexpr int kClassicPlan[] = {4, 8, 12, 20};

// LN as the classic prompt reads it: the leading integer of the input, or 0
// when there is none or it does not fit in 32 bits.
std::int32_t ReadLearningSize(std::istream& in);

// Runs the whole classic program with the given seed: prints the greeting,
// seeds state.rng (and writes "seed: N" to err), reads LN from in, runs the
// plan writing result files into dir, prints "Finished" and reads one last
// character. Returns the exit status: 0, 1 when a result write failed, 2 for
// an LN outside 0..24 (then no result file is created).
int RunClassicProgram(SimState& state, Engine& engine, std::uint32_t seed, std::istream& in,
                      std::ostream& out, std::ostream& err, const ConsoleTexts& texts,
                      const std::filesystem::path& dir);

}  // namespace pgg
