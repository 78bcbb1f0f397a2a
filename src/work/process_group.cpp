/*
 * Defaults a lone process to as many threads as usable cores.
 */
#include "work/process_group.hpp"

#include "parallel/threads.hpp"

namespace pgg {

unsigned SingleProcess::DefaultThreads() const { return UsableCores(); }

}  // namespace pgg
