// Which neighbour offsets count for the realisation: the first LN are the
// learning neighbourhood (a run of low bits of a site's mask), the first NI
// the interaction neighbourhood, with whether each is closed under
// negation and the learning neighbours' count and j-th offset of a mask.
#pragma once

#include <cstdint>

#include "dynamics/fast/bit_tables.hpp"
#include "population/sim_state.hpp"

namespace pgg::fast {

// Whether the first n offsets are closed under negation: then b is in a's
// list exactly when a is in b's, so the groups an agent belongs to are the
// ones centred on itself and on its interaction neighbours.
constexpr bool SymmetricPrefix(int n) {
    for (int j = 0; j < n; ++j) {
        bool found = false;
        for (int k = 0; k < n; ++k)
            found = found || (kNeighbourOffsets[static_cast<std::size_t>(k)].row == -kNeighbourOffsets[static_cast<std::size_t>(j)].row &&
                              kNeighbourOffsets[static_cast<std::size_t>(k)].col == -kNeighbourOffsets[static_cast<std::size_t>(j)].col);
        if (!found) return false;
    }
    return true;
}

struct Neighbourhood {
    int ln = 0;
    int ni = 0;
    std::uint32_t learnBits = 0;  // the first LN neighbour bits
    bool symmetric = true;        // the first NI offsets are closed under negation
    bool learnSymmetric = true;   // the first LN offsets are
    bool learnByte = true;        // LN <= 8: the learning bits are a byte

    // Takes NI and LN, each already checked to lie in 0..24.
    void Set(int NI, int LN) {
        ln = LN;
        ni = NI;
        learnBits = (1u << LN) - 1u;
        symmetric = SymmetricPrefix(NI);
        learnSymmetric = SymmetricPrefix(LN);
        learnByte = LN <= 8;
    }

    // The learning neighbours of a site with mask m.
    unsigned LearningCount(std::uint32_t m) const {
        const std::uint32_t bits = m & learnBits;  // below bit 24
        if (learnByte) return kBitsInByte[bits];  // no branch on the neighbours present
        if (bits == learnBits) return static_cast<unsigned>(ln);
        return CountBits24(bits);
    }

    // The offset of learning neighbour j (j below the count) of a site with mask m.
    int LearningOffset(std::uint32_t m, unsigned j) const {
        const std::uint32_t bits = m & learnBits;
        if (learnByte) return kSelectInByte[bits][j];
        if (bits == learnBits) return static_cast<int>(j);
        return SelectBit24(bits, j);
    }
};

}  // namespace pgg::fast
