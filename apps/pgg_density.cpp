// pgg-density: the classic console program. Arguments are ignored; the seed
// is the calendar time. In the environment, PGG_THREADS sets the threads
// (unset or 0: every core) and PGG_SPECULATION=off keeps the realisations
// one after another with every thread inside each step.
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <memory>

#include "classic/classic_program.hpp"
#include "dynamics/engine_factory.hpp"
#include "options/options.hpp"
#include "protocol/console_texts.hpp"

int main() {
    unsigned threads = 1;
    bool speculate = true;
    try {
        threads = pgg::ClassicThreads(std::getenv("PGG_THREADS"));
        speculate = pgg::RunAheadAllowed(std::getenv("PGG_SPECULATION"));
    } catch (const pgg::UsageError& e) {
        std::cerr << "error: " << e.what() << std::endl;
        return pgg::kExitBadInput;
    }
    pgg::ClassicOptions options;
    options.threads = speculate ? threads : 1;
    auto state = std::make_unique<pgg::SimState>();
    const auto engine = pgg::MakeDefaultEngine(options.threads > 1 ? 1 : threads);
    const auto seed = static_cast<std::uint32_t>(std::time(nullptr));
    const pgg::ConsoleTexts texts = pgg::TextsForCodeset(pgg::EnvironmentCodeset());
    return pgg::RunClassicProgram(*state, *engine, seed, std::cin, std::cout, std::cerr, texts, ".", options);
}
