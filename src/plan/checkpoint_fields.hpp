// The parts of a checkpoint document that its head and its journal's
// records share: the place in the plan and the recorded files, to JSON and
// back with every value checked. For plan/ only.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "plan/checkpoint.hpp"

namespace pgg {

// The place in the plan as the document keeps it, with `cnums` standing
// for its cnums (by default the list itself).
nlohmann::ordered_json PositionJson(const PlanPosition& position, nlohmann::ordered_json cnums);
nlohmann::ordered_json PositionJson(const PlanPosition& position);
// Reads PositionJson's form back (without "survival": counts of zero);
// throws JsonValueError naming the field.
PlanPosition PositionOf(const nlohmann::ordered_json& position);

// The recorded files: name, length and, when known, the digest.
nlohmann::ordered_json FilesJson(const std::vector<FileLength>& files);
// Reads FilesJson's form back, with digests required when `digests`;
// throws JsonValueError naming the field (`what`[i]).
std::vector<FileLength> FilesOf(const nlohmann::ordered_json& files, bool digests, const std::string& what = "files");

}  // namespace pgg
