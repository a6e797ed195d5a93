// Reading ripgrep's JSON lines into hits.
//
// Contract relied on (ripgrep 13, `--json`): one JSON object per line; only
// objects with "type":"match" matter; their "data" holds "path" and "lines" each
// as {"text": ...} or, for bytes that are not UTF-8, {"bytes": base64}, plus
// "line_number", "absolute_offset" and "submatches" [{"start","end"}, ...] as byte
// offsets into the line. Every other type and field is skipped, so new ones in
// later ripgrep versions change nothing.
//
// Each hit goes through one pipeline, shared by the streaming and one-shot
// searches: parse -> map extracted text to its document -> path filter ->
// minimum size and modified-after bound (one stat per file, reused while hits of
// one file follow each other).
//
//     RipgrepLineParser parser;                   // one per reader thread
//     if (auto hit = parser.parse(line)) ...
#pragma once

#include "common/error.hpp"
#include "platform/process.hpp"
#include "plugins/cache/hit_mapping.hpp"
#include "search/path_filter.hpp"
#include "search/records.hpp"
#include "search/ripgrep_command.hpp"

#include <simdjson.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace tp {

class PluginIndexRuntime;
class HitSink;

// Parses match lines with one reusable simdjson parser. Hits of the same file in a
// row share one path string. Not thread-safe: one per thread.
class RipgrepLineParser {
 public:
  // `line` without its line feed. When `padded` is true the caller guarantees
  // simdjson::SIMDJSON_PADDING readable bytes after the line (no copy is made).
  std::optional<SearchHit> parse(std::string_view line, bool padded = false);
  // The same into `hit`, reusing its buffers; false (and `hit` unspecified) for
  // a line that is not a hit.
  bool parse_into(std::string_view line, bool padded, SearchHit& hit);

 private:
  simdjson::dom::parser parser_;
  std::string scratch_;  // padded copy for lines that are not padded
  std::string raw_;      // decoded base64 bytes
  std::string path_buf_, line_buf_;  // decoded strings that held escapes
  std::shared_ptr<const std::string> last_path_;
};

// One line, with a parser of this thread.
std::optional<SearchHit> parse_ripgrep_match_line(std::string_view line);

// Standard base64 with padding; none for malformed input.
std::optional<std::string> decode_base64(std::string_view text);

// Where the bytes of ripgrep's output come from: the pipe, or a test's script.
class ByteSource {
 public:
  struct Chunk {
    size_t size = 0;  // 0 with no error: end of output
    std::optional<std::string> error;
    bool retriable = false;  // after an error: reading may go on
  };
  virtual ~ByteSource() = default;
  virtual Chunk read(char* buf, size_t cap) = 0;
};

// A pipe read end (not owned). EINTR is retried; other errors end the reading.
class FdByteSource : public ByteSource {
 public:
  explicit FdByteSource(int fd) : fd_(fd) {}
  Chunk read(char* buf, size_t cap) override;

 private:
  int fd_;
};

// Calls `on_line` for each line (bytes up to a line feed, the feed removed; the
// last line may lack one). Lines handed on are padded for simdjson. `on_line`
// answers false to stop. `on_error` is told of each failed read (the partial line
// is dropped). Answers true when the output ended, false when stopped.
bool for_each_line(ByteSource& source, const std::function<bool(std::string_view)>& on_line,
                   const std::function<void(const std::string&)>& on_error);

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

 private:
  struct FileFacts {
    bool ok = false;
    uint64_t size = 0;
    std::optional<uint64_t> modified_secs;
  };
  const FileFacts& facts_for(const std::shared_ptr<const std::string>& path);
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

// The pipeline settings of a request: its path filter, its modified-after bound and
// its minimum size (an unreadable size is the error, in ripgrep's wording).
Result<HitPipeline::Settings> pipeline_settings(const SearchRequest& request, SearchPluginContextPtr context);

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
};

struct ReaderSettings {
  HitPipeline::Settings pipeline;
  uint64_t search_id = 0;
  uint64_t limit = 100000;  // the match cap, at least 1
};

// Reads ripgrep's output into `sink` until it ends or the cap is reached (then
// ripgrep's group is killed), waits for ripgrep and sums up. A fatal ripgrep error
// (exit 2, a message on stderr, no match line) ends `Failed` with "ripgrep: " and
// its first stderr line. `runtime` may be null.
SearchRunSummary stream_search_results(platform::Process& child, ByteSource& output, const ReaderSettings& settings,
                                       PluginIndexRuntime* runtime, HitSink& sink);

}  // namespace tp
