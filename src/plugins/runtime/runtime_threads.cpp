// Starting the runtime's detached threads.
#include "plugins/runtime/runtime_threads.hpp"

#include "common/fatal.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"

#include <fmt/format.h>

#include <exception>
#include <system_error>
#include <thread>

namespace tp {
namespace {

using Body = void (*)(PluginIndexRuntime&);

// The shared_ptr copy held by the thread keeps the runtime alive for the thread's whole life; a
// body that throws or returns stops the program.
void run_body(std::shared_ptr<PluginIndexRuntime> runtime, Body body, const char* name) {
  try {
    body(*runtime);
  } catch (const std::exception& e) {
    fatal_stop(fmt::format("plugin runtime {} thread failed: {}", name, e.what()));
  } catch (...) {
    fatal_stop(fmt::format("plugin runtime {} thread failed", name));
  }
  fatal_stop(fmt::format("plugin runtime {} thread ended", name));
}

void spawn(const std::shared_ptr<PluginIndexRuntime>& runtime, Body body, const char* name) {
  try {
    // The std::thread constructor reports a thread that cannot be started by throwing
    // std::system_error.
    std::thread(run_body, runtime, body, name).detach();
  } catch (const std::system_error&) {
    fatal_stop("failed to spawn thread");
  }
}

}  // namespace

void PluginIndexRuntime::start_threads(const std::shared_ptr<PluginIndexRuntime>& runtime) {
  spawn(runtime, scanner_loop, "scanner");
  // One scanner is started, then worker_count() workers, each with its own reference.
  for (size_t i = 0; i < runtime->worker_count(); ++i) spawn(runtime, worker_loop, "worker");
}

}  // namespace tp
