// The fast engine: the same strategies, counts and generator stream as the
// plain step, from compact per-agent data instead of the agent table.
//
// What it keeps per realisation: each agent's neighbour list sized to
// max(LN, NI), strategies as bytes, and every group's cooperator count and
// share, updated only where strategies flipped. A step then draws its whole
// block of numbers at once, and only an agent whose chosen model plays the
// other strategy needs payoffs and a Fermi test; most of those tests are
// settled by proven bounds on W without calling exp. The lattice is cut into
// bands of rows, one per thread, and every band knows where its draws start,
// so any number of threads gives the same result as one.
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
