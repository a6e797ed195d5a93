// Search requests decoded strictly, and the JSON forms of hits and statuses.
#include "search/records.hpp"

#include <gtest/gtest.h>

using namespace tp;

namespace {

// All 21 request fields, in the order the positional array form in Rejections follows.
const char* kFullRequest = R"({"query":"q","path_query":"","path":"/x","regex":false,"case_sensitive":false,
  "hidden":false,"include_patterns":[],"exclude_patterns":[],"follow_symlinks":false,"multiline":false,
  "context_lines":0,"min_file_size":"","max_file_size":"","modified_after":null,
  "search_supported_documents":true,"skip_binary":true,"encoding":"auto","max_matches":null,
  "respect_gitignore":true,"ignore_node_modules":true,"ignore_build_artifacts":true})";

// The full request with `value` in place of `key`'s value.
std::string request_with(const std::string& key, const std::string& value) {
  // The value starts after the key's two quotes and colon, three characters past the key. For an
  // array, the end moves past ']' so commas inside it are skipped. For example,
  // request_with("max_matches", "5") replaces null up to the next comma.
  std::string text = kFullRequest;
  auto at = text.find("\"" + key + "\":");
  EXPECT_NE(at, std::string::npos) << key;
  auto start = at + key.size() + 3;
  auto end = text.find_first_of(",}", start);
  if (text[start] == '[') end = text.find(']', start) + 1;
  return text.substr(0, start) + value + text.substr(end);
}

// Strict parsing comes first, so JSON syntax errors and field errors both come back as Result
// errors.
Result<SearchRequest> decode(const std::string& text) {
  auto value = json::parse_strict(text);
  if (!value) return value.error();
  return decode_search_request(*value);
}

std::string hit_text(const SearchHit& hit) {
  std::string out;
  append_hit_json(out, fields_of(hit));
  return out;
}

}  // namespace

// This request omits path_query, modified_after, search_supported_documents and max_matches, and
// adds an unknown key that is ignored.
TEST(SearchRequest, DefaultsAndOptionalValues) {
  auto minimal = decode(R"({"query":"q","path":"/x","regex":true,"case_sensitive":false,"hidden":false,
    "include_patterns":["*.rs"],"exclude_patterns":[],"follow_symlinks":false,"multiline":false,
    "context_lines":2,"min_file_size":"","max_file_size":"","skip_binary":true,"encoding":"auto",
    "respect_gitignore":true,"ignore_node_modules":true,"ignore_build_artifacts":true,"unknown":[1,{}]})");
  ASSERT_TRUE(minimal) << minimal.error().message();
  EXPECT_EQ(minimal->path_query, "");
  EXPECT_FALSE(minimal->modified_after);
  EXPECT_TRUE(minimal->search_supported_documents);
  EXPECT_FALSE(minimal->max_matches);
  EXPECT_EQ(minimal->include_patterns, std::vector<std::string>{"*.rs"});
  EXPECT_EQ(minimal->context_lines, 2u);

  auto with_values = decode(request_with("max_matches", "5"));
  ASSERT_TRUE(with_values);
  EXPECT_EQ(with_values->max_matches, 5u);
}

// Even 2.0 is rejected for a u64 field, and repeated keys are rejected. The positional form must
// have exactly 21 elements; with 20 it gets the length message.
TEST(SearchRequest, Rejections) {
  struct Row {
    std::string text;
    std::string message;
  } rows[] = {
      {request_with("search_supported_documents", "null"), "invalid type: null, expected a boolean"},
      {request_with("context_lines", "-1"), "invalid value: integer `-1`, expected u64"},
      {request_with("context_lines", "2.5"), "invalid type: floating point `2.5`, expected u64"},
      {request_with("context_lines", "2.0"), "invalid type: floating point `2.0`, expected u64"},
      {request_with("modified_after", "\"x\""), "invalid type: string \"x\", expected u64"},
      {R"({"query":"a","query":"b"})", "duplicate field `query`"},
      {R"({"path":"/x"})", "missing field `query`"},
      {R"(["q","","/x",false,false,false,[],[],false,false,0,"","",null,true,true,"auto",null,true,true])",
       "invalid length 20, expected struct SearchRequest with 21 elements"},
      {"\"text\"", "invalid type: string \"text\", expected struct SearchRequest"},
  };
  for (const auto& r : rows) {
    auto got = decode(r.text);
    ASSERT_FALSE(got) << r.text;
    EXPECT_EQ(got.error().message(), r.message) << r.text;
  }
  // Too many elements gives a different message from too few.
  auto too_long =
      decode(R"(["q","","/x",false,false,false,[],[],false,false,0,"","",null,true,true,"auto",null,true,true,true,1])");
  ASSERT_FALSE(too_long);
  EXPECT_EQ(too_long.error().message(), "invalid length 22, expected fewer elements in array");
  // Elements map by position: the 14th is modified_after, the 15th search_supported_documents and
  // the 18th max_matches.
  auto array =
      decode(R"(["q","p","/x",true,false,false,[],[],false,false,0,"","",7,false,true,"auto",3,true,true,true])");
  ASSERT_TRUE(array) << array.error().message();
  EXPECT_EQ(array->path_query, "p");
  EXPECT_EQ(array->modified_after, 7u);
  EXPECT_FALSE(array->search_supported_documents);
}

// A name with byte 0xFF is written with U+FFFD in "path" and as base64 raw bytes in "path_bytes".
// An unset file_size or modified_secs is written as null.
TEST(SearchRecords, JsonForms) {
  SearchHit hit;
  hit.path = std::make_shared<const std::string>("/a/\xff.txt");
  hit.line_number = 3;
  hit.line_text = "x";
  hit.submatches = {{0, 1}};
  hit.absolute_offset = 9;
  EXPECT_EQ(hit_text(hit),
            R"({"path":"/a/�.txt","path_bytes":"L2Ev/y50eHQ=","line_number":3,"line_text":"x","submatches":[{"start":0,"end":1}],)"
            R"("absolute_offset":9,"file_size":null,"modified_secs":null})");

  hit.document = std::make_unique<HitDocument>(HitDocument{"/idx/a.pdf.tp.txt", "Page 1", "pdf", true});
  // An unset absolute_offset is left out of the JSON, unlike file_size, which is written as null.
  // The document fields are written between path_bytes and line_number.
  hit.absolute_offset.reset();
  hit.file_size = 10;
  // Changing the original's document afterwards must not show in the copy.
  SearchHit copy = hit;  // deep copy
  hit.document->plugin_id = "changed";
  EXPECT_EQ(hit_text(copy),
            R"({"path":"/a/�.txt","path_bytes":"L2Ev/y50eHQ=","preview_path":"/idx/a.pdf.tp.txt","display_context":"Page 1","plugin_id":"pdf",)"
            R"("meta_outdated":true,"line_number":3,"line_text":"x","submatches":[{"start":0,"end":1}],)"
            R"("file_size":10,"modified_secs":null})");

  // A name that is UTF-8 needs no bytes beside it.
  hit.path = std::make_shared<const std::string>("/a/é.txt");
  // A UTF-8 name is written with no path_bytes member.
  EXPECT_TRUE(hit_text(hit).starts_with(R"({"path":"/a/é.txt","preview_path":)")) << hit_text(hit);
  EXPECT_EQ(hits_json_text({}), "[]");
  // The state is written as its name, and a missing error message as null.
  EXPECT_EQ(to_json_text(to_json(SearchStatus{4, SearchState::Cancelled, 2, std::nullopt})),
            R"({"search_id":4,"state":"Cancelled","total_matches":2,"error_message":null})");
}
