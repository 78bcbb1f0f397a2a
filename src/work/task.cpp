#include "work/task.hpp"

#include <utility>

#include <nlohmann/json.hpp>

namespace pgg {

HeldGenerator::HeldGenerator() noexcept = default;
HeldGenerator::HeldGenerator(std::nullopt_t) noexcept {}
HeldGenerator::HeldGenerator(const MersenneTwister& mt) : held_(new MersenneTwister(mt)) {}
HeldGenerator::HeldGenerator(const HeldGenerator& other) : held_(other ? new MersenneTwister(*other) : nullptr) {}
HeldGenerator::HeldGenerator(HeldGenerator&& other) noexcept : held_(std::exchange(other.held_, nullptr)) {}

HeldGenerator& HeldGenerator::operator=(const HeldGenerator& other) {
    if (this != &other) {
        MersenneTwister* copy = other ? new MersenneTwister(*other) : nullptr;
        delete held_;
        held_ = copy;
    }
    return *this;
}

HeldGenerator& HeldGenerator::operator=(HeldGenerator&& other) noexcept {
    if (this != &other) {
        delete held_;
        held_ = std::exchange(other.held_, nullptr);
    }
    return *this;
}

HeldGenerator::~HeldGenerator() { delete held_; }

const MersenneTwister& HeldGenerator::value() const {
    if (held_ == nullptr) throw std::bad_optional_access();
    return *held_;
}

void HeldGenerator::reset() noexcept {
    delete held_;
    held_ = nullptr;
}

using Json = nlohmann::ordered_json;

void to_json(Json& j, const MersenneTwister& mt) {
    j = Json{{"position", mt.position}, {"state", mt.state}};
}

void from_json(const Json& j, MersenneTwister& mt) {
    const Json& at = j.at("position");
    if (at.is_number_integer() && (at.get<std::int64_t>() < 0 || at.get<std::int64_t>() > kMtUnseeded))
        throw JsonValueError("bad generator position " + at.dump());
    const int position = JsonInt(at, "generator position", 0, kMtUnseeded);
    const Json& words = j.at("state");
    if (!words.is_array() || words.size() != static_cast<std::size_t>(kMtWords))
        throw JsonValueError("a generator state holds " + std::to_string(kMtWords) + " words");
    mt.position = position;
    for (std::size_t i = 0; i < mt.state.size(); ++i)
        mt.state[i] = static_cast<std::uint32_t>(
            JsonInteger(words[i], "generator word " + std::to_string(i), 0, 0xffffffffll));
    if (Degenerate(mt))
        throw JsonValueError("the generator's state is all zero, which no seeding reaches and from which it draws only "
                             "zeros");
}

void to_json(Json& j, const RealisationTask& task) {
    j = Json{{"cell", task.cell}, {"n", task.n}};
    if (task.start) j["start"] = *task.start;
}

void from_json(const Json& j, RealisationTask& task) {
    task.cell = JsonInt(j.at("cell"), "task cell");
    task.n = JsonInt(j.at("n"), "task n");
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
    o.result.cnum = JsonInt(j.at("cnum"), "cnum");
    o.result.relaxSteps = JsonInt(j.at("relax_steps"), "relax_steps");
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
