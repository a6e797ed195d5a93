// Available parallelism from the affinity mask (a container or `taskset` may
// allow fewer CPUs than the machine has).
#include "platform/parallelism.hpp"

#include <sched.h>

#include <thread>

namespace tp {

size_t available_parallelism() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<size_t>(count);
  }
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

}  // namespace tp
