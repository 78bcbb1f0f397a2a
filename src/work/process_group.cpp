#include "work/process_group.hpp"

#include "parallel/threads.hpp"

namespace pgg {

unsigned SingleProcess::DefaultThreads() const { return HardwareThreads(); }

}  // namespace pgg
