// The freshness table of a scanned file.
#include "plugins/runtime/freshness.hpp"

#include "common/paths.hpp"
#include "common/semver.hpp"
#include "common/time.hpp"
#include "plugins/cache/cache_check.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/state_db/indexed_files.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tp {
namespace fs = std::filesystem;

std::optional<SourceFacts> source_facts(const fs::path& source) {
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return std::nullopt;
  return source_facts(st);
}

std::optional<SourceFacts> source_facts(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  // The time straight from the stat, as the cache check reads it: no second
  // look at the file, and no time the file clock cannot hold (past 2262).
  const Instant mtime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  auto text = format_rfc3339(mtime);
  if (!text) return std::nullopt;
  return SourceFacts{static_cast<int64_t>(st.st_size), std::move(*text)};
}

bool scan_may_check(const FreshnessScan& scan, std::string_view file_name) {
  const std::string* plugin = cache::plugin_id_for_extension(scan.classifier, fs::path(file_name).extension().native());
  return plugin && scan.active_plugins.count(*plugin) && (!scan.plugin_id || *scan.plugin_id == *plugin);
}

std::optional<std::string> check_file_freshness(PluginIndexRuntime& runtime, const fs::path& path,
                                                const FreshnessScan& scan, const struct stat* listed) {
  // A classified file has UTF-8 names; its folders must be too, or its row and
  // outputs would name another path.
  if (!path_is_utf8(path)) return std::nullopt;
  const cache::FileKind kind = cache::classify_file(scan.classifier, path);
  if (kind.kind != cache::FileKindTag::SupportedByPlugin || kind.plugin_id.empty()) return std::nullopt;
  if (scan.plugin_id && *scan.plugin_id != kind.plugin_id) return std::nullopt;
  const auto active = scan.active_plugins.find(kind.plugin_id);
  if (active == scan.active_plugins.end()) return std::nullopt;
  const InstalledPlugin& plugin = active->second;
  if (scan.validate && !scan.validate(plugin)) return std::nullopt;

  const auto facts = listed ? source_facts(*listed) : source_facts(path);
  if (!facts) return std::nullopt;
  const int64_t size = facts->size;
  const std::string& mtime = facts->mtime;
  std::string key = job_key(path, kind.plugin_id);

  const StateDb& db = runtime.state_db();
  const FileKey file{path, kind.plugin_id};
  auto queue = [&](uint32_t attempts) { runtime.enqueue_job(path, kind.plugin_id, attempts, scan.priority); };

  auto found = indexed_file(db, file);
  if (!found || !found->has_value()) {
    queue(1);
    return key;
  }
  const IndexedFileRow& row = **found;
  const uint32_t attempts = clamp_attempts(row.attempts);
  if (row.status == "ignored") {
    (void)refresh_indexed_file_if_status(db, IgnoredFileRefresh{path, kind.plugin_id, size, mtime, plugin.version});
    return key;
  }
  const bool same = row.source_size == size && row.source_mtime == mtime &&
                    version_at_least(plugin.version, row.plugin_version);
  if (!same) {
    (void)record_indexed_file_failure(db,
                                      stale_source_failure(file, "Source file or plugin version changed", attempts));
    queue(1);
    return key;
  }
  const cache::CacheCheck cache = cache::check_expected_cache(path, &plugin, runtime.index_roots());
  if (cache.state == cache::CacheState::Fresh) {
    (void)upsert_indexed_file_ready(db, FileFacts{path, kind.plugin_id, size, mtime, attempts, plugin.version});
    return key;
  }
  const std::string& status = row.status;
  if (status == "stale" || status == "queued" || status == "missing" || status == "processing") {
    queue(std::max<uint32_t>(attempts, 1));
  } else if (status == "failed" && row.attempts <= 3 && retry_is_due(row.retry_after)) {
    queue(attempts + 1);
  } else if (status == "failed" || status == "skipped") {
    (void)touch_indexed_file_checked(db, file);
  } else {
    (void)record_indexed_file_failure(db, stale_source_failure(file, "Cache missing", attempts));
    queue(std::max<uint32_t>(attempts, 1));
  }
  return key;
}

}  // namespace tp
