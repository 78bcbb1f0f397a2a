// The reduction of one density's realisations to its Fc: three realisations
// when the third agrees with the first two, otherwise five, and Fc as the
// truncated integer mean of their cnum over the agent count.
#pragma once

#include <cstdint>

namespace pgg {

constexpr int kAgreementLimit = 30;
constexpr int kMaxRealisations = 5;

// The running reduction of one density's realisations.
struct Agreement {
    std::int32_t sum = 0;
    std::int32_t ref1 = -1;
    std::int32_t ref2 = -1;
    std::int32_t n = 0;

    // Takes one realisation's cnum; true when the density needs no more.
    bool Add(std::int32_t cnum);
    // The truncated integer mean of the cnum values taken so far (n > 0).
    std::int32_t Mean() const { return sum / n; }
};

// Fc of a finished density: the truncated mean over the agents placed (both > 0).
double Fc(const Agreement& agreement, std::int32_t agents);

}  // namespace pgg
