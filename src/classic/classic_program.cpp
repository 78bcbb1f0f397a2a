#include "classic/classic_program.hpp"

#include <sched.h>

#include <algorithm>
#include <istream>
#include <memory>
#include <ostream>

#include "classic/density_sweep.hpp"
#include "classic/ahead_feed.hpp"
#include "options/options.hpp"
#include "parallel/threads.hpp"
#include "population/param_point.hpp"

namespace pgg {

std::int32_t ReadLearningSize(std::istream& in) {
    std::int32_t value = 0;
    // A failed extraction stores 0 for non-numbers but the type's limit for
    // numbers out of range; both count as no number.
    if (!(in >> value)) value = 0;
    return value;
}

namespace {

// The cores this process may run on (taskset, cgroups), or every core when
// that cannot be told: realisations run ahead each want a core of their own.
unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) return HardwareThreads();
    return std::max(1, CPU_COUNT(&set));
}

}  // namespace

unsigned ClassicThreads(const char* value) {
    const unsigned threads = value == nullptr ? 0u : static_cast<unsigned>(
        ParseIntInRange("PGG_THREADS", value, 0, kMaxThreads, kThreadsForm));
    return threads != 0 ? threads : UsableCores();
}

int RunClassicProgram(SimState& state, Engine& engine, std::uint32_t seed, std::istream& in,
                      std::ostream& out, std::ostream& err, const ConsoleTexts& texts,
                      const std::filesystem::path& dir, const ClassicOptions& options) {
    out << "Start->";
    SeedRandom(state.rng, seed);
    err << "seed: " << seed << std::endl;
    out << "R/G=" << state.RG << std::endl;
    out << "LN can be /4/8/12/20" << std::endl;
    out << texts.prompt << std::flush;
    state.LN = ReadLearningSize(in);
    if (state.LN < 0 || state.LN > kMaxNeighbours) {
        out << std::endl;
        err << "error: LN=" << state.LN << " is out of range: LN must be an integer from 0 to 24"
            << std::endl;
        return kExitBadInput;
    }
    const std::vector<int> densities = ClassicDensities();
    SweepOutput io{out, err, texts, dir, nullptr};
    std::unique_ptr<SpeculativeFeed> feed;
    if (options.threads > 1)
        feed = std::make_unique<SpeculativeFeed>(state, densities, options.threads, options.prediction);
    bool filesOk = true;
    for (int ni : kClassicPlan) {
        state.NI = ni;
        filesOk = RunDensitySweep(state, engine, GroupSize(ni), densities, io, feed.get()) && filesOk;
    }
    out << std::endl << "Finished" << std::endl;
    in.get();
    return filesOk ? kExitSuccess : kExitFailed;
}

}  // namespace pgg
