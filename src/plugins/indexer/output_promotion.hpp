// The outputs a plugin wrote under temporary names, checked and moved over the
// final cache files.
//
// For one source under one index root there are four names: the text temporary
// T' ("x.pdf.tp.txt.tmp"), the text final T, the meta temporary M' and the meta
// final M. A plugin may name its text in the metadata's `text.path` by T' or T,
// absolute or relative to the metadata's folder; the stored metadata always ends
// up naming T:
//
//     TP_TRY(check_and_promote_outputs(paths, canonical_source, plugin));
//     // T and M now hold the new outputs; T' and M' are gone.
//
// Every deletion here is confined to the index root and to output names
// (`deletable_cache_output`): a path a plugin wrote can never remove a user's file.
#pragma once

#include "common/error.hpp"
#include "plugins/discovery.hpp"

#include <filesystem>

namespace tp::indexer {

namespace fs = std::filesystem;

// The four output names of one source under one index root.
struct OutputPaths {
  fs::path index_root;
  fs::path text_final;  // T
  fs::path meta_final;  // M
  fs::path text_temp;   // T'
  fs::path meta_temp;   // M'
};

// Reads the metadata document at `meta_path`; when its `text.path` names `target`
// or `other` (absolute or relative to the metadata's folder, lexically normalised,
// or only the folder and name agreeing), rewrites it to `target` and writes the
// document back (keys in byte order, two-space indentation, no final newline).
// A `text.path` naming anything else leaves the file as it is (the cache check then
// reports the mismatch). Errors: "failed reading plugin meta output {}" (also for
// text that is not UTF-8), "failed parsing plugin meta output {}", "plugin meta
// output is missing text object", "plugin meta output is missing text.path",
// "failed rewriting plugin meta output {} for promotion".
Status check_meta_output(const fs::path& meta_path, const fs::path& target, const fs::path& other);

// Renames `from` over `to`. When the rename fails and `to` exists, `to` is deleted
// (only if it is a cache output under `index_root`) and the rename tried again.
// Errors: "failed to promote {} to {}", "failed to replace existing output {}",
// "failed to promote {} to {} after replacing existing output ({})".
Status promote_output(const fs::path& index_root, const fs::path& from, const fs::path& to);

// Deletes `path` when it exists. Only a cache output under `index_root` is ever
// deleted. Error: "failed to remove temporary file {}".
Status remove_temp_file(const fs::path& index_root, const fs::path& path);

// The sequence after a plugin ran successfully: point `text.path` at T', validate
// T' and M' against the source and the plugin (a failed validation removes both and
// answers "plugin outputs failed validation: {code}" or "... {code} ({message})"),
// point `text.path` at T, then rename T' over T and M' over M, in this order.
Status check_and_promote_outputs(const OutputPaths& paths, const fs::path& source, const InstalledPlugin& plugin);

}  // namespace tp::indexer
