// The freshness check of one file found by a scan: is its plugin's extracted
// text missing or out of date, and what does its row say? Acts on the row and
// answers whether the file is to be queued, with the plugin record and the
// facts its job carries. Runs on the scanner thread without the lock; only the
// validation check takes it.
//
// First matching line wins, for a file an active plugin handles whose check
// passes and whose metadata is readable:
//   no row                                  -> queue, attempts 1
//   "ignored"                               -> refresh its facts; nothing queued
//   same size, mtime text, version >= row's:
//     outputs Fresh                         -> row "ready" again (attempts kept)
//     stale/queued/missing/processing       -> queue, row attempts (at least 1)
//     failed, attempts <= 3, retry due      -> queue, attempts + 1
//     failed otherwise, skipped             -> only checked_at
//     any other (ready)                     -> "stale" / "Cache missing", queue
//   size, mtime text or version differ      -> "stale" / "Source file or plugin
//                                              version changed", queue, attempts 1
#pragma once

#include "plugins/cache/file_classifier.hpp"
#include "plugins/discovery.hpp"
#include "plugins/runtime/work_board.hpp"
#include "plugins/state_db/state_db.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

struct FreshnessScan {
  const cache::FileClassifier& classifier;
  const std::map<std::string, InstalledPlugin>& active_plugins;
  std::optional<std::string> plugin_id;  // a refresh: only this plugin's files
  QueuePriority priority = QueuePriority::Background;
  // The unforced validation check; an error passes the file over.
  std::function<Status(const InstalledPlugin&)> validate;
  // The records the walk's queued jobs carry: one shared copy per plugin.
  mutable std::map<std::string, std::shared_ptr<const InstalledPlugin>> shared_records = {};

  std::shared_ptr<const InstalledPlugin> shared_record(const InstalledPlugin& plugin) const;
};

// Whether a file of this name may be one the scan checks: its extension is
// handled by an active plugin (the refreshed one, for a refresh). The walk
// takes a file's status early only for these.
bool scan_may_check(const FreshnessScan& scan, std::string_view file_name);

// What the check found of a file it checked.
struct FileCheck {
  std::string key;  // the file's job key
  // Set when the file is to be queued ("queue" above): the job's attempts.
  std::optional<uint32_t> queue_attempts;
  const InstalledPlugin* plugin = nullptr;  // the scan's active record of its plugin
  SourceFacts facts;
};

// The check of a file (whatever the table did); none when it was passed over
// (not a plugin's file, plugin inactive or failing its check, metadata
// unreadable, a path that is not valid UTF-8). `listed`, when given, is the
// file's status as the walk took it, used instead of another. `index_roots`
// are where its outputs are looked for.
std::optional<FileCheck> check_file_freshness(const StateDb& db, const std::vector<std::filesystem::path>& index_roots,
                                              const std::filesystem::path& path, const FreshnessScan& scan,
                                              const struct stat* listed = nullptr);

}  // namespace tp
