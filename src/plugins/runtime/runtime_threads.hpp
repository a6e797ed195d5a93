// The runtime's thread bodies. `PluginIndexRuntime::start_threads` runs one
// scanner and `worker_count()` workers, each on a detached thread holding a
// counted reference to the runtime; a body that throws stops the program
// (one line on standard error, status 101). Neither body ever returns.
#pragma once

namespace tp {

class PluginIndexRuntime;

// Walks the roots and refresh requests the scan queues hold (scanner.cpp).
void scanner_loop(PluginIndexRuntime& runtime);
// Takes and runs jobs (worker_loop.cpp).
void worker_loop(PluginIndexRuntime& runtime);

}  // namespace tp
