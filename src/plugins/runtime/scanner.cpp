// The scanner loop. Walking roots is not built yet: the scanner waits and takes
// nothing, so queued roots stay queued and `scanner_running` stays false.
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/runtime/runtime_threads.hpp"

namespace tp {

void scanner_loop(PluginIndexRuntime& runtime) {
  for (;;) {
    auto guard = runtime.lock_state();
    guard.wait([] { return false; });
  }
}

}  // namespace tp
