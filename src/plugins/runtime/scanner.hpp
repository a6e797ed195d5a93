// The scanner: one thread that walks the scan roots and refresh requests the
// scan queues hold, checks every file it finds (freshness.hpp) and forgets
// rows whose files are gone.
//
// Choice of work, under the lock, checked again after every wake-up: the front
// priority root, else the front refresh request, else the front background
// root; nothing while paused or while a search runs (the user waiting for it
// outranks every scan, as with the workers' jobs). Background work (refresh
// requests and background roots) also waits while a more urgent job waits
// (Immediate or User tier): such a walk would give way at its first file.
// Waiting sets `scanner_running` false and has no time-out; the end of a search
// wakes it (the count is changed, then the lock taken and released, then all
// waiters woken, so the end is never missed).
//
// Every walk gives way to a search that starts; a walk at Background also to
// urgent work (a priority root waiting, an Immediate or User job waiting). It
// stops between two entries and is queued again at the front of its queue, so
// a yielded scan is walked again once nothing outranks it, never lost. Only the
// scanner takes and finishes scans on the board (`WorkBoard::take_scan`,
// `finish_scan`) and writes `scanner_running`. The lock is held
// only to choose, to test for urgent work and to finish; never while the disk
// is read.
//
// Excluded from every walk: a path with a component ending in ".noindex" (any
// case), the plugin folders, the index roots, entries named exactly ".git",
// "dist", "target" or "node_modules", and what `.ignore` files name (also
// those above the root). `.gitignore` excludes nothing. Symbolic links are not
// followed.
#pragma once

#include "common/error.hpp"
#include "plugins/runtime/freshness.hpp"
#include "plugins/runtime/runtime_state.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tp {

class PluginIndexRuntime;
struct InstalledPlugin;

struct ScanOutcome {
  uint64_t files_checked = 0;
  bool yielded = false;  // the walk gave way to a search or to urgent work
};

// Walks one root (a folder, or a single file) and checks its files; without a
// plugin id, then forgets the rows under the root whose files are gone. With no
// plugin enabled (or the refreshed plugin not active) nothing is walked, checked
// or forgotten: the scan counts 0 files.
Result<ScanOutcome> scan_root(PluginIndexRuntime& runtime, const std::filesystem::path& root,
                              const std::optional<std::string>& plugin_id, QueuePriority priority);

// The check of one file a walk found (freshness.hpp) and the queueing it asks
// for, the job carrying the plugin record and facts the check found. The
// file's job key when it was checked; none when it was passed over.
std::optional<std::string> check_scanned_file(PluginIndexRuntime& runtime, const std::filesystem::path& file,
                                              const FreshnessScan& scan, const struct stat* listed = nullptr);

// Takes the next scan the rules above allow and runs it to its end (or its
// yield); false when nothing may be taken now. Never waits.
bool scan_next(PluginIndexRuntime& runtime);

// The walk's exclusions for one entry below the root.
struct WalkExclusions {
  std::vector<std::filesystem::path> plugin_dirs;  // as discovered and canonical
  std::vector<std::filesystem::path> index_roots;  // as configured and canonical
};
bool walk_entry_excluded(const WalkExclusions& exclusions, const std::filesystem::path& path);

}  // namespace tp
