// pgg-density: the classic console program. Arguments are ignored; the seed
// is the calendar time.
#include <ctime>
#include <iostream>
#include <memory>

#include "dynamics/engine_factory.hpp"
#include "classic/classic_program.hpp"
#include "protocol/console_texts.hpp"

int main() {
    auto state = std::make_unique<pgg::SimState>();
    const auto engine = pgg::MakeDefaultEngine(0);
    const auto seed = static_cast<std::uint32_t>(std::time(nullptr));
    const pgg::ConsoleTexts texts = pgg::TextsForCodeset(pgg::EnvironmentCodeset());
    return pgg::RunClassicProgram(*state, *engine, seed, std::cin, std::cout, std::cerr, texts, ".");
}
