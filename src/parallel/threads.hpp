// How many worker threads a thread count given by the user means: "0 means
// all cores", written once for every front end, engine and process group.
#pragma once

#include <algorithm>
#include <thread>

namespace pgg {

// The cores of this machine as the C++ library reports them, at least 1.
inline unsigned HardwareThreads() { return std::max(1u, std::thread::hardware_concurrency()); }

// The worker threads that `requested` asks for: itself, or HardwareThreads() for 0.
inline unsigned ThreadsFor(unsigned requested) { return requested != 0 ? requested : HardwareThreads(); }

}  // namespace pgg
