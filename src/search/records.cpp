// Decoding of search requests and the JSON forms of hits, ranges and statuses.
#include "search/records.hpp"

namespace tp {
namespace {

using json::field;
using json::kHasDefault;

}  // namespace

const json::Record<SearchRequest>& search_request_record() {
  static const json::Record<SearchRequest> record{
      "SearchRequest",
      {
          field("query", &SearchRequest::query),
          field("path_query", &SearchRequest::path_query, kHasDefault),
          field("path", &SearchRequest::path),
          field("regex", &SearchRequest::regex),
          field("case_sensitive", &SearchRequest::case_sensitive),
          field("hidden", &SearchRequest::hidden),
          field("include_patterns", &SearchRequest::include_patterns),
          field("exclude_patterns", &SearchRequest::exclude_patterns),
          field("follow_symlinks", &SearchRequest::follow_symlinks),
          field("multiline", &SearchRequest::multiline),
          field("context_lines", &SearchRequest::context_lines),
          field("min_file_size", &SearchRequest::min_file_size),
          field("max_file_size", &SearchRequest::max_file_size),
          field("modified_after", &SearchRequest::modified_after),
          field("search_supported_documents", &SearchRequest::search_supported_documents, kHasDefault),
          field("skip_binary", &SearchRequest::skip_binary),
          field("encoding", &SearchRequest::encoding),
          field("max_matches", &SearchRequest::max_matches),
          field("respect_gitignore", &SearchRequest::respect_gitignore),
          field("ignore_node_modules", &SearchRequest::ignore_node_modules),
          field("ignore_build_artifacts", &SearchRequest::ignore_build_artifacts),
      }};
  return record;
}

namespace {

Json optional_u64(const std::optional<uint64_t>& v) { return v ? Json(*v) : Json(nullptr); }

const std::string& empty_text() {
  static const std::string empty;
  return empty;
}

}  // namespace

Result<SearchRequest> decode_search_request(const json::JsonValue& value) {
  return search_request_record().decode(value);
}

SearchHit::SearchHit(const SearchHit& other)
    : path(other.path),
      document(other.document ? std::make_unique<HitDocument>(*other.document) : nullptr),
      line_number(other.line_number),
      line_text(other.line_text),
      submatches(other.submatches),
      absolute_offset(other.absolute_offset),
      file_size(other.file_size),
      modified_secs(other.modified_secs) {}

SearchHit& SearchHit::operator=(const SearchHit& other) {
  if (this != &other) *this = SearchHit(other);
  return *this;
}

const std::string& SearchHit::path_bytes() const { return path ? *path : empty_text(); }

namespace {

// Appends a member without the key lookup of operator[]: each key is written once.
template <typename V>
void put(Json::object_t& object, const char* key, V&& value) {
  object.emplace_back(key, Json(std::forward<V>(value)));
}

}  // namespace

Json to_json(const MatchRange& range) {
  Json j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(2);
  put(o, "start", range.start);
  put(o, "end", range.end);
  return j;
}

Json to_json(const SearchHit& hit) {
  Json j = Json::object();
  auto& o = j.get_ref<Json::object_t&>();
  o.reserve(11);
  put(o, "path", hit.path_bytes());
  if (hit.document) {
    put(o, "preview_path", hit.document->preview_path);
    if (hit.document->display_context) put(o, "display_context", *hit.document->display_context);
    if (hit.document->plugin_id) put(o, "plugin_id", *hit.document->plugin_id);
    if (hit.document->meta_outdated) put(o, "meta_outdated", true);
  }
  put(o, "line_number", hit.line_number);
  put(o, "line_text", hit.line_text);
  Json ranges = Json::array();
  auto& r = ranges.get_ref<Json::array_t&>();
  r.reserve(hit.submatches.size());
  for (const auto& m : hit.submatches) r.push_back(to_json(m));
  put(o, "submatches", std::move(ranges));
  if (hit.absolute_offset) put(o, "absolute_offset", *hit.absolute_offset);
  put(o, "file_size", optional_u64(hit.file_size));
  put(o, "modified_secs", optional_u64(hit.modified_secs));
  return j;
}

Json to_json(const std::vector<SearchHit>& hits) {
  Json out = Json::array();
  auto& a = out.get_ref<Json::array_t&>();
  a.reserve(hits.size());
  for (const auto& h : hits) a.push_back(to_json(h));
  return out;
}

std::string_view search_state_name(SearchState state) {
  switch (state) {
    case SearchState::Starting: return "Starting";
    case SearchState::Running: return "Running";
    case SearchState::Cancelling: return "Cancelling";
    case SearchState::Completed: return "Completed";
    case SearchState::Cancelled: return "Cancelled";
    case SearchState::Failed: return "Failed";
  }
  return "Failed";
}

bool is_final_state(SearchState state) {
  return state == SearchState::Completed || state == SearchState::Cancelled || state == SearchState::Failed;
}

Json to_json(SearchState state) { return Json(std::string(search_state_name(state))); }

Json to_json(const SearchStatus& status) {
  Json j = Json::object();
  j["search_id"] = status.search_id;
  j["state"] = to_json(status.state);
  j["total_matches"] = status.total_matches;
  j["error_message"] = status.error_message ? Json(*status.error_message) : Json(nullptr);
  return j;
}

}  // namespace tp
