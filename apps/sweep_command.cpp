// pgg sweep: not built yet.
#include <iostream>

#include "commands.hpp"

namespace pgg::app {

void AddSweepCommand(CLI::App& app, std::function<int()>& run) {
    auto* sub = app.add_subcommand("sweep", "(not built yet)");
    sub->callback([&run] {
        run = [] {
            std::cerr << "pgg sweep: not built yet" << std::endl;
            return kExitUsage;
        };
    });
}

}  // namespace pgg::app
