// The records a search exchanges with the page: the request it decodes, the hits,
// match ranges, states and statuses it writes.
//
// A `SearchRequest` arrives as a JSON object (any key order, unknown keys ignored,
// each key at most once) or as an array of its 21 fields in table order, and is
// decoded strictly:
//
//     auto value = TP_TRY(tp::json::parse_strict(text));
//     tp::SearchRequest req = TP_TRY(tp::decode_search_request(value));
//
// Hits are written with `append_hit_json`, keys in declaration order, optional
// plugin keys and the marks of a cut line left out when absent and
// `file_size`/`modified_secs` written as null.
//
// A hit's `path` holds the file's raw bytes (Linux names need not be UTF-8), so
// stat and the path filter see the real file; the JSON writer shows it lossily
// and, for a name that is not UTF-8, adds its bytes in base64 as `path_bytes`,
// which the page sends back to act on the real file.
// Hits of one file share one path string, so a full 100,000-hit buffer costs
// about what its JSON text does.
#pragma once

#include "common/error.hpp"
#include "common/json.hpp"
#include "common/json_decode.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

struct SearchRequest {
  std::string query;
  std::string path_query;
  std::string path;
  bool regex = false;
  bool case_sensitive = false;
  bool hidden = false;
  std::vector<std::string> include_patterns;
  std::vector<std::string> exclude_patterns;
  bool follow_symlinks = false;
  bool multiline = false;
  uint64_t context_lines = 0;
  std::string min_file_size;
  std::string max_file_size;
  std::optional<uint64_t> modified_after;  // Unix seconds
  bool search_supported_documents = true;
  bool skip_binary = false;
  std::string encoding;
  std::optional<uint64_t> max_matches;
  bool respect_gitignore = false;
  bool ignore_node_modules = false;
  bool ignore_build_artifacts = false;
};

// Decodes the command argument `request`; errors carry the strict decoder's texts
// ("missing field `query`", "invalid length 20, expected struct SearchRequest with
// 21 elements", ...).
Result<SearchRequest> decode_search_request(const json::JsonValue& value);
// The field table behind it, for readers that word their own complaints.
const json::Record<SearchRequest>& search_request_record();

// One match in a line: UTF-16 code units when the line is not plain ASCII (then
// equal to bytes), end exclusive. A range may be empty after rounding offsets that
// fell inside a character.
struct MatchRange {
  uint64_t start = 0;
  uint64_t end = 0;
  bool operator==(const MatchRange&) const = default;
  auto operator<=>(const MatchRange&) const = default;
};

// What one hit keeps of its line, however long the line: the first
// `kHitMaxLineBytes` bytes of its text (cut before a character the cut would
// split, as the preview cuts its lines, so the page's preview and the hit hold
// the same text) and the ranges of ripgrep's first `kHitMaxRanges` submatches
// that lie in that text. A cut hit says so (`line_text_cut`) and counts the
// ranges it left out (`dropped_submatches`); both are written only when set.
inline constexpr size_t kHitMaxLineBytes = 256 * 1024;
inline constexpr size_t kHitMaxRanges = 1000;

// Where a hit in extracted text came from; absent for hits in ordinary files.
struct HitDocument {
  std::string preview_path;                    // the extracted text file
  std::optional<std::string> display_context;  // "Page 4 · Heading 2"
  std::optional<std::string> plugin_id;
  bool meta_outdated = false;                  // written only when true
};

struct SearchHit {
  std::shared_ptr<const std::string> path;  // raw bytes; never null in a built hit
  std::unique_ptr<HitDocument> document;    // set by the mapping of extracted text
  uint64_t line_number = 0;                 // 0 when ripgrep gave none
  std::string line_text;                    // trailing white space removed
  bool line_text_cut = false;               // only the line's first kHitMaxLineBytes kept
  std::vector<MatchRange> submatches;       // ascending by (start, end)
  uint64_t dropped_submatches = 0;          // ranges beyond the text kept or the range cap
  std::optional<uint64_t> absolute_offset;
  std::optional<uint64_t> file_size;        // only under a modified-after bound
  std::optional<uint64_t> modified_secs;

  SearchHit() = default;
  SearchHit(SearchHit&&) = default;
  SearchHit& operator=(SearchHit&&) = default;
  // Deep copy (the page gets copies while the reader keeps appending).
  SearchHit(const SearchHit& other);
  SearchHit& operator=(const SearchHit& other);

  const std::string& path_bytes() const;
};

// A hit's fields as the JSON writer reads them, wherever the hit is kept.
struct HitFields {
  std::string_view path;  // raw bytes
  const HitDocument* document = nullptr;
  uint64_t line_number = 0;
  std::string_view line_text;
  bool line_text_cut = false;
  std::span<const MatchRange> submatches;
  uint64_t dropped_submatches = 0;
  std::optional<uint64_t> absolute_offset;
  std::optional<uint64_t> file_size;
  std::optional<uint64_t> modified_secs;
};
HitFields fields_of(const SearchHit& hit);

// Hits are written straight to compact JSON text (a page of 1000 is the hottest
// answer the page asks for): one object per hit, keys in declaration order.
void append_hit_json(std::string& out, const HitFields& hit);
std::string hits_json_text(const std::vector<SearchHit>& hits);

enum class SearchState { Starting, Running, Cancelling, Completed, Cancelled, Failed };

// "Starting", "Running", ...
std::string_view search_state_name(SearchState state);
// Completed, Cancelled and Failed.
bool is_final_state(SearchState state);

struct SearchStatus {
  uint64_t search_id = 0;
  SearchState state = SearchState::Starting;
  uint64_t total_matches = 0;
  std::optional<std::string> error_message;

  bool operator==(const SearchStatus&) const = default;
};

Json to_json(SearchState state);
Json to_json(const SearchStatus& status);

}  // namespace tp
