// Extracting one file on request, outside the queues: the body of the
// `index_file_with_plugin` command.
//
// No row is written, nothing is queued, and neither the pause flag nor a running
// search holds it back. The plugin is the active version of an enabled plugin
// as the runtime's registry chooses it (stored preferences included), the same
// one a worker would run; a worker's job for the same document never overlaps it
// (the job runner's per-source lock).
//
//     auto result = index_file_blocking("  ~/r.pdf ", *runtime);  // trimmed, ~ expanded
//     // result.error().message(): "source path is not a file: /home/ann", ...
#pragma once

#include "common/error.hpp"
#include "plugins/indexer/job_runner.hpp"

#include <string_view>

namespace tp {

class PluginIndexRuntime;

// Trims `source_text`, expands a leading "~" (its error is returned unchanged),
// and runs the job over the runtime's index roots (read once at start-up). A
// failure is returned as its outermost message alone (a plugin failure as its
// classified message).
Result<indexer::IndexFileResult> index_file_blocking(std::string_view source_text, const PluginIndexRuntime& runtime);

}  // namespace tp
