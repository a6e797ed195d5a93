// Strict JSON decoding: number kinds, duplicates, the object and array forms of
// records, and the exact complaint texts, all from JSON text.
#include "common/json_decode.hpp"

#include <gtest/gtest.h>

namespace tp::json {
namespace {

// The decode error text of `text` read with `read`, or "ok".
template <typename F>
std::string complaint(std::string_view text, F read) {
  // The "parse: " prefix separates a rejected text from a rejected value, so each row shows which
  // stage failed.
  auto v = parse_strict(text);
  if (!v) return "parse: " + v.error().message();
  auto r = read(*v);
  return r ? "ok" : r.error().message();
}

// Each row holds the expected answers of read_u64, read_text and read_bool, and nullptr skips that
// reader. The number kind comes from the text: "1000.0", "1e3" and "-0" are floating point even
// though their values are whole. One past UINT64_MAX no longer fits an integer, so it is reported
// as floating point. "-1" is an integer of the wrong sign, so it is an invalid value rather than
// an invalid type.
TEST(JsonDecodeScalars, AcceptOnlyTheirOwnKind) {
  struct Row { const char* text; const char* u64; const char* text_reader; const char* boolean; };
  const Row rows[] = {
      {"1000", "ok", "invalid type: integer `1000`, expected a string", "invalid type: integer `1000`, expected a boolean"},
      {"18446744073709551615", "ok", "invalid type: integer `18446744073709551615`, expected a string", nullptr},
      {"18446744073709551616", "invalid type: floating point `1.8446744073709552e+19`, expected u64", nullptr, nullptr},
      {"1000.0", "invalid type: floating point `1000.0`, expected u64", nullptr, nullptr},
      {"1e3", "invalid type: floating point `1000.0`, expected u64", nullptr, nullptr},
      {"2.5", "invalid type: floating point `2.5`, expected u64", nullptr, nullptr},
      {"-1", "invalid value: integer `-1`, expected u64", nullptr, nullptr},
      {"-0", "invalid type: floating point `-0.0`, expected u64", nullptr, nullptr},
      {"\"1000\"", "invalid type: string \"1000\", expected u64", "ok", "invalid type: string \"1000\", expected a boolean"},
      {"true", "invalid type: boolean `true`, expected u64", "invalid type: boolean `true`, expected a string", "ok"},
      {"1", nullptr, nullptr, "invalid type: integer `1`, expected a boolean"},
      {"null", "invalid type: null, expected u64", "invalid type: null, expected a string", "invalid type: null, expected a boolean"},
      {"[1]", "invalid type: sequence, expected u64", nullptr, nullptr},
      {"{}", "invalid type: map, expected u64", nullptr, nullptr},
      {"\"\"", nullptr, "ok", nullptr},
  };
  for (const auto& row : rows) {
    if (row.u64) { EXPECT_EQ(complaint(row.text, read_u64), row.u64) << row.text; }
    if (row.text_reader) { EXPECT_EQ(complaint(row.text, read_text), row.text_reader) << row.text; }
    if (row.boolean) { EXPECT_EQ(complaint(row.text, read_bool), row.boolean) << row.text; }
  }
  // The largest u64 is read exactly, with no loss through floating point.
  EXPECT_EQ(*read_u64(*parse_strict("18446744073709551615")), UINT64_MAX);
  // 2^32 is an integer, so u32 rejects it as an out-of-range value rather than a wrong type.
  EXPECT_EQ(complaint("4294967296", read_u32), "invalid value: integer `4294967296`, expected u32");
  // The optional reader turns null into empty and otherwise gives the u64 reader's own message.
  EXPECT_EQ(complaint("null", Reader<std::optional<uint64_t>>::read), "ok");
  EXPECT_EQ(complaint("1.5", Reader<std::optional<uint64_t>>::read),
            "invalid type: floating point `1.5`, expected u64");
  // The list reader reports the first bad element's own error; a non-array is "expected a
  // sequence".
  EXPECT_EQ(complaint("[\"a\",1]", Reader<std::vector<std::string>>::read),
            "invalid type: integer `1`, expected a string");
  EXPECT_EQ(complaint("\"a\"", Reader<std::vector<std::string>>::read),
            "invalid type: string \"a\", expected a sequence");
}

// Members are kept as an ordered list of pairs with duplicates included; find returns the first
// match, so "b" gives 1, not "x".
TEST(JsonParseStrict, KeepsDuplicatesAndOrderAndRejectsMalformedText) {
  auto v = parse_strict(R"({"b":1,"a":[true,null],"b":"x"})");
  ASSERT_TRUE(v);
  ASSERT_EQ(v->members.size(), 3u);
  EXPECT_EQ(v->members[0].first, "b");
  EXPECT_EQ(v->members[1].second.items.size(), 2u);
  EXPECT_EQ(v->count_members("b"), 2u);
  EXPECT_EQ(v->find("b")->unsigned_value, 1u);

  // Writing back keeps what a strict reader needs: duplicates, order, number kinds.
  for (const char* text : {R"({"b":1,"a":[true,null,-2,"\u00e9\n"],"b":{}})", "[1.0,1e3,-0,18446744073709551616]"}) {
    // A round trip must give the same text and keep each item's kind, so 1.0, 1e3, -0 and 2^64
    // stay floating point.
    auto once = parse_strict(text);
    ASSERT_TRUE(once) << text;
    auto twice = parse_strict(write_text(*once));
    ASSERT_TRUE(twice) << write_text(*once);
    EXPECT_EQ(write_text(*twice), write_text(*once));
    for (size_t i = 0; i < once->items.size(); ++i) EXPECT_EQ(twice->items[i].kind, once->items[i].kind);
  }
  // A float written back keeps its decimal point: 2.0 does not become 2.
  EXPECT_EQ(write_text(*parse_strict(R"({"b":1,"b":2.0})")), R"({"b":1,"b":2.0})");

  // Rejected are empty text, an unclosed object, a trailing comma, text after the value, a byte
  // order mark, single quotes, comments and invalid UTF-8 inside a string.
  for (const char* bad : {"", "{", "[1,]", "{\"a\":1} x", "\xEF\xBB\xBF{}", "{'a':1}", "/*c*/{}", "\"\xFF\""})
    EXPECT_FALSE(parse_strict(bad)) << bad;
  // Whitespace before and after the value is allowed.
  EXPECT_TRUE(parse_strict(" \n{}\t"));
  // The lexer reads a NUL byte as the end of the text; what follows it still counts.
  EXPECT_FALSE(parse_strict(std::string("{}\0 x", 5)));
  // A NUL straight after a number is rejected as well.
  EXPECT_FALSE(parse_strict(std::string("1\0", 2)));

  // 127 nested arrays parse and 128 fail, so the nesting limit falls between those two depths.
  std::string deep(127, '['), deeper(128, '[');
  deep += std::string(127, ']');
  deeper += std::string(128, ']');
  EXPECT_TRUE(parse_strict(deep));
  auto too_deep = parse_strict(deeper);
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().message(), "recursion limit exceeded");
}

// Every malformed text is answered in the decoder's own words, never with the
// tokenizer library's exception names, lines or columns.
TEST(JsonParseStrict, ComplaintsAreTheDecodersOwn) {
  const struct {
    std::string text;
    std::string message;
  } rows[] = {
      {R"({"id":1e400,"cmd":"x"})", "number out of range at byte 10"},
      {"-1e999", "number out of range at byte 5"},
      {"tru", "expected value at byte 3"},
      {"x", "expected value at byte 0"},
      {"", "EOF while parsing a value at byte 0"},
      {"[1,", "EOF while parsing a value at byte 3"},
      {"[1", "EOF while parsing a list at byte 2"},
      {R"({"a":1)", "EOF while parsing an object at byte 6"},
      {R"("abc)", "EOF while parsing a string at byte 4"},
      {"{} 1", "trailing characters at byte 3"},
      {"{1:2}", "key must be a string at byte 1"},
      {R"({"a" 1})", "expected `:` at byte 5"},
      {R"({"a":1 2})", "expected `,` or `}` at byte 7"},
      {"[1 2]", "expected `,` or `]` at byte 3"},
      {"-", "invalid number at byte 1"},
      {"1.", "invalid number at byte 2"},
      {R"("\x")", "invalid escape at byte 2"},
      {R"("\u12")", "invalid escape at byte 5"},
      {R"("\ud800")", "lone leading surrogate in hex escape at byte 7"},
      {R"("\udc00")", "invalid unicode code point at byte 6"},
      {"\"\xFF\"", "invalid unicode code point at byte 1"},
      {std::string("\"a\x01\""), "control character (\\u0000-\\u001F) found while parsing a string at byte 2"},
  };
  // Byte offsets start at zero: "x" fails at byte 0, and "tru" fails at byte 3, its end. Each
  // message must also lack the tokenizer's exception name.
  for (const auto& row : rows) {
    auto v = parse_strict(row.text);
    ASSERT_FALSE(v) << row.text;
    EXPECT_EQ(v.error().message(), row.message) << row.text;
    EXPECT_EQ(v.error().message().find("json.exception"), std::string::npos) << row.text;
  }
}

// Mixes text, bool, list, integer, optional and defaulted fields so one record covers each reader
// kind.
struct Sample {
  std::string query;
  std::string path_query;
  bool regex = false;
  std::vector<std::string> globs;
  uint64_t context = 0;
  std::optional<uint64_t> cap;
  bool documents = true;
};

// kHasDefault lets path_query and documents be absent from the object form; they then keep their
// member initialisers, "" and true. cap may also be absent because it is optional.
const Record<Sample> kSample{"Sample", {
    field("query", &Sample::query),
    field("path_query", &Sample::path_query, kHasDefault),
    field("regex", &Sample::regex),
    field("globs", &Sample::globs),
    field("context", &Sample::context),
    field("cap", &Sample::cap),
    field("documents", &Sample::documents, kHasDefault),
}};

std::string sample(std::string_view text) {
  return complaint(text, [](const JsonValue& v) { return kSample.decode(v); });
}

TEST(JsonRecord, ObjectFormDefaultsAndErrorPrecedence) {
  // Keys may come in any order; the undeclared "extra" is ignored even when repeated, so
  // duplicates are checked only for declared fields.
  auto v = parse_strict(R"({"context":2,"globs":["*.rs"],"regex":true,"query":"q","extra":[1,{}],"extra":0})");
  ASSERT_TRUE(v);
  auto s = kSample.decode(*v);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->query, "q");
  EXPECT_EQ(s->path_query, "");
  EXPECT_TRUE(s->regex);
  EXPECT_EQ(s->globs, std::vector<std::string>{"*.rs"});
  EXPECT_EQ(s->context, 2u);
  EXPECT_FALSE(s->cap);
  EXPECT_TRUE(s->documents);

  struct Row { const char* text; const char* expect; };
  // In the row with query given twice, the duplicate is reported at the second key, before that
  // key's value of the wrong type is read.
  const Row rows[] = {
      {R"({"query":"q","regex":true,"globs":[],"context":1,"cap":null})", "ok"},
      {R"({"query":"q","regex":true,"globs":[],"context":1,"cap":7,"documents":false})", "ok"},
      {R"({"regex":true,"globs":[],"context":1})", "missing field `query`"},
      {R"({"query":"q","globs":[],"context":1})", "missing field `regex`"},
      {R"({"query":"a","query":"b","regex":true,"globs":[],"context":1})", "duplicate field `query`"},
      // The first failure in text order wins over a later one and over missing keys.
      {R"({"context":-1,"query":"a","query":"b"})", "invalid value: integer `-1`, expected u64"},
      {R"({"query":"a","query":1})", "duplicate field `query`"},
      {R"({"context":2.0})", "invalid type: floating point `2.0`, expected u64"},
      {R"({"query":"q","regex":true,"globs":[],"context":1,"documents":null})",
       "invalid type: null, expected a boolean"},
      {R"({"query":"q","regex":true,"globs":[],"context":1,"cap":"7"})", "invalid type: string \"7\", expected u64"},
      {R"("q")", "invalid type: string \"q\", expected struct Sample"},
      {"null", "invalid type: null, expected struct Sample"},
  };
  for (const auto& row : rows) EXPECT_EQ(sample(row.text), row.expect) << row.text;
}

// The array form is positional in declaration order and uses no defaults: even kHasDefault fields
// must be present, so six elements fail. Too many elements gives a different message, and an
// element's own error is found before the length is checked.
TEST(JsonRecord, ArrayFormNeedsEveryFieldInOrder) {
  auto v = parse_strict(R"(["q","p",false,["a","b"],3,null,false])");
  ASSERT_TRUE(v);
  auto s = kSample.decode(*v);
  ASSERT_TRUE(s) << s.error().message();
  EXPECT_EQ(s->path_query, "p");
  EXPECT_EQ(s->context, 3u);
  EXPECT_FALSE(s->documents);

  struct Row { const char* text; const char* expect; };
  const Row rows[] = {
      {R"(["q","p",false,[],3,null])", "invalid length 6, expected struct Sample with 7 elements"},
      {R"([])", "invalid length 0, expected struct Sample with 7 elements"},
      {R"(["q","p",false,[],3,null,true,1])", "invalid length 8, expected fewer elements in array"},
      // An element's own error comes before the length error.
      {R"(["q","p",0])", "invalid type: integer `0`, expected a boolean"},
  };
  for (const auto& row : rows) EXPECT_EQ(sample(row.text), row.expect) << row.text;
}

TEST(JsonRecord, TrailingDefaultsAndNestedRecords) {
  struct Inner { uint32_t n = 0; };
  struct Outer { std::string name; Inner inner; std::vector<std::string> tags; };
  static const Record<Inner> kInner{"Inner", {field("n", &Inner::n)}};
  // kTrailingDefaults lets an array leave out trailing defaulted fields, so ["x",[4]] omits tags.
  // ["x"] still fails because inner has no default, and the message counts all 3 fields. The inner
  // field decodes through kInner, so Inner takes both forms and reports its own duplicates and its
  // singular "element".
  static const Record<Outer> kOuter{
      "Outer",
      {field("name", &Outer::name),
       field("inner", &Outer::inner, [](const JsonValue& v) { return kInner.decode(v); }),
       field("tags", &Outer::tags, kHasDefault)},
      ArrayForm::kTrailingDefaults};
  auto outer = [](std::string_view t) { return complaint(t, [](const JsonValue& v) { return kOuter.decode(v); }); };
  EXPECT_EQ(outer(R"(["x",[4]])"), "ok");
  EXPECT_EQ(outer(R"(["x",{"n":4},["t"]])"), "ok");
  EXPECT_EQ(outer(R"(["x"])"), "invalid length 1, expected struct Outer with 3 elements");
  EXPECT_EQ(outer(R"({"name":"x","inner":{"n":1,"n":2}})"), "duplicate field `n`");
  EXPECT_EQ(outer(R"({"name":"x","inner":[]})"), "invalid length 0, expected struct Inner with 1 element");
  EXPECT_EQ(outer(R"({"name":"x","inner":"n"})"), "invalid type: string \"n\", expected struct Inner");
}

}  // namespace
}  // namespace tp::json
