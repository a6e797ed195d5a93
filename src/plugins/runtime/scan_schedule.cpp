// Scan scheduling and the runtime operations that take the lock for it.
#include "plugins/runtime/scan_schedule.hpp"

#include "common/os_error.hpp"
#include "plugins/runtime/job_queues.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/state_db/plugin_state.hpp"

#include <algorithm>

namespace tp {
namespace fs = std::filesystem;

void schedule_root_scan_locked(RuntimeState& state, fs::path root, QueuePriority priority) {
  const bool urgent = priority != QueuePriority::Background;
  // Rules 1 and 2: a root under scan is queued again only when an urgent request meets a
  // Background scan; a successful insert means it was not already waiting at priority.
  if (auto scanning = state.scanning_roots.find(root); scanning != state.scanning_roots.end()) {
    if (urgent && scanning->second == QueuePriority::Background && state.priority_root_set.insert(root).second) {
      state.priority_root_queue.push_front(std::move(root));
    }
    return;
  }
  if (!urgent) {
    if (state.priority_root_set.count(root)) return;
    // Only a root new to the set joins the queue, so a waiting one keeps its place.
    if (state.background_root_set.insert(root).second) state.background_root_queue.push_back(std::move(root));
    return;
  }
  if (state.priority_root_set.insert(root).second) state.priority_root_queue.push_front(root);
  // Leaving the background queue keeps a root from waiting in both; the linear find runs only when
  // the set held it.
  if (state.background_root_set.erase(root)) {
    auto it = std::find(state.background_root_queue.begin(), state.background_root_queue.end(), root);
    if (it != state.background_root_queue.end()) state.background_root_queue.erase(it);
  }
}

void clear_waiting_scans_locked(RuntimeState& state) {
  state.priority_root_queue.clear();
  state.priority_root_set.clear();
  state.background_root_queue.clear();
  state.background_root_set.clear();
  state.refresh_requests.clear();
  state.queued_refresh_keys.clear();
}

void requeue_all_roots_locked(RuntimeState& state, const std::vector<fs::path>& stored_roots) {
  clear_waiting_jobs_locked(state);
  clear_waiting_scans_locked(state);
  for (const fs::path& root : stored_roots) {
    // Rule 2 would drop a root under scan, so it is queued here directly.
    if (state.scanning_roots.count(root)) {
      // Scanned with the old plugins: scan it again with the new ones.
      if (!state.priority_root_set.count(root) && state.background_root_set.insert(root).second)
        state.background_root_queue.push_back(root);
    } else {
      // Duplicates in stored_roots merge here: the set insert fails the second time.
      schedule_root_scan_locked(state, root, QueuePriority::Background);
    }
  }
}

Status PluginIndexRuntime::add_scan_root(const fs::path& path, QueuePriority priority) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  // A path that cannot be resolved, such as a missing one, is reported before anything is stored
  // or queued.
  if (ec) return os_error(ec.value());
  TP_TRY(insert_scan_root(state_db_, canonical));
  {
    // The guard's scope ends before notify_waiters, so woken threads do not block on a lock still
    // held.
    auto guard = lock_state();
    schedule_root_scan_locked(guard.state(), std::move(canonical), priority);
  }
  notify_waiters();
  return {};
}

Status PluginIndexRuntime::rescan_after_plugin_change() {
  // The database is read before the lock is taken, not under it.
  auto roots = TP_TRY(scan_root_paths(state_db_));
  {
    auto guard = lock_state();
    requeue_all_roots_locked(guard.state(), roots);
  }
  notify_waiters();
  return {};
}

}  // namespace tp
