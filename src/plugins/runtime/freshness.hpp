// The freshness check of one file found by a scan: is its plugin's extracted
// text missing or out of date, and what does its row say? Acts on the row and
// queues the file when it needs extracting. Runs on the scanner thread without
// the lock; only the validation check and the queueing take it.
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
#include "plugins/runtime/runtime_state.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace tp {

class PluginIndexRuntime;

struct FreshnessScan {
  const cache::FileClassifier& classifier;
  const std::map<std::string, InstalledPlugin>& active_plugins;
  std::optional<std::string> plugin_id;  // a refresh: only this plugin's files
  QueuePriority priority = QueuePriority::Background;
  // The unforced validation check; an error passes the file over.
  std::function<Status(const InstalledPlugin&)> validate;
};

// What a row records of its source: the size and the modification time as
// `format_mtime` writes it, from one stat of the file (links followed).
struct SourceFacts {
  int64_t size = 0;
  std::string mtime;
};

// None when the file cannot be examined, is not a regular file, or its time
// lies outside the years 0 to 9999.
std::optional<SourceFacts> source_facts(const std::filesystem::path& source);
// The same from a status already taken.
std::optional<SourceFacts> source_facts(const struct stat& status);

// Whether a file of this name may be one the scan checks: its extension is
// handled by an active plugin (the refreshed one, for a refresh). The walk
// takes a file's status early only for these.
bool scan_may_check(const FreshnessScan& scan, std::string_view file_name);

// The file's job key when it was checked (whatever the table did); none when
// it was passed over (not a plugin's file, plugin inactive or failing its
// check, metadata unreadable, a path that is not valid UTF-8). `listed`, when
// given, is the file's status as the walk took it, used instead of another.
std::optional<std::string> check_file_freshness(PluginIndexRuntime& runtime, const std::filesystem::path& path,
                                                const FreshnessScan& scan, const struct stat* listed = nullptr);

}  // namespace tp
