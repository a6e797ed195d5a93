// One search's run over ripgrep's output, shared by the streaming and one-shot
// searches: lines -> hit pipeline -> sink, the match cap, ripgrep's end, the
// outdated documents (each once) gathered for queueing, and the rule that turns
// the end into a state.
#pragma once

#include "platform/process.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "search/hit_pipeline.hpp"
#include "search/line_source.hpp"
#include "search/records.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tp {

class PluginIndexRuntime;
class HitSink;

struct SearchRunSummary {
  std::string exit_text;
  std::optional<std::string> error_message;
  uint64_t raw_stdout_lines = 0;
  uint64_t raw_match_lines = 0;
  uint64_t remapped_or_plain_matches = 0;
  uint64_t skipped_result_path_filter = 0;
  uint64_t total_matches = 0;
  uint64_t buffered_matches = 0;
  uint64_t skipped_modified = 0;
  uint64_t read_errors = 0;
  std::optional<std::string> first_read_error;  // the operating system's text
  double elapsed = 0;
  bool limit_reached = false;
  SearchState final_state = SearchState::Completed;
  uint64_t skipped_min_size = 0;
  // The documents whose hits are marked `meta_outdated` and that still exist,
  // once each in the order of their first hits, for `queue_outdated_documents`.
  std::vector<FoundFile> outdated_documents;
};

struct ReaderSettings {
  HitPipeline::Settings pipeline;
  uint64_t search_id = 0;
  uint64_t limit = 100000;  // the match cap, at least 1
};

// Reads ripgrep's output into `sink` until it ends or the cap is reached (then
// ripgrep's group is killed), waits for ripgrep and sums up, with the documents
// to queue in `outdated_documents` (none without `runtime`). A fatal ripgrep error (exit 2, a message on
// stderr, no match line) ends `Failed` with "ripgrep: " and its first stderr
// line. `runtime` may be null.
SearchRunSummary stream_search_results(platform::Process& child, ByteSource& output, const ReaderSettings& settings,
                                       PluginIndexRuntime* runtime, HitSink& sink);

// Hands a finished search's outdated documents to `runtime` in one call
// (`queue_found_files`), judged with the plugins the search discovered. Called
// once the search's end is published: the user waits for the hits, not for this.
void queue_outdated_documents(PluginIndexRuntime& runtime, const ReaderSettings& settings,
                              const SearchRunSummary& summary);

}  // namespace tp
