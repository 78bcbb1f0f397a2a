#include "work/task.hpp"

#include <nlohmann/json.hpp>

namespace pgg {

using Json = nlohmann::ordered_json;

void to_json(Json& j, const MersenneTwister& mt) {
    j = Json{{"position", mt.position}, {"state", mt.state}};
}

void from_json(const Json& j, MersenneTwister& mt) {
    const int position = j.at("position").get<int>();
    if (position < 0 || position > kMtUnseeded)
        throw JsonValueError("bad generator position " + std::to_string(position));
    const Json& words = j.at("state");
    if (!words.is_array() || words.size() != static_cast<std::size_t>(kMtWords))
        throw JsonValueError("a generator state holds " + std::to_string(kMtWords) + " words");
    mt.position = position;
    for (std::size_t i = 0; i < mt.state.size(); ++i) mt.state[i] = words[i].get<std::uint32_t>();
}

void to_json(Json& j, const RealisationTask& task) {
    j = Json{{"cell", task.cell}, {"n", task.n}};
    if (task.start) j["start"] = *task.start;
}

void from_json(const Json& j, RealisationTask& task) {
    task.cell = j.at("cell").get<std::int32_t>();
    task.n = j.at("n").get<std::int32_t>();
    task.start.reset();
    if (j.contains("start")) task.start = j.at("start").get<MersenneTwister>();
}

void to_json(Json& j, const RealisationOutcome& o) {
    j = Json{{"task", o.task},
             {"cnum", o.result.cnum},
             {"relax_steps", o.result.relaxSteps},
             {"stationary", o.result.stationary},
             {"seconds", o.seconds},
             {"transcript", o.transcript},
             {"series", o.series},
             {"largest_cluster", o.result.largestCluster},
             {"coop_survives", o.result.cooperatorsSurvive},
             {"defect_survives", o.result.defectorsSurvive}};
    if (o.end) j["end"] = *o.end;
}

void from_json(const Json& j, RealisationOutcome& o) {
    o.task = j.at("task").get<RealisationTask>();
    o.result.cnum = j.at("cnum").get<std::int32_t>();
    o.result.relaxSteps = j.at("relax_steps").get<int>();
    o.result.stationary = j.at("stationary").get<bool>();
    o.seconds = j.at("seconds").get<double>();
    o.transcript = j.at("transcript").get<std::string>();
    o.series = j.at("series").get<std::string>();
    // Outcomes kept before the survival fields existed belong to runs that
    // write no survival columns.
    o.result.largestCluster = j.value("largest_cluster", std::int32_t{0});
    o.result.cooperatorsSurvive = j.value("coop_survives", false);
    o.result.defectorsSurvive = j.value("defect_survives", false);
    if (o.result.largestCluster < 0) throw JsonValueError("bad largest cluster size");
    o.end.reset();
    if (j.contains("end")) o.end = j.at("end").get<MersenneTwister>();
}

}  // namespace pgg
