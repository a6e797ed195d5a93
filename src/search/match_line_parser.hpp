// ripgrep's JSON lines -> hits: the one place that reads ripgrep's output format.
//
// Contract relied on (ripgrep 13, `--json`): one JSON object per line; only
// objects with "type":"match" matter; their "data" holds "path" and "lines" each
// as {"text": ...} or, for bytes that are not UTF-8, {"bytes": base64}, plus
// "line_number", "absolute_offset" and "submatches" [{"start","end"}, ...] as byte
// offsets into the line. Every other type and field is skipped, so new ones in
// later ripgrep versions change nothing. The JSON library stays behind this
// header.
//
//     RipgrepLineParser parser;                   // one per reader thread
//     if (auto hit = parser.parse(line)) ...
#pragma once

#include "search/records.hpp"

#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace tp {

// Parses match lines with one reusable JSON parser. Hits of the same file in a
// row share one path string. Not thread-safe: one per thread.
class RipgrepLineParser {
 public:
  RipgrepLineParser();
  ~RipgrepLineParser();
  RipgrepLineParser(const RipgrepLineParser&) = delete;
  RipgrepLineParser& operator=(const RipgrepLineParser&) = delete;

  // `line` without its line feed. When `padded` is true the caller guarantees
  // kLinePadding (search/line_source.hpp) readable bytes after the line (no copy
  // is made).
  std::optional<SearchHit> parse(std::string_view line, bool padded = false);
  // The same into `hit`, reusing its buffers; false (and `hit` unspecified) for
  // a line that is not a hit.
  bool parse_into(std::string_view line, bool padded, SearchHit& hit);

  // A line too long to hold whole, handed over in pieces (see `for_each_line`):
  // each piece in order, `first` set on the first, then `parse_long_line_into`.
  // Only what the hit keeps is held, and the hit is the one the whole line gives.
  void feed_long_line(std::string_view piece, bool first);
  bool parse_long_line_into(SearchHit& hit);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// One line, with a parser of this thread.
std::optional<SearchHit> parse_ripgrep_match_line(std::string_view line);

}  // namespace tp
