// The indexing runtime's shared state: what waits to be scanned, what waits to
// be extracted, what runs, and the flags the page sees. One lock guards all of
// it (runtime_lock.hpp); nothing here locks.
//
// What the lock guards: every field of `RuntimeState`, and nothing else. The
// running-search count and the run-number counter are atomics outside it
// (plugin_index_runtime.hpp).
//
// Who may do what:
//   - Only the scanner thread takes from the three scanner queues and writes
//     `scanning_roots`, `scanning_refresh_keys` and `scanner_running`.
//   - Only the worker threads take jobs (`take_next_job_locked`) and write
//     `running_job_keys` and `active_jobs`.
//   - Anyone holding the lock may queue roots, refresh requests and jobs, cancel
//     a plugin's jobs, and set `paused`, `validated_plugins` and
//     `validation_errors`.
//
// Invariants, true whenever the lock is free:
//   1. A root is in `priority_root_set` exactly when it is in
//      `priority_root_queue`, and in `background_root_set` exactly when it is in
//      `background_root_queue`; no root waits in both.
//   2. A refresh key is in `queued_refresh_keys` exactly when its request is in
//      `refresh_requests`; `scanning_refresh_keys` holds at most the one being
//      served, and `scanning_roots` at most the one root being walked.
//   3. A job key is in `priority_job_keys` exactly when a job with that key
//      waits in `immediate_jobs` or a User plugin queue, and in
//      `background_job_keys` exactly when one waits in a Background plugin
//      queue; no key is in both. A waiting job's key is never running: a pair
//      that runs is not queued again, so no two runs of one pair overlap.
//   4. Every plugin queue holds at least one job; a plugin with waiting jobs is
//      in its tier's rotation or is its tier's turn, and appears at most once in
//      the rotation.
//   5. `active_jobs` is the number of keys in `running_job_keys`.
//
// Keys join two texts with one NUL: job key = source display text + NUL +
// plugin id; refresh key = root display text + NUL + plugin id; validation
// key = plugin id + NUL + version.
#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <future>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace tp {

// A lower value is more urgent.
enum class QueuePriority : uint8_t { Immediate = 0, UserRequested = 1, Background = 2 };

// One queued extraction of one source file by one plugin.
struct PluginJob {
  std::filesystem::path source_path;
  std::string plugin_id;
  std::string run_id;     // "plugin-run-{n}", unique across restarts
  uint32_t attempts = 1;  // the number this attempt will carry; its row stores one less while it waits
  bool operator==(const PluginJob&) const = default;
};

// One plugin's waiting jobs of one tier, oldest first.
struct PluginQueue {
  std::optional<std::pair<size_t, size_t>> turn_limits;  // set once, when the queue is made
  std::deque<PluginJob> jobs;
};

// Jobs a plugin may take in a row before the next plugin's turn: 1 for OCR
// plugins, 4 for the others and without limits.
size_t turn_length(const PluginQueue& queue);
// (1, 1) for a plugin with the OCR capability, (4, 8) otherwise.
std::pair<size_t, size_t> turn_limits_for(bool ocr);

// The plugin whose turn it is and how many more jobs the turn may take.
struct PluginTurn {
  std::string plugin_id;
  size_t remaining = 0;
};

// One round-robin tier: per-plugin queues, the order their turns come, the turn.
struct JobTier {
  std::map<std::string, PluginQueue> queues;
  std::deque<std::string> rotation;
  std::optional<PluginTurn> turn;

  bool has_jobs() const;
};

// Re-check every file of one plugin under one scan root.
struct RefreshRequest {
  std::filesystem::path root_path;
  std::string plugin_id;
  bool operator==(const RefreshRequest&) const = default;
};

// The last failed validation check of a plugin.
struct PluginValidationError {
  std::string plugin_id;
  std::string plugin_name;
  std::string version;
  std::string message;
  bool operator==(const PluginValidationError&) const = default;
};

using PathSet = std::set<std::filesystem::path>;
using KeySet = std::unordered_set<std::string>;

struct RuntimeState {
  // Scan roots waiting: priority (Immediate and UserRequested, new at the front)
  // and background (new at the back).
  std::deque<std::filesystem::path> priority_root_queue;
  PathSet priority_root_set;
  std::deque<std::filesystem::path> background_root_queue;
  PathSet background_root_set;

  std::deque<RefreshRequest> refresh_requests;
  KeySet queued_refresh_keys;
  KeySet scanning_refresh_keys;
  std::map<std::filesystem::path, QueuePriority> scanning_roots;  // at most one entry

  std::deque<PluginJob> immediate_jobs;  // newest first
  JobTier user_tier;
  JobTier background_tier;
  KeySet priority_job_keys;    // Immediate and UserRequested
  KeySet background_job_keys;  // Background
  KeySet running_job_keys;

  KeySet validated_plugins;  // validation keys
  std::map<std::string, PluginValidationError> validation_errors;
  // Checks running now, by validation key; ready once the run's outcome is
  // stored. A second caller waits for it instead of starting a run of its own.
  std::map<std::string, std::shared_future<void>> running_checks;

  size_t active_jobs = 0;
  bool paused = false;
  bool scanner_running = false;

  // Any job waiting in any tier.
  bool jobs_waiting() const;
  // Any root or refresh request waiting for the scanner.
  bool scans_waiting() const;
};

std::string job_key(const std::filesystem::path& source, std::string_view plugin_id);
std::string refresh_key(const std::filesystem::path& root, std::string_view plugin_id);
std::string validation_key(std::string_view plugin_id, std::string_view version);
// True when `key` names a job of `plugin_id` (ends with NUL + id).
bool key_has_plugin(std::string_view key, std::string_view plugin_id);

// The first of the invariants above that `state` breaks, in words; none when it
// keeps them all. For tests and debug checks: it walks every queue.
std::optional<std::string> broken_invariant(const RuntimeState& state);

}  // namespace tp
