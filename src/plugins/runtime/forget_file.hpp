// Forgetting one (source file, plugin) pair: everything the indexing keeps about
// it goes, its rows in `indexed_files` and `plugin_runs`, its cached and temporary
// outputs under every index root, and its failure state file. Used when the
// source is gone (an un-ignored issue, a rescan, a failed or finished job) or its
// outputs no longer belong to the plugin's active version.
//
// Deletions are confined: every output path passes `cache::deletable_cache_output`
// (strictly inside its index root, an output name, no link leading out) and is
// removed relative to its folder opened below the root held since start-up, never
// through a link (`cache::remove_cache_output`; an output refused counts as a
// failure); a source spelled with ".." removes no file at all. Stored rows hold canonical paths, so such a spelling
// names no row of its own; its normalised outputs would be those of another file,
// which may still exist (a ".." after a symbolic link leads elsewhere than its
// text suggests).
#pragma once

#include "common/error.hpp"
#include "platform/folder_below.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/state_db.hpp"

#include <filesystem>
#include <vector>

namespace tp {

class PluginIndexRuntime;

// The first failure (of the rows' deletion or a file's removal) is returned; the
// remaining steps still run.
Status forget_indexed_file(const StateDb& db, const std::vector<platform::HeldFolder>& index_roots,
                           const FileKey& pair);
Status forget_indexed_file(const PluginIndexRuntime& runtime, const FileKey& pair);

}  // namespace tp
