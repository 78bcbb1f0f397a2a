#include "dynamics/engine_factory.hpp"

#include "dynamics/fast_engine.hpp"
#include "dynamics/sequential_engine.hpp"

namespace pgg {

std::unique_ptr<Engine> MakeDefaultEngine(unsigned threads) { return std::make_unique<FastEngine>(threads); }

std::unique_ptr<Engine> MakeEngine(UpdateRule rule, unsigned threads) {
    if (rule == UpdateRule::RandomSequential) return std::make_unique<SequentialEngine>();
    return MakeDefaultEngine(threads);
}

}  // namespace pgg
