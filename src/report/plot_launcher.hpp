// Drawing the Fc-density figure of a finished sweep with the plot-fc script
// that is installed beside the executables.
#pragma once

#include <filesystem>
#include <iosfwd>
#include <optional>

namespace pgg {

// The plot-fc script beside the running executable, if it is there.
std::optional<std::filesystem::path> FindPlotScript();

// Runs script on fcCsv to draw png (no shell is involved, so paths are taken
// literally). Returns true when the image was drawn; otherwise explains on err
// why not and how to install what is missing.
bool DrawFcPlot(const std::filesystem::path& script, const std::filesystem::path& fcCsv,
                const std::filesystem::path& png, std::ostream& err);

}  // namespace pgg
