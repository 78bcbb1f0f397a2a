#include "streams/stream_key.hpp"

#include <bit>
#include <cmath>
#include <stdexcept>
#include <string>

namespace pgg {

namespace {

std::uint32_t CountWord(int value, const char* name) {
    if (value < 0) {
        throw std::invalid_argument(std::string("stream key: ") + name + " must be a non-negative integer, got " +
                                    std::to_string(value));
    }
    return static_cast<std::uint32_t>(value);
}

// The high and low halves of value's IEEE-754 bits, with -0.0 taken as +0.0.
std::array<std::uint32_t, 2> DoubleWords(double value, const char* name) {
    if (!std::isfinite(value)) {
        throw std::invalid_argument(std::string("stream key: ") + name + " must be a finite number, got " +
                                    std::to_string(value));
    }
    if (value == 0.0) value = 0.0;
    const auto bits = std::bit_cast<std::uint64_t>(value);
    return {static_cast<std::uint32_t>(bits >> 32), static_cast<std::uint32_t>(bits)};
}

}  // namespace

std::string_view StreamModeName(StreamMode mode) { return mode == StreamMode::Classic ? "classic" : "independent"; }

std::optional<StreamMode> StreamModeNamed(std::string_view name) {
    if (name == "classic") return StreamMode::Classic;
    if (name == "independent") return StreamMode::Independent;
    return std::nullopt;
}

StreamKey RealisationKey(const ParamPoint& point, std::uint32_t seed, std::uint32_t realisation) {
    const auto rg = DoubleWords(point.RG, "r/G");
    const auto noise = DoubleWords(point.noise, "the noise K");
    return {kStreamFormatVersion,
            realisation,
            CountWord(point.NI, "NI"),
            CountWord(point.LN, "LN"),
            CountWord(point.PRate, "PRate"),
            CountWord(point.side, "the lattice side"),
            rg[0],
            rg[1],
            noise[0],
            noise[1],
            seed};
}

MersenneTwister RealisationStream(const ParamPoint& point, std::uint32_t seed, std::uint32_t realisation) {
    const StreamKey key = RealisationKey(point, seed, realisation);
    MersenneTwister mt;
    SeedByArray(mt, key);
    return mt;
}

MersenneTwister FreshStream(StreamMode mode, const ParamPoint& point, std::uint32_t seed, std::uint32_t realisation) {
    if (mode == StreamMode::Independent) return RealisationStream(point, seed, realisation);
    MersenneTwister mt;
    SeedRandom(mt, seed);
    return mt;
}

}  // namespace pgg
