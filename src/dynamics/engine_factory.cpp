#include "dynamics/engine_factory.hpp"

#include "dynamics/fast_engine.hpp"

namespace pgg {

std::unique_ptr<Engine> MakeDefaultEngine(unsigned threads) { return std::make_unique<FastEngine>(threads); }

}  // namespace pgg
