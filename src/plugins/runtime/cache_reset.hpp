// Removal of one plugin's cached outputs, the file half of resetting a
// plugin's cache (the runtime cleans its queues and rows around it).
//
// Outputs are found two ways, both always used: the paths the plugin's rows
// record, and every `.tp.meta` under each index root whose generator is the
// plugin (so outputs without a row go too). A metadata document is written by
// the plugin, which runs unsandboxed, so nothing it names is trusted: every
// deletion passes `deletable_cache_output` for the index root, and the text a
// document names must also be a `.tp.txt` output. A document naming a user's
// file (an absolute path elsewhere, a relative path climbing out, a link in
// the cache leading out) deletes nothing but the document itself.
//
// The roots are the ones held since start-up: the walk lists them and every
// deletion happens relative to a folder opened below them without following a
// link (`cache::remove_cache_output`), so neither a folder swapped for a link
// during the reset nor a link now in a root's place leads a deletion out.
//
// What it could not remove is reported, not dropped: the reset goes on with
// every other removal and answers with the first failure, which names the file.
// A path the confinement refuses is not the plugin's output and is no failure.
//
//     auto rows = TP_TRY(indexed_files_for_plugin(db, id));
//     Status removed = remove_plugin_outputs(runtime.held_index_roots(), id, rows);
#pragma once

#include "common/error.hpp"
#include "platform/folder_below.hpp"
#include "plugins/state_db/indexed_files.hpp"

#include <string_view>
#include <vector>

namespace tp {

// Deletes each row's text and meta output and the failure state of its source
// under each index root; then, per index root walked (hidden entries included,
// `.ignore` files applied, links not followed), each regular `*.tp.meta` that
// parses and whose `generator.plugin_id` is byte-equal to `plugin_id`: the text
// it names (absolute, or relative to the document's folder), the document, and
// the failure state of the source it names. Only paths that are deletable
// outputs under the root (`cache::deletable_cache_output`) are tried; every one
// is tried whatever failed before it. The first that could not be removed is
// the error: "failed removing cache output {path}" or "failed removing failure
// state {path}", over the system's error or a link refused on the way.
Status remove_plugin_outputs(const std::vector<platform::HeldFolder>& index_roots, std::string_view plugin_id,
                           const std::vector<IndexedFileRow>& rows);

}  // namespace tp
