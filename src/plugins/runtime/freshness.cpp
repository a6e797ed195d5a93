// The freshness table of a scanned file.
#include "plugins/runtime/freshness.hpp"

#include "common/paths.hpp"
#include "common/semver.hpp"
#include "plugins/cache/cache_check.hpp"
#include "plugins/state_db/indexed_files.hpp"

#include <sys/stat.h>

#include <algorithm>

namespace tp {
namespace fs = std::filesystem;

// One copy per plugin id. The first call copies `plugin` into the map, and later calls with the
// same id return that copy whatever record is passed. The map is mutable, so a const scan can fill
// it.
std::shared_ptr<const InstalledPlugin> FreshnessScan::shared_record(const InstalledPlugin& plugin) const {
  auto& record = shared_records[plugin.id];
  if (!record) record = std::make_shared<const InstalledPlugin>(plugin);
  return record;
}

// A prefilter on the extension alone. It asks whether the classifier maps the extension to a
// plugin, whether that plugin is active, and whether it matches a refresh's plugin. It runs
// neither full classification nor `validate`.
bool scan_may_check(const FreshnessScan& scan, std::string_view file_name) {
  const std::string* plugin = cache::plugin_id_for_extension(scan.classifier, fs::path(file_name).extension().native());
  return plugin && scan.active_plugins.count(*plugin) && (!scan.plugin_id || *scan.plugin_id == *plugin);
}

std::optional<FileCheck> check_file_freshness(const StateDb& db, const std::vector<fs::path>& index_roots,
                                              const fs::path& path, const FreshnessScan& scan,
                                              const struct stat* listed) {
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

  // The walk's stat, when given, saves a second one. Without facts the file is passed over.
  auto facts = listed ? source_facts(*listed) : source_facts(path);
  if (!facts) return std::nullopt;
  // `queue_attempts` starts empty, so returning `check` unchanged means the file was checked but
  // not queued.
  FileCheck check{job_key(path, kind.plugin_id), std::nullopt, &plugin, std::move(*facts)};
  const int64_t size = check.facts.size;
  const std::string& mtime = check.facts.mtime;

  const FileKey file{path, kind.plugin_id};
  auto queue = [&](uint32_t attempts) {
    check.queue_attempts = attempts;
    return check;
  };

  auto found = indexed_file(db, file);
  // Without a row (the lookup gave nothing or the row is absent), the file is queued with attempts
  // 1.
  if (!found || !found->has_value()) return queue(1);
  const IndexedFileRow& row = **found;
  const uint32_t attempts = clamp_attempts(row.attempts);
  const std::optional<FileStatus> status = parse_file_status(row.status);
  if (status == FileStatus::Ignored) {
    (void)refresh_indexed_file_if_status(db, IgnoredFileRefresh{path, kind.plugin_id, size, mtime, plugin.version});
    return check;
  }
  // A newer active version still counts as the same. Row version 1.2 with active 1.3 passes; row
  // 2.0 with active 1.5 marks the row stale and queues with attempts 1.
  const bool same = row.source_size == size && row.source_mtime == mtime &&
                    version_at_least(plugin.version, row.plugin_version);
  if (!same) {
    (void)record_indexed_file_failure(db,
                                      stale_source_failure(file, "Source file or plugin version changed", attempts));
    return queue(1);
  }
  const cache::CacheCheck cache = cache::check_expected_cache(path, &plugin, index_roots);
  if (cache.state == cache::CacheState::Fresh) {
    (void)upsert_indexed_file_ready(db, FileFacts{path, kind.plugin_id, size, mtime, attempts, plugin.version});
    return check;
  }
  using enum FileStatus;
  // Work already pending or in flight is queued again, keeping the row's attempts but never below
  // 1.
  if (status == Stale || status == Queued || status == Missing || status == Processing) {
    return queue(std::max<uint32_t>(attempts, 1));
  }
  // The limit tests the raw row attempts, not the clamped value. Failed with 2 attempts and the
  // retry due queues with 3; with 4 attempts it falls to the next line and only its checked time
  // is touched.
  if (status == Failed && row.attempts <= 3 && retry_is_due(row.retry_after)) return queue(attempts + 1);
  if (status == Failed || status == Skipped) {
    (void)touch_indexed_file_checked(db, file);
    return check;
  }
  (void)record_indexed_file_failure(db, stale_source_failure(file, "Cache missing", attempts));
  return queue(std::max<uint32_t>(attempts, 1));
}

}  // namespace tp
