#pragma once

#include <cstddef>
#include <cstdint>
#include <random>

namespace pgg::bench {

// Draws n outputs from gen and folds them into one word, so none is optimised away.
std::uint32_t YardstickDraws(std::mt19937& gen, std::size_t n);

}  // namespace pgg::bench
