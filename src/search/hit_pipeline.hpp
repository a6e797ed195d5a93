// What every parsed hit goes through before it is kept, the same for the
// streaming and one-shot searches: parse -> map extracted text to its document ->
// path filter -> minimum size and modified-after bound (one stat per file, reused
// while hits of one file follow each other).
//
//     HitPipeline pipeline(pipeline_settings(resolved));
//     if (pipeline.process_into(line, hit, counters)) keep(hit);
#pragma once

#include "plugins/cache/hit_mapping.hpp"
#include "search/match_line_parser.hpp"
#include "search/path_filter.hpp"
#include "search/records.hpp"
#include "search/resolved_search.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tp {

struct HitPipelineCounters {
  uint64_t raw_match_lines = 0;
  uint64_t remapped_or_plain_matches = 0;
  uint64_t skipped_result_path_filter = 0;
  uint64_t skipped_modified = 0;
  uint64_t skipped_min_size = 0;
};

// What every parsed hit goes through before it is kept.
class HitPipeline {
 public:
  struct Settings {
    ResultPathFilter filter;
    SearchPluginContextPtr context;
    std::optional<uint64_t> modified_after;
    std::optional<uint64_t> min_file_size;  // bytes
    std::vector<std::string> mirrors;        // cache mirrors handed to ripgrep
    std::filesystem::path search_folder;     // absolute, normalised; documents must lie inside
  };
  explicit HitPipeline(Settings settings);

  // The kept hit, or none (counted in `counters`).
  std::optional<SearchHit> process(std::string_view line, HitPipelineCounters& counters);
  // The same into `hit`, reusing its buffers; false when the line gives no kept hit.
  bool process_into(std::string_view line, SearchHit& hit, HitPipelineCounters& counters);
  // A line too long to hold, in pieces as `for_each_line` hands them on: each
  // piece in order, then `process_long_line_into` for the hit.
  void feed_long_line(std::string_view piece, bool first) { parser_.feed_long_line(piece, first); }
  bool process_long_line_into(SearchHit& hit, HitPipelineCounters& counters);

 private:
  struct FileFacts {
    bool ok = false;
    uint64_t size = 0;
    std::optional<uint64_t> modified_secs;
  };
  const FileFacts& facts_for(const std::shared_ptr<const std::string>& path);
  // A parsed hit through the mapping, the filter and the bounds.
  bool keep(SearchHit& hit, HitPipelineCounters& counters);
  // Extracted text -> its document; false drops the hit.
  bool map_hit(SearchHit& hit);
  bool under_index_root(const std::shared_ptr<const std::string>& path);
  bool filter_keeps(const std::shared_ptr<const std::string>& path);

  Settings settings_;
  RipgrepLineParser parser_;
  // Verdicts for the last path seen: hits of one file come in a row.
  std::shared_ptr<const std::string> facts_path_, root_path_, filter_path_;
  FileFacts facts_;
  bool root_result_ = false;
  cache::CacheCheckMemo memo_;
  std::shared_ptr<const std::string> last_source_;
  // (text file, line, offset) of document hits already kept: a folder holding the
  // data folder reaches the same cache file through the walk and the mirror.
  std::unordered_set<std::string> seen_document_hits_;
  bool filter_result_ = true;
};

// The pipeline settings of a resolved search: its path filter, mirrors, folder,
// modified-after bound and minimum size.
HitPipeline::Settings pipeline_settings(const ResolvedSearch& search);

}  // namespace tp
