// Realisations as units of work. A task names one realisation of one cell
// of a plan, counted in plan order, and may carry the generator it must
// start from; its outcome carries everything the output files and the
// transcript need from it. Both are plain values: copied between threads,
// kept in a checkpoint and sent between processes through the one JSON form
// below (text for files, CBOR on the wire, doubles bit for bit).
//
// The JSON form of a task is {"cell", "n"} and, with a start generator,
// "start"; of an outcome {"task", "cnum", "relax_steps", "stationary",
// "seconds", "transcript", "series", "largest_cluster", "coop_survives",
// "defect_survives"} (the last three false or 0 when absent, as in outcomes
// kept before they existed) and, with a generator after it, "end";
// of a generator {"position", "state"} (the 624 words). The texts must be
// UTF-8 for JSON text (a realisation's own lines are ASCII); CBOR carries
// any bytes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "io/json_value.hpp"
#include "protocol/realisation.hpp"
#include "rng/mersenne_twister.hpp"

namespace pgg {

// Which realisation of a plan: its cell's index in plan order and n, its
// number within the cell (0-based).
struct RealisationId {
    std::int32_t cell = 0;
    std::int32_t n = 0;
    friend bool operator==(const RealisationId&, const RealisationId&) = default;
};

// A generator state that may be absent, held out of place and read as a
// std::optional is: a task or outcome without one (every one of the
// independent streams) moves as a word, and one with one copies it whole.
class HeldGenerator {
public:
    // Implicit, as std::optional's are: `= std::nullopt` and `= rng` read the same.
    HeldGenerator() noexcept;
    HeldGenerator(std::nullopt_t) noexcept;
    HeldGenerator(const MersenneTwister& mt);
    HeldGenerator(const HeldGenerator& other);
    HeldGenerator(HeldGenerator&& other) noexcept;
    HeldGenerator& operator=(const HeldGenerator& other);
    HeldGenerator& operator=(HeldGenerator&& other) noexcept;
    ~HeldGenerator();

    bool has_value() const { return held_ != nullptr; }
    explicit operator bool() const { return has_value(); }
    const MersenneTwister& operator*() const { return *held_; }
    MersenneTwister& operator*() { return *held_; }
    const MersenneTwister* operator->() const { return held_; }
    MersenneTwister* operator->() { return held_; }
    // The state; throws std::bad_optional_access when there is none.
    const MersenneTwister& value() const;
    void reset() noexcept;
    friend bool operator==(const HeldGenerator& a, const HeldGenerator& b) {
        return a.has_value() == b.has_value() && (!a || *a == *b);
    }

private:
    MersenneTwister* held_ = nullptr;  // owned
};

// A realisation to run, and where its draws start.
struct RealisationTask : RealisationId {
    // The generator the realisation starts from (the classic stream, where
    // draws run on from one realisation into the next); without it the
    // runner takes the realisation's own keyed stream.
    HeldGenerator start = std::nullopt;
    friend bool operator==(const RealisationTask&, const RealisationTask&) = default;
};

// Whether two tasks name the same realisation, whatever they start from.
inline bool SameRealisation(const RealisationId& a, const RealisationId& b) { return a == b; }

struct RealisationOutcome {
    RealisationTask task;
    RealisationResult result;
    double seconds = 0.0;    // wall time of the realisation
    std::string transcript{};  // its lines of the classic transcript, from "->DrawGraph" to "n=..,cnum=.."
    std::string series{};      // its series.csv rows; empty unless the plan writes series (or they are parked)
    // The generator after the realisation, for a task that carried its start:
    // where the next realisation of the same stream begins.
    HeldGenerator end = std::nullopt;
};

// from_json raises JsonValueError (io/json_value.hpp) for a value out of range.
void to_json(nlohmann::ordered_json& j, const MersenneTwister& mt);
void from_json(const nlohmann::ordered_json& j, MersenneTwister& mt);
void to_json(nlohmann::ordered_json& j, const RealisationTask& task);
void from_json(const nlohmann::ordered_json& j, RealisationTask& task);
void to_json(nlohmann::ordered_json& j, const RealisationOutcome& outcome);
void from_json(const nlohmann::ordered_json& j, RealisationOutcome& outcome);

}  // namespace pgg
