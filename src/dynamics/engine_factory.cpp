#include "dynamics/engine_factory.hpp"

#include "dynamics/monte_carlo.hpp"

namespace pgg {

std::unique_ptr<Engine> MakeDefaultEngine(unsigned /*threads*/) { return std::make_unique<PlainEngine>(); }

}  // namespace pgg
