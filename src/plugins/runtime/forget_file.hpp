// Forgetting one document for one plugin: its rows and its cached files.
//
// Used when a document is gone (its job failed or ended after it was deleted)
// or its outputs no longer belong to the plugin's active version. Deletions go
// through `deletable_cache_output`: only output names below an index root are
// ever removed, whatever a path looks like.
#pragma once

#include "common/error.hpp"
#include "plugins/state_db/indexed_files.hpp"

namespace tp {

class PluginIndexRuntime;

// Deletes the pair's `indexed_files` and `plugin_runs` rows, then the source's
// text, metadata, temporary and failure-state files under every index root. The
// first failure is returned; the remaining steps still run.
Status forget_indexed_file(const PluginIndexRuntime& runtime, const FileKey& pair);

}  // namespace tp
