// How many threads this process may usefully run at once.
#pragma once

#include <cstddef>

namespace tp {

// The CPUs this process may run on (its affinity mask), else the machine's
// hardware threads, else 1. Never 0.
size_t available_parallelism();

}  // namespace tp
