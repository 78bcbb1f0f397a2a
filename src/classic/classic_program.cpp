/*
 * Runs one console session from greeting to exit status. RunClassicProgram seeds a single
 * generator, reads LN, builds the plan and passes both to RunClassicSweeps, where the stream
 * driver hands each realisation's outcome to a SweepWriter. The generator goes by reference
 * through all the sweeps, so the seed must be set before they start.
 */
#include "classic/classic_program.hpp"

#include <algorithm>
#include <chrono>
#include <istream>
#include <ostream>

#include "options/exit_status.hpp"
#include "options/options.hpp"
#include "parallel/threads.hpp"
#include "population/sim_state.hpp"

namespace pgg {

std::int32_t ReadLearningSize(std::istream& in) {
    std::int32_t value = 0;
    // A failed extraction stores 0 for non-numbers but the type's limit for
    // numbers out of range; both count as no number.
    if (!(in >> value)) value = 0;
    return value;
}

namespace {

double MonotonicSeconds() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

}  // namespace

unsigned ClassicThreads(const char* value) {
    // Unset and 0 both reach ThreadsFor as 0. The range check keeps negative numbers out, so the
    // cast to unsigned cannot wrap.
    const unsigned threads = value == nullptr ? 0u : static_cast<unsigned>(
        ParseIntInRange("PGG_THREADS", value, 0, kMaxThreads, kThreadsForm));
    return ThreadsFor(threads);
}

SweepPlan ClassicPlan(std::int32_t LN, std::uint32_t seed, std::vector<int> prates) {
    SweepPlan plan;
    plan.streams = StreamMode::Classic;
    plan.ln = {LN};
    plan.ni.assign(std::begin(kClassicPlan), std::end(kClassicPlan));
    plan.prates = std::move(prates);
    plan.seed = seed;
    return plan;
}

bool RunClassicSweeps(const SweepPlan& plan, MersenneTwister& rng, const ClassicStreamSettings& settings,
                      std::ostream& out, std::ostream& err, const ConsoleTexts& texts,
                      const std::filesystem::path& dir, RowListeners listeners) {
    PlanPosition position;
    SweepWriter writer(plan, position, TidyColumns::Sized, true, Durability::Unsynced,
                       SweepOutput{out, err, texts, dir, nullptr}, std::move(listeners), WriterFiles::ClassicProgram);
    ClassicStreamSettings run = settings;
    // A clock given by the caller is kept; the default is a steady one, so a change of the system
    // time cannot distort measured durations.
    if (!run.seconds) run.seconds = MonotonicSeconds;
    DriveClassicStream(plan, position, rng, TidyColumns::Sized, run,
                       [&writer](const RealisationOutcome& outcome) { writer.Write(outcome); });
    return !writer.ResultFilesFailed();
}

int RunClassicProgram(std::uint32_t seed, std::istream& in, std::ostream& out, std::ostream& err,
                      const ConsoleTexts& texts, const std::filesystem::path& dir,
                      const ClassicStreamSettings& settings) {
    out << "Start->";
    MersenneTwister rng;
    SeedRandom(rng, seed);
    err << "seed: " << seed << std::endl;
    out << "R/G=" << kClassicRG << std::endl;
    out << "LN can be /4/8/12/20" << std::endl;
    out << texts.prompt << std::flush;
    const std::int32_t LN = ReadLearningSize(in);
    // Input that is no number arrives here as 0 and is judged like a typed 0; 25 is above the
    // range and ends the program before any sweep.
    if (LN < kMinLn || LN > kMaxNeighbours) {
        out << std::endl;
        err << "error: LN=" << LN << " is out of range: LN must be " << kLnValueForm << std::endl;
        return kExitBadInput;
    }
    const bool filesOk = RunClassicSweeps(ClassicPlan(LN, seed), rng, settings, out, err, texts, dir);
    out << std::endl << "Finished" << std::endl;
    // Reading LN leaves the rest of its line in the stream: after "8" and Enter, this takes the
    // newline.
    in.get();
    return filesOk ? kExitSuccess : kExitFailed;
}

}  // namespace pgg
