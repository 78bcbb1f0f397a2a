// Lattice pictures: the strategies in force as one colour per site, in
// colour-blind-safe colours, for a PNG (io/png_file.hpp).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "io/png_file.hpp"
#include "population/sim_state.hpp"

namespace pgg {

// Colour-blind-safe colours (Okabe-Ito blue and orange on white).
constexpr Rgb kCooperatorColour{0x00, 0x72, 0xB2};
constexpr Rgb kDefectorColour{0xE6, 0x9F, 0x00};
constexpr Rgb kEmptyColour{0xFF, 0xFF, 0xFF};

// Colours the side x side lattice: empty sites white, agent a blue when
// strategies[a] is 1 and orange when it is 0. Throws std::invalid_argument
// when the lattice is not side * side long (or side is not positive) or
// names an agent beyond strategies.
SiteImage RenderLattice(std::span<const std::int32_t> lattice, int side, std::span<const std::uint8_t> strategies);

}  // namespace pgg
