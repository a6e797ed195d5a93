// The worker loop. Running jobs is not built yet: a worker waits and takes
// nothing, so no job leaves its queue and nothing claims to be indexed.
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/runtime/runtime_threads.hpp"

namespace tp {

void worker_loop(PluginIndexRuntime& runtime) {
  for (;;) {
    auto guard = runtime.lock_state();
    guard.wait([] { return false; });
  }
}

}  // namespace tp
