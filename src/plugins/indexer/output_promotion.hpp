// The outputs a plugin wrote under temporary names, checked and moved over the
// final cache files.
//
// For one source under one index root there are four names: the text temporary
// T' ("x.pdf.tp.txt.tmp"), the text final T, the meta temporary M' and the meta
// final M. A plugin may name its text in the metadata's `text.path` by T' or T,
// absolute or relative to the metadata's folder; the stored metadata always ends
// up naming T:
//
//     TP_TRY(check_and_promote_outputs(index_root, paths, canonical_source, plugin));
//     // T and M now hold the new outputs; T' and M' are gone.
//
// A plugin runs unsandboxed and can swap a folder of the cache for a symbolic
// link to a user's folder. So the folder of the outputs is opened below the held
// index root without following any link (`cache::CacheFolder`), and every write,
// rename and deletion here happens relative to that open folder, never by a path:
// a link in the way, or a temporary output that is itself a link, fails the job
// and nothing is written. The metadata is rewritten into a file made afresh, so a
// hard link the plugin left at its name never lets the rewrite reach another
// file. Every deletion is also confined to output names (`deletable_cache_output`):
// a path a plugin wrote can never remove a user's file.
#pragma once

#include "common/error.hpp"
#include "platform/folder_below.hpp"
#include "plugins/cache/cache_folder.hpp"
#include "plugins/discovery.hpp"

#include <filesystem>
#include <string>

namespace tp::indexer {

namespace fs = std::filesystem;

// The four output names of one source under one index root.
struct OutputPaths {
  fs::path text_final;  // T
  fs::path meta_final;  // M
  fs::path text_temp;   // T'
  fs::path meta_temp;   // M'
};

// Reads the metadata document at `meta_path` in `folder`; when its `text.path`
// names `target` or `other` (absolute or relative to the metadata's folder,
// lexically normalised, or only the folder and name agreeing), rewrites it to
// `target` and writes the document back (keys in byte order, two-space
// indentation, no final newline) into a file made afresh under its name (what was
// there is unlinked first, never rewritten). A `text.path` naming anything else
// leaves the file as it is (the cache check then reports the mismatch). Errors:
// "failed reading plugin meta output {}" (also for text that is not UTF-8, and for
// a document that is a symbolic link), "failed parsing plugin meta output {}",
// "plugin meta output is missing text object", "plugin meta output is missing
// text.path", "failed rewriting plugin meta output {} for promotion".
Status check_meta_output(const cache::CacheFolder& folder, const fs::path& meta_path, const fs::path& target,
                         const fs::path& other);

// Renames `from` over `to`, both in `folder`. When the rename fails and `to`
// exists, `to` is deleted (only if it is a cache output name) and the rename
// tried again. Errors: "failed to promote {} to {}", "failed to replace existing
// output {}", "failed to promote {} to {} after replacing existing output ({})".
Status promote_output(const cache::CacheFolder& folder, const fs::path& from, const fs::path& to);

// Deletes `path`, in `folder`, when it exists (a link is deleted, never what it
// leads to). Only a cache output name is ever deleted. Error: "failed to remove
// temporary file {}".
Status remove_temp_file(const cache::CacheFolder& folder, const fs::path& path);

// The sequence after a plugin ran successfully: open the outputs' folder below
// `index_root` afresh (the plugin may have changed it); refuse temporaries that
// are symbolic links ("refusing to promote symbolic link {}", both removed); point
// `text.path` at T', validate T' and M' against the source and the plugin (a
// failed validation removes both and answers "plugin outputs failed validation:
// {code}" or "... {code} ({message})"), point `text.path` at T, then rename T'
// over T and M' over M, in this order.
Status check_and_promote_outputs(const platform::HeldFolder& index_root, const OutputPaths& paths,
                                 const fs::path& source, const InstalledPlugin& plugin);

}  // namespace tp::indexer
