/*
 * Runs a plotting script as a child process and turns the way it ended into a boolean and, on
 * failure, one warning. FindPlotScript gives a path only when an executable script sits beside the
 * running binary. DrawFcPlot takes such a path, spawns it, waits for it and reads its exit status;
 * the two share no state, so the caller carries the path.
 */
#include "report/plot_launcher.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <vector>

extern char** environ;

namespace pgg {

namespace {
constexpr int kExitCommandNotFound = 127;  // what env (and a shell) report for a missing interpreter
constexpr char kInstallHint[] = "install them with: sudo apt-get install python3 python3-matplotlib";
}  // namespace

std::optional<std::filesystem::path> FindPlotScript() {
    std::error_code error;
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return std::nullopt;
    std::filesystem::path script = self.parent_path() / "plot-fc";
    // A file that exists but may not be executed counts as absent.
    if (::access(script.c_str(), X_OK) != 0) return std::nullopt;
    return script;
}

bool DrawFcPlot(const std::filesystem::path& script, const std::filesystem::path& fcCsv,
                const std::filesystem::path& png, std::ostream& err) {
    std::string scriptArg = script.string(), outFlag = "-o", pngArg = png.string(), csvArg = fcCsv.string();
    // The pointers lead into the four strings above, which must stay alive and unchanged through
    // the spawn; nullptr ends the list.
    std::vector<char*> argv = {scriptArg.data(), outFlag.data(), pngArg.data(), csvArg.data(), nullptr};
    pid_t child = 0;
    // posix_spawn reports ENOENT both for a missing script and for a missing interpreter.
    const bool scriptMissing = !std::filesystem::exists(script);
    // Skipping the spawn for a missing script leaves ENOENT from posix_spawn itself to mean a
    // missing interpreter below.
    const int spawnError = scriptMissing ? ENOENT : ::posix_spawn(&child, scriptArg.c_str(), nullptr, nullptr, argv.data(), environ);
    int status = 0;
    if (spawnError == 0) {
        // A signal can interrupt the wait; without the retry status would still be 0, which reads
        // as a successful exit.
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (spawnError == 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0) return true;

    err << "warning: " << png.string() << " was not drawn: ";
    if (scriptMissing)
        err << "cannot run " << script.string() << ": " << std::strerror(ENOENT);
    else if (spawnError == ENOENT || (spawnError == 0 && WIFEXITED(status) && WEXITSTATUS(status) == kExitCommandNotFound))
        err << "python3 was not found to run " << script.string() << "; " << kInstallHint;
    else if (spawnError != 0)
        err << "cannot run " << script.string() << ": " << std::strerror(spawnError);
    else if (WIFEXITED(status))  // its own message above says why, and names python3-matplotlib when that is it
        err << script.string() << " failed with status " << WEXITSTATUS(status);
    else
        err << script.string() << " was stopped by a signal";
    err << ". The sweep's results are complete." << std::endl;
    return false;
}

}  // namespace pgg
