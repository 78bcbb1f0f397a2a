// pgg-density: the classic console program. Arguments are ignored; the seed
// is the calendar time. In the environment, PGG_THREADS sets the threads
// (unset or 0: every core this process may run on) and PGG_RUN_AHEAD=off
// keeps the realisations one after another with every thread inside each step.
#include <cstdlib>
#include <ctime>
#include <iostream>

#include "classic/classic_program.hpp"
#include "options/exit_status.hpp"
#include "options/options.hpp"
#include "protocol/console_texts.hpp"

int main() {
    pgg::ClassicStreamSettings settings;
    try {
        settings.threads = pgg::ClassicThreads(std::getenv("PGG_THREADS"));
        settings.runAhead = pgg::RunAheadFromEnvironment(std::cerr);
    } catch (const pgg::UsageError& e) {
        std::cerr << "error: " << e.what() << std::endl;
        return pgg::kExitBadInput;
    }
    const auto seed = static_cast<std::uint32_t>(std::time(nullptr));
    const pgg::ConsoleTexts texts = pgg::TextsForCodeset(pgg::EnvironmentCodeset());
    return pgg::RunClassicProgram(seed, std::cin, std::cout, std::cerr, texts, ".", settings);
}
