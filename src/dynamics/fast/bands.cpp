#include "dynamics/fast/bands.hpp"

#include <algorithm>

namespace pgg::fast {

std::size_t BandCapacity(unsigned threads) {
    return threads == 1 ? 1 : std::min<unsigned>(kMaxBands, threads * kBandsPerThread);
}

std::size_t BandsInUse(std::int32_t learners, std::size_t capacity) {
    return std::clamp<std::size_t>(static_cast<std::size_t>(learners) / kLearnersPerBand, 1, capacity);
}

void LayOutBands(std::vector<Band>& bands, std::size_t active) {
    for (Band& band : bands) band = Band{};
    for (std::size_t b = 0; b < active; ++b) {
        Band& band = bands[b];
        band.rowBegin = static_cast<int>(b * kSide / active);
        band.rowEnd = static_cast<int>((b + 1) * kSide / active);
        band.first = band.rowBegin * kSide;
        band.end = band.rowEnd * kSide;
        band.lowLimit = std::min(band.rowBegin + kReach, band.rowEnd) * kSide;
        band.highLimit = std::max(band.rowEnd - kReach, band.rowBegin) * kSide;
    }
}

}  // namespace pgg::fast
