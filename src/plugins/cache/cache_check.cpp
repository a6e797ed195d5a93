// The ten ordered steps of the cache check and the path and time helpers it uses.
#include "plugins/cache/cache_check.hpp"

#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "common/semver.hpp"
#include "common/text.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/cache/file_classifier.hpp"
#include "plugins/cache/sha256.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

namespace tp::cache {
namespace {

struct FileFacts {
  std::uint64_t size = 0;
  Instant mtime;
};

// Size and last-write time, following links; the error is the system's wording.
Result<FileFacts> stat_following(const fs::path& p) {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0) return os_error(errno);
  return FileFacts{static_cast<std::uint64_t>(st.st_size),
                   Instant{static_cast<std::int64_t>(st.st_mtim.tv_sec), static_cast<std::uint32_t>(st.st_mtim.tv_nsec)}};
}

bool is_existing_file(const fs::path& p) {
  std::error_code ec;
  return fs::is_regular_file(p, ec);
}

bool can_be_examined(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

CacheCheck with_state(CacheCheck c, CacheState state, std::optional<std::string> message = std::nullopt) {
  c.state = state;
  c.message = std::move(message);
  return c;
}

}  // namespace

std::string_view cache_state_code(CacheState state) {
  switch (state) {
    case CacheState::Fresh: return "ready";
    case CacheState::MissingText: return "missing_text";
    case CacheState::MissingMeta: return "missing_meta";
    case CacheState::SourceChanged: return "stale_source_size";
    case CacheState::SourceTouched: return "stale_source_mtime";
    case CacheState::PluginChanged: return "stale_plugin";
    case CacheState::Invalid: return "invalid_meta";
    case CacheState::TextChanged: return "invalid_text";
  }
  return "invalid_meta";
}

bool same_file_path(const fs::path& a, const fs::path& b) {
  if (same_components(a, b)) return true;
  std::error_code ec_a, ec_b;
  fs::path ca = fs::canonical(a, ec_a);
  fs::path cb = fs::canonical(b, ec_b);
  return !ec_a && !ec_b && same_components(ca, cb);
}

fs::path resolve_meta_relative_path(const fs::path& meta_path, std::string_view recorded) {
  fs::path r{std::string(recorded)};
  if (r.is_absolute()) return r;
  return meta_path.parent_path() / r;
}

bool mtime_matches_recorded(std::string_view recorded, Instant file_time) {
  auto parsed = parse_rfc3339(recorded);
  // Instants keep a non-negative fraction, so `seconds` is already the floor.
  return parsed && parsed->seconds == file_time.seconds;
}

CacheCheck check_cache_outputs(const fs::path& source, const fs::path& text_path, const fs::path& meta_path,
                               const InstalledPlugin* plugin) {
  CacheCheck c;
  c.source_path = source;
  c.text_path = text_path;
  c.meta_path = meta_path;

  if (!is_existing_file(text_path)) return with_state(std::move(c), CacheState::MissingText);
  if (!is_existing_file(meta_path)) return with_state(std::move(c), CacheState::MissingMeta);
  auto source_facts = stat_following(source);
  if (!source_facts) return with_state(std::move(c), CacheState::Invalid, source_facts.error().message());
  auto text_facts = stat_following(text_path);
  if (!text_facts) return with_state(std::move(c), CacheState::TextChanged, text_facts.error().message());
  auto meta = read_tp_meta_file(meta_path);
  if (!meta) return with_state(std::move(c), CacheState::Invalid, meta.error().message());

  if (!same_file_path(resolve_meta_relative_path(meta_path, meta->source.path), source)) {
    return with_state(std::move(c), CacheState::Invalid,
                      fmt::format("source.path mismatch: recorded={} expected={}", meta->source.path,
                                  path_display(source)));
  }

  // From here on the document belongs to the answer.
  c.meta = std::move(*meta);
  const TpMeta& m = *c.meta;

  const bool same_size = m.source.size == source_facts->size;
  if (!(same_size && mtime_matches_recorded(m.source.mtime, source_facts->mtime))) {
    if (!(m.source.hash && file_hash_matches(source, *m.source.hash))) {
      return with_state(std::move(c), same_size ? CacheState::SourceTouched : CacheState::SourceChanged);
    }
  }

  if (plugin && !(m.generator.plugin_id == plugin->id &&
                   version_at_least(plugin->version, m.generator.plugin_version))) {
    return with_state(std::move(c), CacheState::PluginChanged);
  }

  if (!same_file_path(resolve_meta_relative_path(meta_path, m.text.path), text_path)) {
    std::string message = fmt::format("text.path mismatch: recorded={} expected={}", m.text.path,
                                      path_display(text_path));
    return with_state(std::move(c), CacheState::Invalid, std::move(message));
  }

  const bool length_holds = !m.text.length_bytes || *m.text.length_bytes == text_facts->size;
  const bool time_holds = !m.text.mtime || mtime_matches_recorded(*m.text.mtime, text_facts->mtime);
  if (length_holds && time_holds) return with_state(std::move(c), CacheState::Fresh);
  if (m.text.hash && file_hash_matches(text_path, *m.text.hash)) return with_state(std::move(c), CacheState::Fresh);
  return with_state(std::move(c), CacheState::TextChanged);
}

CacheCheck check_cache_outputs_at(const fs::path& source, const fs::path& text_path, const fs::path& meta_path,
                                  const InstalledPlugin* plugin) {
  return check_cache_outputs(source, text_path, meta_path, plugin);
}

Result<CachePaths> resolve_cache_paths(const fs::path& source, const std::vector<fs::path>& index_roots) {
  if (!source.has_filename() || !path_is_utf8(source.filename())) {
    return Error("source path must have a valid file name");
  }
  std::optional<CachePaths> first;
  for (const fs::path& root : index_roots) {
    auto text = text_output_path(root, source);
    auto meta = meta_output_path(root, source);
    // Sources that cannot have cache paths (relative, non-UTF-8 folders) have no usable name here.
    if (!text || !meta) return Error("source path must have a valid file name");
    CachePaths paths{std::move(*text), std::move(*meta)};
    if (can_be_examined(paths.text_path) && can_be_examined(paths.meta_path)) return paths;
    if (!first) first = std::move(paths);
  }
  if (!first) return Error("no index root is configured for this platform");
  return *std::move(first);
}

CacheCheck check_expected_cache(const fs::path& source, const InstalledPlugin* plugin,
                                const std::vector<fs::path>& index_roots) {
  auto paths = resolve_cache_paths(source, index_roots);
  if (!paths) {
    CacheCheck c;
    c.source_path = c.text_path = c.meta_path = source;
    c.message = "could not resolve expected cache paths";
    c.state = CacheState::Invalid;
    return c;
  }
  return check_cache_outputs(source, paths->text_path, paths->meta_path, plugin);
}

CacheCheck check_hit_cache_in(const fs::path& hit_path, const InstalledPlugin* plugin,
                              const std::vector<fs::path>& index_roots) {
  fs::path source;
  if (auto mapped = source_path_for_cache_text(hit_path, index_roots)) {
    source = std::move(*mapped);
  } else {
    std::string name = hit_path.filename().string();
    if (is_valid_utf8(name) && name.ends_with(kTextSuffix)) {
      source = hit_path.parent_path() / name.substr(0, name.size() - kTextSuffix.size());
    } else {
      source = hit_path;
    }
  }
  CacheCheck c = check_expected_cache(source, plugin, index_roots);
  const bool same_text = plugin ? same_file_path(c.text_path, hit_path) : same_components(c.text_path, hit_path);
  if (!same_text || !meta_path_for_text_path(hit_path)) c.state = CacheState::Invalid;
  return c;
}

}  // namespace tp::cache
