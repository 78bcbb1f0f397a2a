// pgg: the scriptable front end over the simulation library.
#include <functional>
#include <string>

#include "commands.hpp"

int main(int argc, char** argv) {
    CLI::App app{"pgg: the spatial public goods game on a diluted 600 x 600 lattice"};
    app.set_version_flag("--version", pgg::app::VersionText());
    app.require_subcommand(1);
    std::function<int()> run;
    pgg::app::AddSweepCommand(app, run);
    pgg::app::AddSnapshotCommand(app, run);
    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here with status 0; every parse error maps to 2.
        return app.exit(e) == 0 ? 0 : pgg::app::kExitUsage;
    }
    return run ? run() : pgg::app::kExitUsage;
}
