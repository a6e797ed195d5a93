// The indexing service as searches see it: scan roots, queued paths, and the count
// of running searches that keeps plugin work idle while a search runs.
//
// This holds only what searches use. Scan roots are recorded in the state
// database (when it could be opened over the index roots) and kept in memory with
// the queued paths, in arrival order, without duplicates; the scanner and worker
// threads that will consume them are not part of it yet.
//
// Invariants:
//   1. `active_searches` is raised once per started search and lowered once when it
//      ends (`search_started` / `search_ended`), never under the runtime lock.
//   2. After each change the lock is taken and released before `wakeup` is
//      notified, so a thread that checked the count under the lock and is about to
//      wait cannot miss the wake-up.
//   3. Every scan root is canonical (absolute, links resolved).
//
//     runtime.search_started();
//     ... search ...
//     runtime.search_ended();
#pragma once

#include "common/error.hpp"
#include "plugins/state_db/state_db.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <vector>

namespace tp {

enum class QueuePriority { Immediate, UserRequested, Background };

class PluginIndexRuntime {
 public:
  PluginIndexRuntime(std::vector<std::filesystem::path> plugin_roots, std::vector<std::filesystem::path> index_roots);

  // Canonicalises `path` (a failure of the file system is the error), records it
  // in the state database (a database failure is the error) and keeps it as a scan
  // root at `priority`; a root already held is kept once.
  Status add_scan_root(const std::filesystem::path& path, QueuePriority priority);

  // Canonicalises `path` and queues it for extraction at Immediate priority, at the
  // front of the queue; a path already queued moves to the front.
  Status queue_path(const std::filesystem::path& path);

  // Raise or lower the running-search count and wake every waiting thread.
  void search_started();
  void search_ended();

  // Copies, for the summary and tests.
  std::vector<std::filesystem::path> scan_roots() const;
  std::vector<std::filesystem::path> queued_paths() const;

  const std::vector<std::filesystem::path>& plugin_roots() const { return plugin_roots_; }
  const std::vector<std::filesystem::path>& index_roots() const { return index_roots_; }
  // The state database; none without index roots or when it could not be opened.
  const std::optional<StateDb>& state_db() const { return state_db_; }

  // Running searches (streaming and one-shot); workers start no job while above 0.
  std::atomic<uint64_t> active_searches{0};
  // The one condition variable the runtime's threads wait on, with `mutex()`.
  std::condition_variable wakeup;
  std::mutex& mutex() { return mu_; }

 private:
  void notify_all();

  const std::vector<std::filesystem::path> plugin_roots_;
  const std::vector<std::filesystem::path> index_roots_;
  std::optional<StateDb> state_db_;
  mutable std::mutex mu_;  // guards scan_roots_ and queued_
  std::vector<std::pair<std::filesystem::path, QueuePriority>> scan_roots_;
  std::vector<std::filesystem::path> queued_;  // front first
};

}  // namespace tp
