// Frozen readers of the line-based checkpoints that earlier builds wrote,
// kept so that their runs still resume: version 1 (classic stream, one r/G
// and K, tidy files without the rg and noise columns) and version 2 (a
// magic line, one keyword line per field, the texts in hex, a final
// checksum line). Nothing writes these versions any more; do not change how
// they are read.
#pragma once

#include <string_view>

#include "plan/checkpoint.hpp"

namespace pgg {

inline constexpr std::string_view kCheckpointMagicV1 = "pgg-sweep-checkpoint 1";
inline constexpr std::string_view kCheckpointMagicV2 = "pgg-sweep-checkpoint 2";

// Whether text begins with the magic line of version 1 or 2.
bool IsLegacyCheckpoint(std::string_view text);

// Reads a version-1 or version-2 text; a version-1 run reads as a classic
// run with legacyColumns set. Throws CheckpointError saying what is wrong.
Checkpoint ParseLegacyCheckpoint(std::string_view text);

}  // namespace pgg
