// pgg snapshot: not built yet.
#include <iostream>

#include "commands.hpp"

namespace pgg::app {

void AddSnapshotCommand(CLI::App& app, std::function<int()>& run) {
    auto* sub = app.add_subcommand("snapshot", "(not built yet)");
    sub->callback([&run] {
        run = [] {
            std::cerr << "pgg snapshot: not built yet" << std::endl;
            return kExitUsage;
        };
    });
}

}  // namespace pgg::app
