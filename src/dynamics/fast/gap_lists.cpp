/*
 * Lists, for each learning offset, the groups that only the learner or only its model belongs to;
 * groups both share would cancel in the difference of their payoffs, so they are left out.
 */
#include "dynamics/fast/gap_lists.hpp"

#include <algorithm>
#include <vector>

namespace pgg::fast {

void GapLists::Set(const Neighbourhood& hood, const LatticeGeometry& g) {
    // The groups of a full neighbourhood: the own one, then the interaction neighbours'.
    std::vector<Offset> groups = {{0, 0}};
    for (int j = 0; j < hood.ni; ++j) groups.push_back(kNeighbourOffsets[static_cast<std::size_t>(j)]);
    const auto contains = [](const std::vector<Offset>& set, Offset o) {
        return std::any_of(set.begin(), set.end(), [o](Offset e) { return e.row == o.row && e.col == o.col; });
    };
    int count[kMaxNeighbours] = {};
    terms = 0;
    for (int k = 0; k < hood.ln; ++k) {
        const Offset to = kNeighbourOffsets[static_cast<std::size_t>(k)];
        std::vector<Offset> model;
        for (Offset o : groups) model.push_back({o.row + to.row, o.col + to.col});
        int& n = count[k];
        // With the four adjacent sites as interaction neighbours and an adjacent model, each has
        // five groups and two are shared, which leaves three at +1 and three at -1.
        for (Offset o : groups)
            if (!contains(model, o)) {
                // A plain shift does not wrap, so it holds only away from the torus edges.
                shift[k][n] = o.row * g.side + o.col;
                sign[k][n++] = 1;
            }
        for (Offset o : model)
            if (!contains(groups, o)) {
                shift[k][n] = o.row * g.side + o.col;
                sign[k][n++] = -1;
            }
        terms = std::max(terms, n + n % 2);
    }
    // Shorter lists are padded so that one even length, terms, serves every k.
    for (int k = 0; k < hood.ln; ++k)
        for (int i = count[k]; i < terms; ++i) {
            shift[k][i] = 0;  // the learner's own group, counted with sign 0
            sign[k][i] = 0;
        }
}

}  // namespace pgg::fast
