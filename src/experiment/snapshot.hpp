// Lattice snapshots: the strategies in force drawn as a PNG, one pixel per
// site (enlarged by an integer scale), and the job that builds one population
// exactly as a sweep's first realisation does and pictures it at chosen steps.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "dynamics/engine.hpp"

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

// Colours the kSide x kSide lattice: empty sites white, agent a blue when
// strategies[a] is 1 and orange when it is 0. Throws std::invalid_argument
// when the lattice is not kSites long or names an agent beyond strategies.
SiteImage RenderLattice(std::span<const std::int32_t> lattice, std::span<const std::uint8_t> strategies);

// Writes image as an 8-bit RGB PNG with every site as a scale x scale block,
// row 0 at the top. The file is written under a temporary name beside path
// and renamed into place, so path is either the whole image or untouched.
// Throws std::invalid_argument for a scale outside 1..kMaxSnapshotScale and
// std::runtime_error, naming the file, when writing fails.
void WritePng(const std::filesystem::path& path, const SiteImage& image, int scale);

struct SnapshotJob {
    int LN = 0;
    int NI = 4;
    int density = 0;  // percent of sites, 1..100
    std::uint32_t seed = 0;
    std::vector<int> steps;  // any order; repeats are drawn once
    int scale = 1;
    std::filesystem::path dir = ".";
};

struct SnapshotImage {
    int step = 0;
    std::filesystem::path path;
    std::int32_t cooperators = 0;  // agents drawn blue
    std::int32_t defectors = 0;    // agents drawn orange
};

// "snapshot_ni4_ln8_p60_seed42_step000100.png": the step zero-padded to six
// digits so that the files of one job sort by step.
std::string SnapshotFileName(int NI, int LN, int density, std::uint32_t seed, int step);

// Seeds state's generator with job.seed, places agentCount = density * 3600
// agents and builds them with engine, as the first realisation of a sweep
// does, then runs plain steps up to the largest requested one. At step k (0 =
// right after the build) it writes the strategies in force after k steps,
// the ones CountCooperators reports, to job.dir. Calls onImage (if set) after
// each file and returns the images in step order. Throws std::invalid_argument
// for parameters outside LN 0..24, NI 0..24, density 1..100, negative steps
// or a bad scale; std::runtime_error when a file cannot be written.
std::vector<SnapshotImage> RunSnapshotJob(SimState& state, Engine& engine, const SnapshotJob& job,
                                          const std::function<void(const SnapshotImage&)>& onImage = {});

}  // namespace pgg
