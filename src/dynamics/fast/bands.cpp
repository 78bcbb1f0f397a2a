#include "dynamics/fast/bands.hpp"

#include <algorithm>

#include "dynamics/fast/site_data.hpp"

namespace pgg::fast {

std::size_t BandCapacity(unsigned threads) {
    return threads == 1 ? 1 : std::min<unsigned>(kMaxBands, threads * kBandsPerThread);
}

std::size_t BandsInUse(std::int32_t learners, int side, std::size_t capacity) {
    const std::size_t most = std::max<std::size_t>(1, std::min(capacity, static_cast<std::size_t>(side / kMinBandRows)));
    return std::clamp<std::size_t>(static_cast<std::size_t>(learners) / kLearnersPerBand, 1, most);
}

const std::uint32_t* FlipsBelow(const std::uint32_t* begin, const std::uint32_t* end, std::int32_t limit) {
    return std::partition_point(begin, end, [limit](std::uint32_t e) { return FlipSite(e) < limit; });
}

void SetFlips(Band& band, const std::uint32_t* flips, std::int32_t count) {
    band.flipCount = count;
    band.lowEnd = static_cast<std::int32_t>(FlipsBelow(flips, flips + count, band.lowLimit) - flips);
    band.highBegin = static_cast<std::int32_t>(FlipsBelow(flips, flips + count, band.highLimit) - flips);
}

void LayOutBands(std::vector<Band>& bands, std::size_t active, int side) {
    for (Band& band : bands) band = Band{};
    const auto rows = static_cast<std::size_t>(side);
    for (std::size_t b = 0; b < active; ++b) {
        Band& band = bands[b];
        band.rowBegin = static_cast<int>(b * rows / active);
        band.rowEnd = static_cast<int>((b + 1) * rows / active);
        band.first = band.rowBegin * side;
        band.end = band.rowEnd * side;
        band.lowLimit = std::min(band.rowBegin + kReach, band.rowEnd) * side;
        band.highLimit = std::max(band.rowEnd - kReach, band.rowBegin) * side;
    }
}

}  // namespace pgg::fast
