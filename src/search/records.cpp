// Decoding of search requests and the JSON forms of hits, ranges and statuses.
#include "search/records.hpp"

#include "common/base64.hpp"

namespace tp {
namespace {

using json::field;
using json::kHasDefault;

}  // namespace

// The function-local static is built once on first use and shared by every later call. The entry
// order is the order the array form of a request must follow. Only path_query and
// search_supported_documents carry kHasDefault.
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

// A static empty string lets path_bytes return a reference for a null path without pointing at a
// temporary.
const std::string& empty_text() {
  static const std::string empty;
  return empty;
}

}  // namespace

Result<SearchRequest> decode_search_request(const json::JsonValue& value) {
  return search_request_record().decode(value);
}

// The document is cloned into a new HitDocument, so the copy never shares it with the original.
// The path is a shared_ptr, so both hits share the same path string.
SearchHit::SearchHit(const SearchHit& other)
    : path(other.path),
      document(other.document ? std::make_unique<HitDocument>(*other.document) : nullptr),
      line_number(other.line_number),
      line_text(other.line_text),
      line_text_cut(other.line_text_cut),
      submatches(other.submatches),
      dropped_submatches(other.dropped_submatches),
      absolute_offset(other.absolute_offset),
      file_size(other.file_size),
      modified_secs(other.modified_secs) {}

// A deep copy is built through the copy constructor and then move-assigned in. Self-assignment is
// skipped.
SearchHit& SearchHit::operator=(const SearchHit& other) {
  if (this != &other) *this = SearchHit(other);
  return *this;
}

const std::string& SearchHit::path_bytes() const { return path ? *path : empty_text(); }

namespace {

void put_optional(std::string& out, const std::optional<uint64_t>& v) {
  if (v) append_json_number(out, *v);
  else out += "null";
}

}  // namespace

// The views borrow from `hit`, which must outlive the returned fields.
HitFields fields_of(const SearchHit& hit) {
  return {hit.path_bytes(),   hit.document.get(), hit.line_number,     hit.line_text, hit.line_text_cut,
          hit.submatches,     hit.dropped_submatches, hit.absolute_offset, hit.file_size, hit.modified_secs};
}

// The output is built by appending only, with no trailing separator. The optional document keys,
// line_text_cut, dropped_submatches (only when nonzero) and absolute_offset are left out when
// absent. file_size and modified_secs are always written, as null when absent.
void append_hit_json(std::string& out, const HitFields& hit) {
  out += R"({"path":)";
  // A false return from append_json_string is taken to mean the name is not UTF-8, which triggers
  // the extra base64 key.
  if (!append_json_string(out, hit.path)) {
    // A name that is not UTF-8 is shown lossily; its bytes come along so the page
    // can name the real file in its requests.
    out += R"(,"path_bytes":")";
    append_base64(out, hit.path);
    out += '"';
  }
  if (const HitDocument* doc = hit.document) {
    out += R"(,"preview_path":)";
    append_json_string(out, doc->preview_path);
    if (doc->display_context) {
      out += R"(,"display_context":)";
      append_json_string(out, *doc->display_context);
    }
    if (doc->plugin_id) {
      out += R"(,"plugin_id":)";
      append_json_string(out, *doc->plugin_id);
    }
    if (doc->meta_outdated) out += R"(,"meta_outdated":true)";
  }
  out += R"(,"line_number":)";
  append_json_number(out, hit.line_number);
  out += R"(,"line_text":)";
  append_json_string(out, hit.line_text);
  if (hit.line_text_cut) out += R"(,"line_text_cut":true)";
  out += R"(,"submatches":[)";
  // Only the first range goes without a leading comma; two ranges give
  // [{"start":1,"end":3},{"start":5,"end":6}].
  for (size_t i = 0; i < hit.submatches.size(); ++i) {
    out += i ? R"(,{"start":)" : R"({"start":)";
    append_json_number(out, hit.submatches[i].start);
    out += R"(,"end":)";
    append_json_number(out, hit.submatches[i].end);
    out += '}';
  }
  out += ']';
  if (hit.dropped_submatches) {
    out += R"(,"dropped_submatches":)";
    append_json_number(out, hit.dropped_submatches);
  }
  if (hit.absolute_offset) {
    out += R"(,"absolute_offset":)";
    append_json_number(out, *hit.absolute_offset);
  }
  out += R"(,"file_size":)";
  put_optional(out, hit.file_size);
  out += R"(,"modified_secs":)";
  put_optional(out, hit.modified_secs);
  out += '}';
}

// Commas go only between hits, so an empty vector gives "[]".
std::string hits_json_text(const std::vector<SearchHit>& hits) {
  std::string out = "[";
  for (size_t i = 0; i < hits.size(); ++i) {
    if (i) out += ',';
    append_hit_json(out, fields_of(hits[i]));
  }
  out += ']';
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
  // Reached only for a value outside the listed states, which is reported as "Failed".
  return "Failed";
}

bool is_final_state(SearchState state) {
  return state == SearchState::Completed || state == SearchState::Cancelled || state == SearchState::Failed;
}

Json to_json(SearchState state) { return Json(std::string(search_state_name(state))); }

// The error_message key is always present and is null when there is no message.
Json to_json(const SearchStatus& status) {
  Json j = Json::object();
  j["search_id"] = status.search_id;
  j["state"] = to_json(status.state);
  j["total_matches"] = status.total_matches;
  j["error_message"] = status.error_message ? Json(*status.error_message) : Json(nullptr);
  return j;
}

}  // namespace tp
