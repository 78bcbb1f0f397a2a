#include "protocol/agreement.hpp"

#include <cstdlib>

namespace pgg {

bool Agreement::Add(std::int32_t cnum) {
    sum += cnum;
    if (ref1 < 0) {
        ref1 = cnum;
    } else if (ref2 < 0) {
        ref2 = cnum;
    } else if (std::abs(ref1 - cnum) + std::abs(ref1 - ref2) < kAgreementLimit) {
        ++n;
        return true;
    } else {
        ref1 = ref2 = -1;
    }
    ++n;
    return n >= kMaxRealisations;
}

double Fc(const Agreement& agreement, std::int32_t agents) {
    return static_cast<double>(agreement.Mean()) / static_cast<double>(agents);
}

}  // namespace pgg
