// The tp.meta.v1 decoder and validation: a corpus of documents, each breaking one
// rule, checked against the outermost message a caller shows.
#include "plugins/cache/tp_meta.hpp"

#include "common/json.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>

#include <sys/stat.h>
#include <unistd.h>

namespace tp::cache {
namespace {

// A well-formed hash: the lowercase prefix and 64 hex digits; the rows below vary one part of it.
const std::string kHash = "sha256:" + std::string(64, 'a');

// A valid document with no ranges, hashes or other optional fields; each test edits its own copy.
Json minimal_doc() {
  return Json::parse(R"({
    "schema": "tp.meta.v1",
    "source": {"path": "/docs/r.pdf", "size": 10, "mtime": "2024-05-01T10:00:00Z"},
    "generator": {"plugin_id": "pdf", "plugin_version": "1.0.0"},
    "text": {"path": "r.pdf.tp.txt", "encoding": "utf-8"}
  })");
}

// A range with only type, start and end; other range fields are added row by row.
Json range(const char* type, int start, int end) {
  return Json{{"type", type}, {"start", start}, {"end", end}};
}

// Gives "<ok>" on success, otherwise only the first message of the error chain, the one a caller
// shows.
std::string outermost(const Result<TpMeta>& r) { return r ? std::string("<ok>") : r.error().message(); }

// Every decoding failure carries this outer message; the decoder's own reason is the next link in
// the chain.
constexpr const char* kParseError = "failed to parse .tp.meta json";

TEST(TpMeta, MinimalDocumentGetsEmptyListsAndKeepsFields) {
  // Absent ranges and warnings decode as empty lists, and an absent hash decodes as nullopt.
  auto meta = parse_tp_meta(minimal_doc().dump());
  ASSERT_TRUE(meta) << meta.error().full();
  EXPECT_EQ(meta->source.path, "/docs/r.pdf");
  EXPECT_EQ(meta->source.size, 10u);
  EXPECT_FALSE(meta->source.hash);
  EXPECT_EQ(meta->generator.plugin_id, "pdf");
  EXPECT_TRUE(meta->ranges.empty());
  EXPECT_TRUE(meta->warnings.empty());
}

TEST(TpMeta, ValidationRulesGiveTheirExactMessages) {
  struct Row {
    const char* what;
    std::function<void(Json&)> edit;
    std::string message;
  };
  // Each row breaks one rule in an otherwise valid document; messages name the field and, for
  // ranges, the zero-based position. Blank values here include tabs, a newline and a non-breaking
  // space, and encoding and offsets must match their lowercase spelling exactly.
  const Row rows[] = {
      {"other schema names both", [](Json& d) { d["schema"] = "tp.meta.v2"; },
       "unsupported .tp.meta schema tp.meta.v2; expected tp.meta.v1"},
      {"blank source.path", [](Json& d) { d["source"]["path"] = " \t\u00a0"; }, "source.path must not be empty"},
      {"NUL in source.path", [](Json& d) { d["source"]["path"] = std::string("/a\0.pdf", 7); },
       "source.path must not contain a NUL byte"},
      {"bad source.mtime", [](Json& d) { d["source"]["mtime"] = "yesterday"; }, "source.mtime must be RFC 3339"},
      {"capital prefix", [](Json& d) { d["source"]["hash"] = "SHA256:" + std::string(64, 'a'); },
       "source.hash must start with sha256:"},
      {"short digest", [](Json& d) { d["source"]["hash"] = "sha256:" + std::string(63, 'a'); },
       "source.hash must contain 64 hex characters"},
      {"non-hex digit", [](Json& d) { d["source"]["hash"] = "sha256:" + std::string(63, 'a') + "g"; },
       "source.hash must contain 64 hex characters"},
      {"prefix only partly there", [](Json& d) { d["source"]["hash"] = "sha"; }, "source.hash must start with sha256:"},
      {"blank plugin id", [](Json& d) { d["generator"]["plugin_id"] = ""; }, "generator.plugin_id must not be empty"},
      {"blank plugin version", [](Json& d) { d["generator"]["plugin_version"] = "  "; },
       "generator.plugin_version must not be empty"},
      {"bad settings hash", [](Json& d) { d["generator"]["settings_hash"] = "md5:x"; },
       "generator.settings_hash must start with sha256:"},
      {"blank text.path", [](Json& d) { d["text"]["path"] = "\n"; }, "text.path must not be empty"},
      {"NUL in text.path", [](Json& d) { d["text"]["path"] = std::string("a\0b", 3); }, "text.path must not contain a NUL byte"},
      {"encoding in capitals", [](Json& d) { d["text"]["encoding"] = "UTF-8"; }, "text.encoding must be utf-8"},
      {"offsets in capitals", [](Json& d) { d["text"]["offsets"] = "UTF8-bytes"; },
       "text.offsets must be utf8-bytes when present"},
      {"bad text.mtime", [](Json& d) { d["text"]["mtime"] = "2024-13-01T00:00:00Z"; }, "text.mtime must be RFC 3339"},
      {"bad text.hash", [](Json& d) { d["text"]["hash"] = "sha256:"; }, "text.hash must contain 64 hex characters"},
      {"empty range", [](Json& d) { d["ranges"] = Json::array({range("page", 3, 3)}); },
       "range 0 must satisfy start < end"},
      {"page 0 in second range",
       [](Json& d) {
         // The first range is valid, so the message points at range 1.
         Json bad = range("page", 0, 4);
         bad["page"] = 0;
         d["ranges"] = Json::array({range("page", 0, 4), bad});
       },
       "range 1 page must be >= 1"},
      {"level 0",
       [](Json& d) {
         Json bad = range("heading", 0, 4);
         bad["level"] = 0;
         d["ranges"] = Json::array({bad});
       },
       "range 0 level must be >= 1"},
      {"confidence below 0",
       [](Json& d) {
         Json bad = range("cell", 0, 4);
         bad["confidence"] = -0.1;
         d["ranges"] = Json::array({bad});
       },
       "range 0 confidence must be between 0 and 1"},
      {"confidence above 1",
       [](Json& d) {
         Json bad = range("cell", 0, 4);
         bad["confidence"] = 1.5;
         d["ranges"] = Json::array({bad});
       },
       "range 0 confidence must be between 0 and 1"},
      {"earliest rule wins: source.mtime before plugin_id",
       [](Json& d) {
         // Only the first failing rule is reported; the generator field's error is never
         // mentioned.
         d["source"]["mtime"] = "x";
         d["generator"]["plugin_id"] = "";
       },
       "source.mtime must be RFC 3339"},
  };
  for (const Row& row : rows) {
    // Rebuilt for every row, so edits never carry over.
    Json doc = minimal_doc();
    row.edit(doc);
    auto meta = parse_tp_meta(doc.dump());
    EXPECT_EQ(outermost(meta), row.message) << row.what;
  }
}

TEST(TpMeta, RfcErrorIsKeptAsCause) {
  Json doc = minimal_doc();
  doc["source"]["mtime"] = "2024-05-01 10:00";
  auto meta = parse_tp_meta(doc.dump());
  ASSERT_FALSE(meta);
  // At least two messages: the validation message and, below it, the timestamp parser's own
  // reason.
  EXPECT_GE(meta.error().chain().size(), 2u);
}

TEST(TpMeta, BoundaryValuesThatPass) {
  // Every value here sits on an edge that must still pass: page and level 1, confidence exactly 0
  // and 1, a fractional offset time, and the largest 64-bit length.
  Json doc = minimal_doc();
  Json r0 = range("page", 0, 1);
  r0["page"] = 1;
  r0["level"] = 1;
  r0["confidence"] = 0;
  Json r1 = range("cell", 1, 2);
  r1["confidence"] = 1;
  Json r2 = range("heading", 1, 2);
  r2["confidence"] = 0.5;
  r2["label"] = "  spaced  ";
  doc["ranges"] = Json::array({r0, r1, r2});
  doc["source"]["hash"] = "sha256:" + std::string(64, 'F');  // upper-case digits pass
  doc["source"]["mtime"] = "2024-05-01T10:00:00.123+02:00";
  doc["text"]["hash"] = nullptr;  // null optional = absent
  doc["text"]["offsets"] = "utf8-bytes";
  doc["text"]["length_bytes"] = 18446744073709551615ull;
  doc["unknown"] = Json::parse(R"({"deep": [1, {"x": null}]})");  // ignored with its nested value
  // A repeated unknown key is ignored like any unknown key; only known keys must be unique.
  auto meta = parse_tp_meta(doc.dump().insert(1, R"("other":1,"other":{"a":1,"a":2},)"));
  ASSERT_TRUE(meta) << meta.error().full();
  ASSERT_EQ(meta->ranges.size(), 3u);
  // Integer confidences 0 and 1 decode as the matching doubles.
  EXPECT_EQ(meta->ranges[0].confidence, 0.0);
  EXPECT_EQ(meta->ranges[1].confidence, 1.0);
  EXPECT_EQ(meta->ranges[2].label, "  spaced  ");
  EXPECT_FALSE(meta->text.hash);
  EXPECT_EQ(meta->text.length_bytes, 18446744073709551615ull);
}

// Documents the strict reader refuses, written as raw text where a JSON builder
// cannot express the fault (duplicates, BOM, number spellings).
TEST(TpMeta, StrictDecodingFailures) {
  // head and tail splice a raw token in as source.size, so number spellings reach the decoder
  // untouched.
  const std::string head = R"({"schema":"tp.meta.v1","source":{"path":"/a","size":)";
  const std::string tail =
      R"(,"mtime":"2024-05-01T10:00:00Z"},"generator":{"plugin_id":"p","plugin_version":"1"},)"
      R"("text":{"path":"a.tp.txt","encoding":"utf-8"}})";
  auto with_size = [&](const std::string& size) { return head + size + tail; };
  // Inserts before the last closing brace, which makes ranges a top-level key of a valid document.
  auto with_ranges = [&](const std::string& ranges) {
    std::string doc = with_size("1");
    doc.insert(doc.size() - 1, R"(,"ranges":)" + ranges);
    return doc;
  };
  // A range's type must be a known lowercase name; the object form passes only with a null value,
  // so {"page":1} fails. A range in array form needs exactly nine elements.
  struct Row { const char* what; std::string text; std::string inner; };
  // Rows with an empty inner check only the outer message; the rest also pin the decoder's exact
  // reason. Sizes must be plain non-negative integers that fit in 64 bits, so an exponent, minus
  // zero and 2^64 all fail.
  const Row rows[] = {
      {"negative size", with_size("-1"), "invalid value: integer `-1`, expected u64"},
      {"fractional size", with_size("1.5"), "invalid type: floating point `1.5`, expected u64"},
      {"exponent size", with_size("1e3"), ""},
      {"minus zero", with_size("-0"), ""},
      {"2^64", with_size("18446744073709551616"), ""},
      {"string size", with_size("\"1\""), "invalid type: string \"1\", expected u64"},
      {"null size", with_size("null"), ""},
      {"ranges null", with_ranges("null"), "invalid type: null, expected a sequence"},
      {"duplicate start", with_ranges(R"([{"type":"page","start":0,"start":1,"end":2}])"), "duplicate field `start`"},
      {"duplicate top-level key", with_size("1").insert(1, R"("schema":"x",)"), "duplicate field `schema`"},
      {"capitalised range type", with_ranges(R"([{"type":"Page","start":0,"end":2}])"), ""},
      {"unknown range type", with_ranges(R"([{"type":"chapter","start":0,"end":2}])"), ""},
      {"range type object with value", with_ranges(R"([{"type":{"page":1},"start":0,"end":2}])"), ""},
      {"missing end", with_ranges(R"([{"type":"page","start":0}])"), "missing field `end`"},
      {"range array too short", with_ranges(R"([["page",0,2]])"),
       "invalid length 3, expected struct TpRange with 9 elements"},
      {"range array too long", with_ranges(R"([["page",0,2,null,null,null,null,[],null,1]])"),
       "invalid length 10, expected fewer elements in array"},
      {"hints null", with_ranges(R"([{"type":"page","start":0,"end":2,"hints":null}])"), ""},
      {"byte-order mark", "\xEF\xBB\xBF" + with_size("1"), ""},
      {"trailing text", with_size("1") + " x", ""},
      {"two values", with_size("1") + with_size("1"), ""},
      {"text after a NUL byte", with_size("1") + std::string("\0 junk", 6), ""},
      {"source as string", R"({"schema":"tp.meta.v1","source":"x"})",
       "invalid type: string \"x\", expected struct TpSource"},
      {"document is a number", "7", "invalid type: integer `7`, expected struct TpMeta"},
      {"meta array too short", R"(["tp.meta.v1"])", "invalid length 1, expected struct TpMeta with 6 elements"},
      {"missing generator", R"({"schema":"tp.meta.v1","source":["/a",1,"2024-05-01T10:00:00Z",null],"text":["a","utf-8",null,null,null,null]})",
       "missing field `generator`"},
      {"empty text", "", ""},
  };
  // Every row must fail with kParseError on top, and where inner is set it must be the second link
  // exactly; a BOM, trailing text or a second value after the document all fail too.
  for (const Row& row : rows) {
    auto meta = parse_tp_meta(row.text);
    ASSERT_FALSE(meta) << row.what;
    EXPECT_EQ(meta.error().message(), kParseError) << row.what;
    if (!row.inner.empty()) {
      ASSERT_GE(meta.error().chain().size(), 2u) << row.what;
      EXPECT_EQ(meta.error().chain()[1], row.inner) << row.what;
    }
  }
}

TEST(TpMeta, DepthLimitCountsTheDocumentAsLevelOne) {
  // Builds the minimal document with one extra unknown key holding levels - 1 nested arrays;
  // nested(3) appends ,"deep":[[]] before the closing brace, three levels in all.
  auto nested = [](int levels) {
    // The document object plus (levels - 1) arrays inside an unknown key.
    std::string s = minimal_doc().dump();
    // Drops the final closing brace so another key can be appended.
    s.pop_back();
    s += ",\"deep\":" + std::string(levels - 1, '[') + std::string(levels - 1, ']') + "}";
    return s;
  };
  // 127 levels is the deepest accepted; one more fails as a parse error.
  EXPECT_TRUE(parse_tp_meta(nested(127))) << "127 levels pass";
  auto too_deep = parse_tp_meta(nested(128));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message(), kParseError);
}

TEST(TpMeta, ArrayFormsOfEveryRecord) {
  // Every record may be an array in field order: source has 4 elements, generator 4 with the
  // engine last, text 6 with length_bytes third and offsets last, and a range 9 with page fifth.
  // Array and object ranges can be mixed in one list.
  const char* doc = R"(["tp.meta.v1",
      ["/docs/r.pdf", 10, "2024-05-01T10:00:00Z", null],
      ["pdf", "1.0.0", null, "engine 2"],
      ["r.pdf.tp.txt", "utf-8", 5, null, null, "utf8-bytes"],
      [["page", 0, 5, 0, 1, null, null, [], 0.5], {"type": {"heading": null}, "start": 1, "end": 2}]])";
  auto meta = parse_tp_meta(doc);
  ASSERT_TRUE(meta) << meta.error().full();
  EXPECT_EQ(meta->generator.engine, "engine 2");
  EXPECT_EQ(meta->text.length_bytes, 5u);
  ASSERT_EQ(meta->ranges.size(), 2u);
  EXPECT_EQ(meta->ranges[0].page, 1u);
  // The object form {"heading": null} names a range type just as the string does.
  EXPECT_EQ(meta->ranges[1].type, TpRangeType::Heading);
  EXPECT_TRUE(meta->warnings.empty());

  // The hash is optional in object form, but the array form still needs its fourth element, even
  // if it is null.
  auto short_source = parse_tp_meta(R"(["tp.meta.v1", ["/a", 1, "2024-05-01T10:00:00Z"], ["p","1",null,null], ["a","utf-8",null,null,null,null]])");
  ASSERT_FALSE(short_source);
  // chain().back() is the innermost reason.
  EXPECT_EQ(short_source.error().chain().back(), "invalid length 3, expected struct TpSource with 4 elements");
}

// Read failures, invalid UTF-8 and oversize files share one outer message naming the path; a
// readable UTF-8 file that fails to decode keeps kParseError on top instead.
TEST(TpMeta, ReadFileAddsItsContextAndRefusesInvalidUtf8) {
  auto dir = std::filesystem::temp_directory_path() / ("tp_meta_test_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  auto write = [&](const char* name, const std::string& text) {
    // The temporary stream is flushed and closed at the end of the statement, before the path is
    // returned.
    std::ofstream(dir / name, std::ios::binary) << text;
    return dir / name;
  };
  auto good = read_tp_meta_file(write("good.tp.meta", minimal_doc().dump()));
  EXPECT_TRUE(good);
  // Inserts a key holding a non-UTF-8 byte; the file is refused as a read failure, not as a parse
  // error.
  auto latin1 = write("latin1.tp.meta", minimal_doc().dump().insert(1, "\"caf\xE9\":1,"));
  EXPECT_EQ(outermost(read_tp_meta_file(latin1)), "failed reading .tp.meta file at " + latin1.string());
  auto missing = dir / "missing.tp.meta";
  EXPECT_EQ(outermost(read_tp_meta_file(missing)), "failed reading .tp.meta file at " + missing.string());
  // A FIFO or a folder in the document's place fails at once instead of blocking.
  ASSERT_EQ(::mkfifo((dir / "fifo.tp.meta").c_str(), 0600), 0);
  EXPECT_EQ(outermost(read_tp_meta_file(dir / "fifo.tp.meta")), "failed reading .tp.meta file at " + (dir / "fifo.tp.meta").string());
  std::filesystem::create_directory(dir / "folder.tp.meta");
  EXPECT_EQ(outermost(read_tp_meta_file(dir / "folder.tp.meta")), "failed reading .tp.meta file at " + (dir / "folder.tp.meta").string());
  // A document beyond the cap is refused by its size, before any of it is read:
  // a sparse file one byte over, its content a valid document and a hole.
  auto huge = write("huge.tp.meta", minimal_doc().dump());
  ASSERT_EQ(::truncate(huge.c_str(), static_cast<off_t>(kTpMetaMaxBytes) + 1), 0);
  auto too_large = read_tp_meta_file(huge);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message(), "failed reading .tp.meta file at " + huge.string());
  // The innermost reason names the size, so the refusal comes from the size check and not from
  // decoding.
  EXPECT_EQ(too_large.error().chain().back(), "file is too large");
  // A lone brace is valid UTF-8 but not JSON, so the parse message is on top and the file context
  // is not.
  auto invalid = write("bad.tp.meta", "{");
  EXPECT_EQ(outermost(read_tp_meta_file(invalid)), kParseError);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tp::cache
