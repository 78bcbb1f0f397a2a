// The fast engine: the same strategies, counts and generator stream as the
// plain step, from compact per-site data instead of the agent table.
//
// What it keeps per realisation, per lattice site: a mask of which
// neighbour offsets hold an agent (the neighbour lists are its set bits in
// offset order), the strategy as a byte, and the place of the group centred
// there in a table of shares by (group size, cooperators), moved by one
// whenever a member flips. A step draws its numbers in blocks, and only a
// learner whose chosen model plays the other strategy needs payoffs and a
// Fermi test; most of those tests are settled by proven bounds on W without
// calling exp. The lattice is cut into bands of rows, and every band knows
// where its draws start, so any number of threads gives the result of one;
// with several threads one of them draws the next step's block while the
// others decide.
#pragma once

#include <memory>

#include "dynamics/engine.hpp"

namespace pgg {

class FastEngine final : public Engine {
public:
    // threads = 0 means one per hardware thread.
    explicit FastEngine(unsigned threads);
    ~FastEngine() override;
    FastEngine(const FastEngine&) = delete;
    FastEngine& operator=(const FastEngine&) = delete;

    void Build(SimState& state) override;
    void Step(SimState& state) override;
    std::int32_t CountCooperators(const SimState& state) const override;
    void Strategies(const SimState& state, std::span<std::uint8_t> out) const override;

    // Threads the engine runs on, the calling one included.
    unsigned Threads() const;
    // Agents of the last Build with learning neighbours: a step draws twice as many numbers.
    std::int32_t Learners() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace pgg
