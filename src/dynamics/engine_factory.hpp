// The engine the front ends run by default.
#pragma once

#include <memory>

#include "dynamics/engine.hpp"

namespace pgg {

// The default engine for `threads` worker threads (0 means all cores); every
// engine gives the same results as the plain one.
std::unique_ptr<Engine> MakeDefaultEngine(unsigned threads);

}  // namespace pgg
