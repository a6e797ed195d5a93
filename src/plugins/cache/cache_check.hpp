// The cache check: do a source's cached outputs still belong to the source as it is
// now, to the installed plugin, and to each other?
//
//     CacheCheck c = check_expected_cache("/home/ann/r.pdf", &plugin);
//     if (c.state == CacheState::Fresh) ...          // c.meta holds the parsed document
//     else trace(cache_state_code(c.state), c.message);
//
// The check reads file metadata and the .tp.meta, and hashes a file only when a
// digest is recorded and the cheaper size and time comparison failed. It writes
// nothing and never fails: every problem is a state, with a message where one is
// useful. Recorded paths are only ever compared.
#pragma once

#include "common/error.hpp"
#include "common/time.hpp"
#include "plugins/cache/tp_meta.hpp"
#include "plugins/discovery.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tp::cache {

namespace fs = std::filesystem;

// Outcomes, in their fixed order 0..7.
enum class CacheState {
  Fresh,          // outputs match the source, the plugin and each other
  MissingText,    // no .tp.txt file
  MissingMeta,    // no .tp.meta file
  SourceChanged,  // source size differs and no recorded digest vouches for it
  SourceTouched,  // same size, other time, and no recorded digest vouches for it
  PluginChanged,  // made by another plugin or an older version of this one
  Invalid,        // paths unresolvable, source unreadable, bad .tp.meta, or a recorded path names another file
  TextChanged,    // the .tp.txt cannot be examined or no longer matches its record
};

// "ready" for Fresh, then "missing_text", "missing_meta", "stale_source_size",
// "stale_source_mtime", "stale_plugin", "invalid_meta", "invalid_text".
std::string_view cache_state_code(CacheState state);

struct CacheCheck {
  // Present for Fresh, SourceChanged, SourceTouched, PluginChanged, a TextChanged
  // found by comparing the text, and an Invalid from the text-path comparison.
  std::optional<TpMeta> meta;
  fs::path source_path;
  fs::path text_path;
  fs::path meta_path;
  std::optional<std::string> message;  // why, for Invalid and TextChanged
  CacheState state = CacheState::Invalid;
};

// Where a source's outputs are expected.
struct CachePaths {
  fs::path text_path;
  fs::path meta_path;
};

// The ten ordered steps: text exists, meta exists, source stat, text stat, meta
// parse, source.path, source identity, plugin (skipped without one), text.path,
// text identity. `plugin` may be null.
CacheCheck check_cache_outputs(const fs::path& source, const fs::path& text_path, const fs::path& meta_path,
                               const InstalledPlugin* plugin);
// The same, for output paths the caller keeps using (e.g. freshly written outputs).
CacheCheck check_cache_outputs_at(const fs::path& source, const fs::path& text_path, const fs::path& meta_path,
                                  const InstalledPlugin* plugin);

// The outputs of `source` under the first index root where both exist (file or
// folder), else under the first root. Errors: "source path must have a valid file
// name" (also for a relative source or one with a non-UTF-8 folder: such sources
// have no cache paths), "no index root is configured for this platform".
Result<CachePaths> resolve_cache_paths(const fs::path& source, const std::vector<fs::path>& index_roots);

// `resolve_cache_paths` then `check_cache_outputs`; when resolving fails: Invalid,
// "could not resolve expected cache paths", the source in all three path fields.
CacheCheck check_expected_cache(const fs::path& source, const InstalledPlugin* plugin,
                                const std::vector<fs::path>& index_roots);

// The check for a search hit inside `hit_path` (a .tp.txt): the source comes from the
// reverse mapping (or the hit's own name without ".tp.txt"), and the expected text
// path must be the hit path — compared with `same_file_path` when a plugin is given,
// component by component otherwise — or the state becomes Invalid. `plugin` may
// be null.
CacheCheck check_hit_cache_in(const fs::path& hit_path, const InstalledPlugin* plugin,
                              const std::vector<fs::path>& index_roots);

// Equal components, or equal once both are canonicalised; false when either cannot be.
bool same_file_path(const fs::path& a, const fs::path& b);

// `recorded` when absolute, else joined to the folder of `meta_path`.
fs::path resolve_meta_relative_path(const fs::path& meta_path, std::string_view recorded);

// Whether the RFC 3339 `recorded` time names the same whole second (UTC, fractions
// dropped, floor for times before 1970) as `file_time`. False when it does not parse.
bool mtime_matches_recorded(std::string_view recorded, Instant file_time);

}  // namespace tp::cache
