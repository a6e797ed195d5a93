// The indexing runtime's shared state: the work board (work_board.hpp: what
// waits to be scanned, what waits to be extracted, what runs), the validation
// results and the flags the page sees. One lock guards all of it
// (runtime_lock.hpp); nothing here locks.
//
// What the lock guards: every field of `RuntimeState`, and nothing else. The
// running-search count and the run-number counter are atomics outside it
// (plugin_index_runtime.hpp).
//
// Who may do what:
//   - Only the scanner thread takes scans from the board (`take_scan`,
//     `finish_scan`) and writes `scanner_running`.
//   - Only the worker threads take and release jobs (`take_next_job`,
//     `release_job`).
//   - Anyone holding the lock may queue roots, refresh requests and jobs, cancel
//     a plugin's jobs, and set `paused`, `validated_plugins` and
//     `validation_errors`.
#pragma once

#include "plugins/runtime/work_board.hpp"

#include <future>
#include <map>
#include <string>

namespace tp {

// The last failed validation check of a plugin.
struct PluginValidationError {
  std::string plugin_id;
  std::string plugin_name;
  std::string version;
  std::string message;
  bool operator==(const PluginValidationError&) const = default;
};

struct RuntimeState {
  WorkBoard board;

  KeySet validated_plugins;  // validation keys
  std::map<std::string, PluginValidationError> validation_errors;
  // Checks running now, by validation key; ready once the run's outcome is
  // stored. A second caller waits for it instead of starting a run of its own.
  std::map<std::string, std::shared_future<void>> running_checks;

  bool paused = false;
  bool scanner_running = false;
};

}  // namespace tp
