// ripgrep's match lines turned into hits: line text, ranges (UTF-16 for
// non-ASCII lines), offsets, and the base64 forms of Linux names and lines.
#include "common/base64.hpp"
#include "common/text.hpp"
#include "search/search_run.hpp"

#include <gtest/gtest.h>

using namespace tp;

namespace {

std::string match_line(const std::string& lines_member, const std::string& submatches,
                       const std::string& extra = R"("line_number":4,"absolute_offset":100)",
                       const std::string& path_member = R"({"text":"/d/a.txt"})") {
  return R"({"type":"match","data":{"path":)" + path_member + R"(,"lines":)" + lines_member + "," + extra +
         R"(,"submatches":)" + submatches + "}}";
}

std::string text(const std::string& t) { return R"({"text":")" + t + R"("})"; }

}  // namespace

// Each of these gives no hit rather than an error: records of any type other than match, text that
// is not JSON, a record cut off partway, and the empty line.
TEST(RipgrepParser, LinesThatAreNotHits) {
  for (const char* line : {
           R"({"type":"begin","data":{"path":{"text":"a"}}})",
           R"({"type":"context","data":{"path":{"text":"a"},"lines":{"text":"x\n"},"line_number":1,"absolute_offset":0,"submatches":[]}})",
           R"({"type":"end","data":{"path":{"text":"a"},"binary_offset":null,"stats":{}}})",
           R"({"data":{"elapsed_total":{}},"type":"summary"})",
           "not json",
           R"({"type":"match","data":)",  // truncated
           "",
       })
    EXPECT_FALSE(parse_ripgrep_match_line(line)) << line;
}

// Ranges come back in UTF-16 units of the trimmed text, sorted by start. In the "3-byte char" row,
// € spans bytes 2 to 4 and c is byte 5, so byte range {2,6} becomes {2,4}. The offset is 100 plus
// the first submatch's start as given, which is 102.
TEST(RipgrepParser, TextRangesAndOffsets) {
  struct Row {
    std::string name;
    std::string line;
    std::string text;
    std::vector<MatchRange> ranges;
    std::optional<uint64_t> absolute_offset;
  } rows[] = {
      {"crlf trimmed", match_line(text("Hello\\r\\n"), R"([{"start":0,"end":5}])"), "Hello", {{0, 5}}, 100},
      {"3-byte char", match_line(text("ab€c\\n"), R"([{"start":2,"end":6},{"start":0,"end":2}])"), "ab€c",
       {{0, 2}, {2, 4}}, 102},  // offset from the first submatch as given
      {"start inside a char", match_line(text("ab€c"), R"([{"start":3,"end":6}])"), "ab€c", {{3, 4}}, 103},
      {"emoji counts 2", match_line(text("Héllo wörld 😀 hello\\n"), R"([{"start":19,"end":24}])"),
       "Héllo wörld 😀 hello", {{15, 20}}, 119},
      {"sorted, duplicates kept", match_line(text("abcdef"), R"([{"start":3,"end":4},{"start":1,"end":2},{"start":1,"end":2}])"),
       "abcdef", {{1, 2}, {1, 2}, {3, 4}}, 103},
      {"end in trailing blanks dropped", match_line(text("ab  \\t\\n"), R"([{"start":0,"end":1},{"start":1,"end":4}])"),
       "ab", {{0, 1}}, 100},
      {"NBSP and U+3000 trimmed", match_line(text("x\u00a0\u3000"), "[]"), "x", {}, 100},
      {"bad submatches skipped", match_line(text("abc"), R"([{"start":-1,"end":2},{"start":1.0,"end":2},{"start":2,"end":2},{"end":1},7,{"start":0,"end":3}])"),
       "abc", {{0, 3}}, 100},
      {"multiline keeps inner breaks", match_line(text("abc\\r\\nfoo\\n"), R"([{"start":0,"end":8}])"), "abc\r\nfoo",
       {{0, 8}}, 100},
      {"no offset", match_line(text("x"), R"([{"start":0,"end":1}])", R"("line_number":4)"), "x", {{0, 1}}, std::nullopt},
      {"no submatches", match_line(text("x"), "[]"), "x", {}, 100},
      {"escaped é counts 1", match_line(text("caf\\u00e9 e"), R"([{"start":6,"end":7}])"), "café e", {{5, 6}}, 106},
  };
  // In the emoji row, "hello" starts at byte 19 but at UTF-16 unit 15, because é and ö take one
  // unit each and 😀 takes two. That gives {15,20}, and the offset is 100 + 19 = 119.
  for (const auto& r : rows) {
    auto hit = parse_ripgrep_match_line(r.line);
    ASSERT_TRUE(hit) << r.name;
    EXPECT_EQ(hit->line_text, r.text) << r.name;
    EXPECT_EQ(hit->submatches, r.ranges) << r.name;
    EXPECT_EQ(hit->absolute_offset, r.absolute_offset) << r.name;
    // Every row uses match_line's default text-form path.
    EXPECT_EQ(hit->path_bytes(), "/d/a.txt") << r.name;
  }
  // A match record with no path, line number or offset still parses. The line number reads as 0,
  // the path as "", and the offset stays empty.
  auto bare = parse_ripgrep_match_line(R"({"type":"match","data":{"lines":{"text":"x"}}})");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->line_number, 0u);
  EXPECT_EQ(bare->path_bytes(), "");
  EXPECT_FALSE(bare->absolute_offset);
}

TEST(RipgrepParser, BytesFormsOfNamesAndLines) {
  // As ripgrep writes them: a name with byte 0xFF, and a Latin-1 line "café hello".
  auto name = parse_ripgrep_match_line(
      match_line(text(" hello\\n"), R"([{"start":1,"end":6}])", R"("line_number":2,"absolute_offset":2)",
                 R"({"bytes":"Li9iYWT/bmFtZS50eHQ="})"));
  // The path comes in ripgrep's bytes form, so the name keeps its raw non-UTF-8 byte.
  ASSERT_TRUE(name);
  EXPECT_EQ(name->path_bytes(), "./bad\xffname.txt");
  // The trailing newline is trimmed, but the leading blank stays.
  EXPECT_EQ(name->line_text, " hello");

  // The bad byte becomes a single U+FFFD, which is one UTF-16 unit, just as the byte was one unit.
  // So byte range {5,10} stays {5,10}.
  auto latin = parse_ripgrep_match_line(match_line(R"({"bytes":"Y2Fm6SBoZWxsbwo="})", R"([{"start":5,"end":10}])"));
  ASSERT_TRUE(latin);
  EXPECT_EQ(latin->line_text, "caf\uFFFD hello");  // one U+FFFD, one UTF-16 unit
  EXPECT_EQ(latin->submatches, (std::vector<MatchRange>{{5, 10}}));

  EXPECT_EQ(decode_base64("aGVsbG8="), "hello");
  EXPECT_EQ(decode_base64(""), "");
  // Input that is missing its padding is rejected, and so is input with '=' before the end.
  EXPECT_FALSE(decode_base64("aGVsbG8"));
  EXPECT_FALSE(decode_base64("a=GV"));
  // Encoding gives back what decoding took, for every length modulo 3.
  for (const std::string& bytes : std::vector<std::string>{"", "n", "n\xe9", "n\xe9.", "/a/\xff.txt", std::string("\0\xff\x80", 3)})
    EXPECT_EQ(decode_base64(encode_base64(bytes)), bytes);
  // Six bytes fill two whole groups of three, so there is no padding. "hello" is five bytes, so
  // its output ends in one '='.
  EXPECT_EQ(encode_base64("n\xe9.txt"), "bukudHh0");
  EXPECT_EQ(encode_base64("hello"), "aGVsbG8=");
}

// One parser reused across lines hands consecutive hits of the same file one shared path object,
// so the test compares pointers, not text.
TEST(RipgrepParser, HitsOfOneFileShareThePath) {
  RipgrepLineParser parser;
  auto a = parser.parse(match_line(text("x"), "[]"));
  auto b = parser.parse(match_line(text("y"), "[]"));
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->path.get(), b->path.get());
}

// Match lines in ripgrep's own layout are read directly; the same line in any
// other layout goes through the general JSON reader. Both must give the same hit.
TEST(RipgrepParser, DirectAndGeneralReadersAgree) {
  // Returning "none" for no hit means lines that both readers reject also compare equal.
  auto hit_text = [](const std::optional<SearchHit>& hit) {
    if (!hit) return std::string("none");
    std::string out;
    append_hit_json(out, fields_of(*hit));
    return out;
  };
  // The ranges come out of order and carry "match" members, which both readers must step over in
  // the same way.
  const std::string ranges = R"([{"match":{"text":"b"},"start":1,"end":2},{"match":{"text":"a"},"start":0,"end":1}])";
  // The cases cover escapes of every kind, a surrogate pair and a lone surrogate, a bytes-form
  // match and line, an escaped path, the largest u64 and one past it, leading zeros, float
  // numbers, empty and reversed ranges, a raw control byte, invalid UTF-8, and a trailing CR or
  // extra text after the record. Whatever the outcome, rejection included, both readers must give
  // the same result.
  const std::string lines[] = {
      match_line(text("ab"), ranges),
      match_line(text(R"(q\"b\\s\/ \b\f\n\r\t\u0001 \u00e9\u20ac end)"), ranges),
      match_line(text(R"(pair \ud83d\ude00 and lone \ud83d)"), ranges),
      match_line(text("héllo 😀 wörld"), R"([{"match":{"bytes":"w7Y="},"start":1,"end":3}])"),
      match_line(R"({"bytes":"Y2Fm6SBoZWxsbwo="})", R"([{"match":{"text":"e"},"start":5,"end":10}])"),
      match_line(text("x"), "[]", R"("line_number":null,"absolute_offset":0)", R"({"text":"\/d\\a \"q\".txt"})"),
      match_line(text("x"), "[]", R"("line_number":2,"absolute_offset":3)", R"({"bytes":"Li9iYWT/bmFtZS50eHQ="})"),
      match_line(text("x"), "[]", R"("line_number":18446744073709551615,"absolute_offset":18446744073709551615)"),
      match_line(text("x"), "[]", R"("line_number":18446744073709551616,"absolute_offset":1)"),
      match_line(text("x"), "[]", R"("line_number":007,"absolute_offset":1)"),
      match_line(text("x"), "[]", R"("line_number":1.0,"absolute_offset":1e2)"),
      match_line(text("abc"), R"([{"match":{"text":"c"},"start":2,"end":2},{"match":{"text":"b"},"start":3,"end":1}])"),
      match_line(text("raw \x01 control"), ranges),
      match_line(text("bad \xff utf-8"), ranges),
      match_line(text("ab"), ranges) + "\r",
      match_line(text("ab"), ranges) + " {}",
  };
  std::vector<std::string> all(std::begin(lines), std::end(lines));
  for (size_t at = 0; at < 18; ++at) {  // a special byte at every place of a word-at-a-time scan
    const std::string before(at, 'a');
    all.push_back(match_line(text(before + R"(\"q)"), ranges));
    all.push_back(match_line(text(before + R"(\\q)"), ranges));
    // Byte 0x1f is a control character written raw, not escaped, inside the JSON string.
    all.push_back(match_line(text(before + "\x1f" + "q"), ranges));
    all.push_back(match_line(text(before + "é" + "q"), ranges));
  }
  for (const auto& line : all) {
    // The same line with a blank after its first comma: no longer the direct layout.
    std::string general = line;
    // The first comma always follows "type":"match", so the record stays the same JSON but loses
    // the compact layout.
    general.insert(general.find(',') + 1, " ");
    EXPECT_EQ(hit_text(parse_ripgrep_match_line(line)), hit_text(parse_ripgrep_match_line(general))) << line;
  }
  // Agreement alone could hide a shared mistake, so this checks that an escaped quote placed past
  // the first nine bytes really decodes to a quote.
  auto quoted = parse_ripgrep_match_line(match_line(text(std::string(9, 'a') + R"(\"q)"), ranges));
  ASSERT_TRUE(quoted);
  EXPECT_EQ(quoted->line_text, "aaaaaaaaa\"q");
  // And the direct reader does read the plain case (escapes decoded).
  auto hit = parse_ripgrep_match_line(match_line(text(R"(q\"b\u00e9)"), R"([{"match":{"text":"b"},"start":2,"end":3}])"));
  ASSERT_TRUE(hit);
  EXPECT_EQ(hit->line_text, "q\"bé");
  EXPECT_EQ(hit->submatches, (std::vector<MatchRange>{{2, 3}}));
}

// However long the line, a hit keeps the line's first kHitMaxLineBytes bytes (cut
// before a split character) and ripgrep's first kHitMaxRanges submatches; what
// it leaves out it says and counts.
TEST(RipgrepParser, LongLinesKeepTheirHeadAndFirstRanges) {
  // Builds a submatches array with start and end only, no match members.
  auto ranges_json = [](const std::vector<MatchRange>& ranges) {
    std::string out = "[";
    for (const auto& r : ranges)
      out += std::string(out.size() > 1 ? "," : "") + R"({"start":)" + std::to_string(r.start) + R"(,"end":)" +
             std::to_string(r.end) + "}";
    return out + "]";
  };
  const size_t cap = kHitMaxLineBytes;
  std::vector<MatchRange> many;
  // kHitMaxRanges + 5 disjoint one-byte ranges at even starts, so exactly five fall past the
  // limit.
  for (uint64_t i = 0; i < kHitMaxRanges + 5; ++i) many.push_back({2 * i, 2 * i + 1});
  std::vector<MatchRange> first_many(many.begin(), many.begin() + kHitMaxRanges);
  // In the "cut before a split character" row, the text is 'a' followed by two-byte é's, an odd
  // byte count at every length. The expected size of cap - 1 shows the cut backs off out of a
  // split é, and range {1,3} becomes UTF-16 {1,2}.
  struct Row {
    std::string name;
    std::string line;
    size_t text_size;
    bool cut;
    std::vector<MatchRange> ranges;
    uint64_t dropped;
    uint64_t absolute_offset;
  } rows[] = {
      {"ranges past the cut dropped", match_line(text(std::string(cap + 10, 'a')), ranges_json({{cap + 2, cap + 4}, {0, 1}, {cap - 1, cap + 1}})),
       cap, true, {{0, 1}}, 2, 100 + cap + 2},
      {"cut before a split character",  // 'a' then two-byte characters: the cap falls inside one
       match_line(text("a" + [&] { std::string s; while (s.size() < cap) s += "é"; return s; }()),
                  ranges_json({{1, 3}})),
       cap - 1, true, {{1, 2}}, 0, 101},
      {"blanks past the cut trimmed", match_line(text("0123456789" + std::string(cap, ' ') + "x"), "[]"), 10, true, {}, 0, 100},
      {"only the first ranges", match_line(text(std::string(3000, 'a')), ranges_json(many)), 3000, false, first_many, 5, 100},
      {"a short line whole", match_line(text("abc"), ranges_json({{0, 1}, {5, 6}})), 3, false, {{0, 1}}, 0, 100},
  };
  // A range that ends past the cut is dropped and counted, even if it starts before the cut. On an
  // uncut line, a range past the text end is dropped without being counted, as the "a short line
  // whole" row shows with 0 dropped.
  for (const auto& r : rows) {
    auto hit = parse_ripgrep_match_line(r.line);
    ASSERT_TRUE(hit) << r.name;
    EXPECT_EQ(hit->line_text.size(), r.text_size) << r.name;
    EXPECT_TRUE(is_valid_utf8(hit->line_text)) << r.name;
    EXPECT_EQ(hit->line_text_cut, r.cut) << r.name;
    EXPECT_EQ(hit->submatches, r.ranges) << r.name;
    EXPECT_EQ(hit->dropped_submatches, r.dropped) << r.name;
    EXPECT_EQ(hit->absolute_offset, r.absolute_offset) << r.name;  // from the first submatch, kept or not
  }
  // The cut flag and dropped count are written right after submatches, and the count here is 2.
  std::string written;
  append_hit_json(written, fields_of(*parse_ripgrep_match_line(rows[0].line)));
  EXPECT_NE(written.find(R"(,"line_text_cut":true,"submatches":[{"start":0,"end":1}],"dropped_submatches":2,)"),
            std::string::npos);
  written.clear();
  // For a whole line with nothing dropped, both keys are left out of the JSON entirely.
  append_hit_json(written, fields_of(*parse_ripgrep_match_line(rows[4].line)));
  EXPECT_EQ(written.find("_cut"), std::string::npos);
  EXPECT_EQ(written.find("dropped"), std::string::npos);
}

// A line too long to hold is read in pieces and shrunk as it passes; the hit
// must be the one the whole line gives, wherever the pieces are cut.
TEST(RipgrepParser, LongLinesReadInPiecesGiveTheWholeLinesHit) {
  // The dropped count is appended so it is compared even when the JSON leaves it out.
  auto hit_text = [](bool ok, const SearchHit& hit) {
    if (!ok) return std::string("none");
    std::string out;
    append_hit_json(out, fields_of(hit));
    return out + " dropped=" + std::to_string(hit.dropped_submatches);
  };
  // Each submatch carries a match member, which can be made large to test its own size limit.
  auto submatches = [](size_t count, size_t step, const std::string& match) {
    std::string out = "[";
    for (size_t i = 0; i < count; ++i)
      out += std::string(i ? "," : "") + R"({"match":)" + match + R"(,"start":)" + std::to_string(i * step) + R"(,"end":)" +
             std::to_string(i * step + 1) + "}";
    return out + "]";
  };
  // Half again the kept size, so every long line here is cut.
  const size_t big = kHitMaxLineBytes * 3 / 2;
  std::string escaped;  // escapes of every kind, a surrogate pair at every place of the cut
  while (escaped.size() < big) escaped += R"(a\"\\\u0001é\ud83d\ude00€\n)";
  std::string base64;
  while (base64.size() < big) base64 += "YWJj";
  // The fourth line is short, but its match members are huge. The sixth is in the general layout.
  // The last two must both give no hit.
  const std::string lines[] = {
      match_line(text(std::string(big, 'e')), submatches(kHitMaxRanges + 300, 1, text("e"))),
      match_line(text(escaped), submatches(50, 7, text("a"))),
      match_line(R"({"bytes":")" + base64 + R"("})", submatches(3, 3, R"({"bytes":"YQ=="})")),
      match_line(text("short"), submatches(3, 1, text(std::string(big, 'm')))),
      match_line(text(std::string(big, ' ')), "[]", R"("line_number":7,"absolute_offset":9)",
                 R"({"bytes":"Li9iYWT/bmFtZS50eHQ="})"),
      // Not ripgrep's layout: the general reader's, after the shrinking.
      R"({"data":{"submatches":)" + submatches(kHitMaxRanges + 1, 2, text("e")) + R"(, "lines":)" +
          text(std::string(big, 'e')) + R"(},"type":"match"})",
      R"({"type":"match","data":{"lines":)" + text(std::string(big, 'e')),  // cut short: none
      R"({"type":"context","data":{"lines":)" + text(std::string(big, 'e')) + "}}",
  };
  for (const auto& line : lines) {
    SearchHit whole;
    RipgrepLineParser whole_parser;
    // The reference hit comes from the whole line in one parse.
    const std::string want = hit_text(whole_parser.parse_into(line, false, whole), whole);
    // A piece of 1 MiB, an odd 4093 bytes that shifts the cut point relative to each escape, and
    // single bytes that cut at every boundary.
    for (size_t piece : {size_t(1) << 20, size_t(4093), size_t(1)}) {
      RipgrepLineParser parser;
      for (int round = 0; round < 2; ++round) {  // the parser is reused for the next long line
        SearchHit hit;
        for (size_t at = 0; at < line.size(); at += piece)
          parser.feed_long_line(std::string_view(line).substr(at, piece), at == 0);
        EXPECT_EQ(hit_text(parser.parse_long_line_into(hit), hit), want) << line.substr(0, 80) << " in pieces of " << piece;
      }
    }
  }
}
