// Forgetting one (source file, plugin) pair: everything the indexing keeps about
// it goes, its rows in `indexed_files` and `plugin_runs`, its cached and temporary
// outputs under every index root, and its failure state file. Used when the
// source is gone (an un-ignored issue, a rescan, a failed job).
//
// Deletions are confined: every output path passes `cache::deletable_cache_output`
// (strictly inside its index root, an output name, no link leading out), and a
// source spelled with ".." removes no file at all. Stored rows hold canonical
// paths, so such a spelling names no row of its own; its normalised outputs would
// be those of another file, which may still exist (a ".." after a symbolic link
// leads elsewhere than its text suggests).
#pragma once

#include "plugins/state_db/state_db.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace tp {

// Reports nothing: a failed statement or removal is passed over.
void forget_indexed_file(const StateDb& db, const std::vector<std::filesystem::path>& index_roots,
                         const std::filesystem::path& source, const std::string& plugin_id);

}  // namespace tp
