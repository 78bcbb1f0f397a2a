// How many worker threads a thread count given by the user means: "0 means
// every CPU this process may run on", written once for every front end,
// engine and process group.
#pragma once

#include <sched.h>

#include <algorithm>
#include <thread>

namespace pgg {

// The CPUs this process may run on (its affinity: taskset, a cgroup's
// cpuset), or the machine's cores as the C++ library reports them when the
// affinity cannot be read; at least 1.
inline unsigned UsableCores() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) return static_cast<unsigned>(std::max(1, CPU_COUNT(&set)));
    return std::max(1u, std::thread::hardware_concurrency());
}

// The worker threads that `requested` asks for: itself, or UsableCores() for 0.
inline unsigned ThreadsFor(unsigned requested) { return requested != 0 ? requested : UsableCores(); }

}  // namespace pgg
