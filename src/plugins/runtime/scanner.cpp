// The scanner thread: choosing the next scan, walking a root, reconciling the
// rows of vanished files, and finishing (or re-queueing a yielded scan).
#include "plugins/runtime/scanner.hpp"

#include "plugins/runtime/forget_file.hpp"

#include "common/paths.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/cache/file_classifier.hpp"
#include "plugins/failure_state/failure_state_file.hpp"
#include "plugins/runtime/freshness.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/runtime/runtime_threads.hpp"
#include "plugins/runtime/validation_check.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/plugin_state.hpp"
#include "plugins/walker.hpp"

#include <sys/stat.h>

#include <array>
#include <string_view>

namespace tp {
namespace fs = std::filesystem;

namespace {

void add_with_canonical(std::vector<fs::path>& out, const fs::path& p) {
  out.push_back(p);
  std::error_code ec;
  fs::path canonical = fs::canonical(p, ec);
  if (!ec && canonical != p) out.push_back(std::move(canonical));
}

// Scan roots are canonical; configured folders may not be (a link in $HOME):
// both forms are excluded.
WalkExclusions exclusions_for(const PluginIndexRuntime& runtime, const PluginDiscovery& registry) {
  WalkExclusions ex;
  for (const auto& dir : registry.plugin_dirs) add_with_canonical(ex.plugin_dirs, dir);
  for (const auto& root : runtime.index_roots()) add_with_canonical(ex.index_roots, root);
  return ex;
}

void reconcile_root_rows(const PluginIndexRuntime& runtime, const fs::path& root, const KeySet& seen) {
  auto rows = indexed_files_under_path(runtime.state_db(), root);
  if (!rows) return;
  for (const IndexedFileRow& row : *rows) {
    if (seen.count(job_key(row.source_path, row.plugin_id))) continue;
    const fs::path source = row.source_path;
    struct stat st;
    if (cache::path_has_noindex_component(source) || ::stat(source.c_str(), &st) != 0)
      (void)forget_indexed_file(runtime, FileKey{source, row.plugin_id});
  }
}

void run_scan(PluginIndexRuntime& runtime, const ScanWork& work, bool& yielded) {
  if (work.refresh) {
    auto outcome = scan_root(runtime, work.root, work.refresh->plugin_id, work.priority);
    yielded = outcome && outcome->yielded;
    return;
  }
  const StateDb& db = runtime.state_db();
  (void)mark_scan_root_started(db, work.root);
  auto outcome = scan_root(runtime, work.root, std::nullopt, work.priority);
  yielded = outcome && outcome->yielded;
  (void)mark_scan_root_completed(db, work.root, outcome ? static_cast<int64_t>(outcome->files_checked) : 0);
}

}  // namespace

std::optional<std::string> check_scanned_file(PluginIndexRuntime& runtime, const fs::path& file,
                                              const FreshnessScan& scan, const struct stat* listed) {
  auto found = check_file_freshness(runtime.state_db(), runtime.index_roots(), file, scan, listed);
  if (!found) return std::nullopt;
  if (found->queue_attempts) {
    runtime.enqueue_found_job(file, scan.shared_record(*found->plugin), std::move(found->facts),
                              *found->queue_attempts, scan.priority);
  }
  return std::move(found->key);
}

bool walk_entry_excluded(const WalkExclusions& exclusions, const fs::path& path) {
  if (cache::path_has_noindex_component(path)) return true;
  for (const auto& dir : exclusions.plugin_dirs) {
    if (path_starts_with(path, dir)) return true;
  }
  for (const auto& root : exclusions.index_roots) {
    if (path_starts_with(path, root)) return true;
  }
  static constexpr std::array<std::string_view, 4> kNeverIndexed = {".git", "dist", "target", "node_modules"};
  const std::string name = path.filename().native();
  for (std::string_view never : kNeverIndexed) {
    if (name == never) return true;
  }
  return false;
}

Result<ScanOutcome> scan_root(PluginIndexRuntime& runtime, const fs::path& root,
                              const std::optional<std::string>& plugin_id, QueuePriority priority) {
  const PluginDiscovery registry = TP_TRY(runtime.load_plugin_registry());
  // A walk that can queue nothing is not taken, as when the registry cannot be
  // read: no plugin is enabled, or the refreshed one is not active.
  if (registry.active_plugins.empty() || (plugin_id && !registry.active_plugins.count(*plugin_id))) return ScanOutcome{};
  const cache::FileClassifier classifier(registry);
  const FreshnessScan scan{classifier, registry.active_plugins, plugin_id, priority,
                           [&](const InstalledPlugin& plugin) { return run_validation_check(runtime, plugin, false); }};
  KeySet seen;
  ScanOutcome outcome;
  auto check = [&](const fs::path& file, const struct stat* status) {
    if (auto key = check_scanned_file(runtime, file, scan, status)) {
      seen.insert(std::move(*key));
      ++outcome.files_checked;
    }
  };

  struct stat st;
  if (::stat(root.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
    check(root, &st);
  } else {
    const WalkExclusions exclusions = exclusions_for(runtime, registry);
    WalkOptions options;
    options.parent_ignores = true;
    // Jobs are taken in the order they are queued: starting a folder's largest
    // documents first keeps its longest extractions from running last, on one
    // worker, while the others sit idle. Only documents a plugin handles are
    // examined for it, and that status is the one the check reads.
    options.largest_first = [&](std::string_view name) { return scan_may_check(scan, name); };
    options.keep = [&](const fs::path& path, WalkEntryType) { return !walk_entry_excluded(exclusions, path); };
    walk_tree(root, options, [&](const WalkItem& item) {
      // A running search outranks every walk; urgent work a background one.
      if (runtime.active_search_count() > 0 ||
          (priority == QueuePriority::Background && runtime.lock_state().state().board.urgent_work_waiting())) {
        outcome.yielded = true;
        return WalkStep::Stop;
      }
      if (!item.error && item.type == WalkEntryType::File) check(item.path, item.status ? &*item.status : nullptr);
      return WalkStep::Continue;
    });
  }
  // A walk that gave way is walked again from the top; its rows are checked then.
  if (!plugin_id && !outcome.yielded) reconcile_root_rows(runtime, root, seen);
  return outcome;
}

bool scan_next(PluginIndexRuntime& runtime) {
  std::optional<ScanWork> work;
  {
    auto guard = runtime.lock_state();
    RuntimeState& s = guard.state();
    // A search running: the user waiting for it outranks every scan.
    if (s.paused || runtime.active_search_count() > 0) return false;
    // Background work also waits while a more urgent job waits.
    work = s.board.take_scan(s.board.urgent_jobs_waiting());
    if (!work) return false;
    s.scanner_running = true;
    guard.notify_all();
  }
  bool yielded = false;
  run_scan(runtime, *work, yielded);
  auto guard = runtime.lock_state();
  RuntimeState& s = guard.state();
  s.board.finish_scan(*work, yielded);
  s.scanner_running = s.board.scans_waiting();
  guard.notify_all();
  return true;
}

void scanner_loop(PluginIndexRuntime& runtime) {
  for (;;) {
    {
      auto guard = runtime.lock_state();
      guard.wait([&] {
        RuntimeState& s = guard.state();
        // The count is read under the lock, and a search that ends takes the
        // lock before it wakes us: its end is never missed.
        const bool can_take = !s.paused && runtime.active_search_count() == 0 && s.board.scan_may_be_taken();
        if (!can_take && s.scanner_running) {
          s.scanner_running = false;
          guard.notify_all();
        }
        return can_take;
      });
    }
    // Taken again under the lock: work cleared meanwhile (a plugin change, a
    // pause) is simply not taken, and the loop waits again.
    scan_next(runtime);
  }
}

}  // namespace tp
