// Lattice pictures: the strategies in force drawn as a PNG, one pixel per
// site (enlarged by an integer scale), written through libpng.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "population/sim_state.hpp"

namespace pgg {

struct Rgb {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

// Colour-blind-safe colours (Okabe-Ito blue and orange on white).
constexpr Rgb kCooperatorColour{0x00, 0x72, 0xB2};
constexpr Rgb kDefectorColour{0xE6, 0x9F, 0x00};
constexpr Rgb kEmptyColour{0xFF, 0xFF, 0xFF};

constexpr int kMaxSnapshotScale = 16;

// One colour per site, row-major: rows x cols sites.
struct SiteImage {
    int rows = 0;
    int cols = 0;
    std::vector<Rgb> sites;
};

// Colours the side x side lattice: empty sites white, agent a blue when
// strategies[a] is 1 and orange when it is 0. Throws std::invalid_argument
// when the lattice is not side * side long (or side is not positive) or
// names an agent beyond strategies.
SiteImage RenderLattice(std::span<const std::int32_t> lattice, int side, std::span<const std::uint8_t> strategies);

// Writes image as an 8-bit RGB PNG with every site as a scale x scale block,
// row 0 at the top. The file is written under a temporary name beside path
// and renamed into place, so path is either the whole image or untouched.
// Throws std::invalid_argument for a scale outside 1..kMaxSnapshotScale and
// std::runtime_error, naming the file, when writing fails.
void WritePng(const std::filesystem::path& path, const SiteImage& image, int scale);

}  // namespace pgg
