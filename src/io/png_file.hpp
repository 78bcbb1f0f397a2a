// PNG files of images made of coloured sites, one pixel per site enlarged by
// an integer scale, written through libpng (its only user) and replaced
// atomically.
#pragma once

#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>


namespace pgg {

struct Rgb {
    std::uint8_t r;
    std::uint8_t g;
    std::uint8_t b;
    friend constexpr bool operator==(const Rgb&, const Rgb&) = default;
};

constexpr int kMaxPngScale = 16;

// One colour per site, row-major: rows x cols sites.
struct SiteImage {
    int rows = 0;
    int cols = 0;
    std::vector<Rgb> sites;
};

// Writes image as an 8-bit RGB PNG with every site as a scale x scale block,
// row 0 at the top. The file is written under a temporary name beside path
// and renamed into place, so path is either the whole image or untouched.
// Throws std::invalid_argument for a scale outside 1..kMaxPngScale and
// std::runtime_error, naming the file, when writing fails.
void WritePng(const std::filesystem::path& path, const SiteImage& image, int scale);

}  // namespace pgg
