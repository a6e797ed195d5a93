// File preview: the line window and `truncated`, the line cap, terminators,
// decoding by label and byte-order mark, page breaks, refused file kinds, and
// the JSON form.
#include "actions/legacy_decoding.hpp"
#include "actions/preview.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace tp {
namespace {

using testing::TempDir;

// Collects only the decoded text of each preview line, in order, for comparison with a case's
// expected lines.
std::vector<std::string> texts(const FilePreview& p) {
  std::vector<std::string> out;
  for (const auto& l : p.lines) out.push_back(l.text);
  return out;
}

std::string numbered_lines(int count) {
  std::string s;
  for (int i = 1; i <= count; ++i) s += "line " + std::to_string(i) + "\n";
  return s;
}

TEST(Preview, WindowAndTruncation) {
  struct Case {
    const char* what;
    std::string content;
    uint64_t start, end;
    std::vector<std::string> lines;
    uint64_t end_line;
    bool truncated;
  };
  // Only a CR directly before an LF is dropped along with it. "b\rc" keeps its lone CR, a final
  // "d\r" with no LF keeps its CR, and "a\r\r\n" keeps the first of its two.
  const std::vector<Case> cases = {
      {"whole file", numbered_lines(3), 1, 3, {"line 1", "line 2", "line 3"}, 3, false},
      {"lines follow the window", numbered_lines(10), 1, 3, {"line 1", "line 2", "line 3"}, 3, true},
      {"window after the end", numbered_lines(3), 5, 8, {}, 5, true},
      {"empty file", "", 1, 1, {}, 1, false},
      {"window starts after line 1", numbered_lines(3), 2, 9, {"line 2", "line 3"}, 3, true},
      {"last line without terminator", "a\nb", 1, 5, {"a", "b"}, 2, false},
      {"empty lines count", "a\n\n\nb\n", 2, 4, {"", "", "b"}, 4, true},
      {"CRLF loses both, a lone CR stays", "a\r\nb\rc\r\nd\r", 1, 9, {"a", "b\rc", "d\r"}, 3, false},
      {"CR CR LF keeps one CR", "a\r\r\n", 1, 1, {"a\r"}, 1, false},
      {"window ends at the last line", numbered_lines(4), 3, 4, {"line 3", "line 4"}, 4, true},
      {"huge end line", numbered_lines(2), 1, UINT64_MAX, {"line 1", "line 2"}, 2, false},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = dir.write("f.txt", c.content);
    auto p = read_file_preview(path, c.start, c.end, "utf-8");
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(texts(*p), c.lines);
    EXPECT_EQ(p->end_line, c.end_line);
    EXPECT_EQ(p->truncated, c.truncated);
    EXPECT_EQ(p->start_line, c.start);
    EXPECT_EQ(p->path, path);
    // Line numbers run consecutively from start_line.
    for (size_t i = 0; i < p->lines.size(); ++i) EXPECT_EQ(p->lines[i].number, c.start + i);
  }
}

TEST(Preview, LineCapCountsLinesAlreadyRead) {
  TempDir dir;
  std::string lines;
  for (int i = 0; i < 250'001; ++i) lines += "x\n";
  const auto over = dir.write("over.txt", lines);
  // Keeping 500,000 bytes leaves exactly 250,000 "x\n" lines. The same window then succeeds with
  // 11 lines, because the file ends at the cap.
  lines.resize(250'000 * 2);
  const auto exact_path = dir.write("exact.txt", lines);
  auto ok = read_file_preview(over, 249'990, 249'999, "utf-8");
  ASSERT_TRUE(ok) << ok.error().message();
  EXPECT_EQ(ok->lines.size(), 10u);
  EXPECT_TRUE(ok->truncated);

  // The line after the window would be line 250,001.
  auto deep = read_file_preview(over, 249'990, 250'000, "utf-8");
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error().message(), "Preview skipped because the match is too deep in a large file.");
  EXPECT_FALSE(read_file_preview(over, 250'001, 250'001, "utf-8"));

  auto exact = read_file_preview(exact_path, 249'990, 250'000, "utf-8");
  ASSERT_TRUE(exact) << exact.error().message();
  EXPECT_EQ(exact->end_line, 250'000u);
  EXPECT_EQ(exact->lines.size(), 11u);
}

// A window of huge lines stops once the answer's text reaches its cap, as if the
// file ended there: 40 lines of 300 KB would otherwise answer 40 x 256 KiB. The
// cap counts text as written in JSON: the NUL bytes of a sparse file's holes
// weigh six bytes each ("\u0000"), lines of letters one.
TEST(Preview, AnswerTextIsCappedOverAllLines) {
  TempDir dir;
  const std::string holes = dir / "holes.txt";
  const std::string letters = dir / "letters.txt";
  constexpr int kLines = 40;
  const int fd = ::open(holes.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  // Each pwrite puts a newline at byte i*300,000-1 and leaves the bytes before it as a hole that
  // reads back as NUL. Every line is therefore 299,999 zero bytes plus its terminator, the same
  // shape as the lines of the letters file.
  for (int i = 1; i <= kLines; ++i) ASSERT_EQ(::pwrite(fd, "\n", 1, off_t(i) * 300'000 - 1), 1);
  ::close(fd);
  std::string text;
  for (int i = 0; i < kLines; ++i) text += std::string(299'999, 'x') + "\n";
  dir.write("letters.txt", text);

  for (const auto& [path, weight] : {std::pair{holes, size_t(6)}, std::pair{letters, size_t(1)}}) {
    auto p = read_file_preview(path, 1, kLines, "utf-8");
    ASSERT_TRUE(p) << p.error().full();
    // The answer is measured as the JSON text of the whole preview, the form the cap counts.
    const size_t answer = to_json_text(to_json(*p)).size();
    EXPECT_GE(answer, kPreviewMaxAnswerBytes) << path;
    // The answer reaches the cap but overshoots it by less than one more cut line at the file's
    // weight, with 4096 bytes of room for the JSON around the texts.
    EXPECT_LT(answer, kPreviewMaxAnswerBytes + weight * kPreviewMaxLineBytes + 4096) << path;
    // Lines are added until the running total reaches the cap, so the count is the ceiling of the
    // cap over one cut line's weight. For example, a cap of 1,000 and a weighted line of 300 give
    // (1000 + 299) / 300 = 4.
    EXPECT_EQ(p->lines.size(), (kPreviewMaxAnswerBytes + weight * kPreviewMaxLineBytes - 1) / (weight * kPreviewMaxLineBytes)) << path;
    // The answer ends at the last line kept, as if the file ended there, yet it is still marked
    // truncated.
    EXPECT_EQ(p->end_line, p->lines.back().number);
    EXPECT_TRUE(p->truncated);
  }
}

TEST(Preview, TerminatorsAndLongLinesAcrossReadBuffers) {
  TempDir dir;
  // The CR is the last byte of the first 8 KiB read, its LF the first of the next.
  const std::string first(8191, 'a');
  // huge is longer than one line's byte cap by 5000. Its text is cut at kPreviewMaxLineBytes, and
  // reading goes on to the next line, "end".
  const std::string huge(kPreviewMaxLineBytes + 5000, 'b');
  const auto path = dir.write("long.txt", first + "\r\n" + huge + "\nend\n");
  auto p = read_file_preview(path, 1, 3, "utf-8");
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_EQ(p->lines.size(), 3u);
  EXPECT_EQ(p->lines[0].text, first);
  EXPECT_EQ(p->lines[1].text, huge.substr(0, kPreviewMaxLineBytes));
  EXPECT_EQ(p->lines[2].text, "end");

  // A line cut inside a multi-byte character does not end in a replacement.
  const std::string wide = std::string(kPreviewMaxLineBytes - 1, 'c') + "\xC3\xA9" + "tail";
  auto cut = read_file_preview(dir.write("wide.txt", wide), 1, 1, "utf-8");
  ASSERT_TRUE(cut);
  // The cut falls after the first byte of the two-byte é, which is dropped whole. That leaves
  // kPreviewMaxLineBytes - 1 bytes of 'c'.
  EXPECT_EQ(cut->lines[0].text, std::string(kPreviewMaxLineBytes - 1, 'c'));
}

// Outside UTF-16 files each line is decoded by itself. A UTF-8 byte-order mark at the start of any
// line makes that line UTF-8 and is removed, while the other lines follow the label. The label
// must match exactly: "Windows-1250" and "auto" read as UTF-8, where an invalid byte becomes
// U+FFFD. A UTF-16 mark at the start of the file overrides the label for the whole file, and an
// odd final byte decodes to one U+FFFD.
TEST(Preview, DecodingByLabelAndByteOrderMark) {
  struct Case {
    const char* what;
    std::string bytes;
    std::string label;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"windows-1250 letters", "\x8A\xB9\xE8\xF8 \x80\n", "windows-1250", {"Šąčř €"}},
      {"windows-1250 holes are C1 controls", "\x81\x83\x88\x90\x98\n", "windows-1250",
       {"\u0081\u0083\u0088\u0090\u0098"}},
      {"a UTF-8 mark on line 1 only", "\xEF\xBB\xBFh\xC3\xA9\n\xE9\n", "windows-1250", {"hé", "é"}},
      {"a UTF-8 mark is sniffed on any line", "\xE9\n\xEF\xBB\xBF\xC3\xA9\n", "windows-1250", {"é", "é"}},
      {"utf-8 label replaces invalid bytes", "a\xE9z\xF0\x9F\x98\n", "utf-8", {"a\uFFFDz\uFFFD"}},
      {"any other label reads UTF-8", "\xC5\xA1\n", "auto", {"š"}},
      {"the label is exact", "\x8A\n", "Windows-1250", {"\uFFFD"}},
      {"UTF-16LE file", std::string("\xFF\xFE" "a\0\x01\x01\r\0\n\0b\0\n\0", 14), "windows-1250",
       {"a\u0101", "b"}},
      {"UTF-16BE file", std::string("\xFE\xFF\0x\0\n\0y", 8), "windows-1250", {"x", "y"}},
      {"UTF-16 unpaired surrogate and odd byte", std::string("\xFF\xFE\x00\xD8" "a\0\n\0z", 9),
       "windows-1250", {"\uFFFDa", "\uFFFD"}},
      {"UTF-16 surrogate pair", std::string("\xFF\xFE\x3D\xD8\x00\xDE", 6), "windows-1250", {"😀"}},
  };
  TempDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    auto p = read_file_preview(dir.write("f.txt", c.bytes), 1, 10, c.label);
    ASSERT_TRUE(p) << p.error().message();
    EXPECT_EQ(texts(*p), c.lines);
  }
}

// The second argument of decode_utf16 selects big-endian, as the last call shows. A lead surrogate
// followed by a non-trail unit yields U+FFFD, and that unit is still decoded.
TEST(Preview, Utf16DecoderFollowsWhatwg) {
  const auto le = [](std::string_view s) { return decode_utf16(s, false); };
  EXPECT_EQ(le(std::string("\x3D\xD8" "a\0", 4)), "\uFFFDa");  // lead then non-trail
  EXPECT_EQ(le(std::string("\x00\xDC", 2)), "\uFFFD");          // lone trail
  EXPECT_EQ(le(std::string("\x3D\xD8\x01", 3)), "\uFFFD");      // pending lead and odd byte: one error
  EXPECT_EQ(decode_utf16(std::string("\xD8\x3D\xDE\x00", 4), true), "😀");
}

// A FIFO and /dev/zero are refused by their kind. Reading the first can wait for a writer, and the
// second never ends.
TEST(Preview, RefusesWhatIsNotARegularFile) {
  TempDir dir;
  const auto fifo = dir / "fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  for (const std::string& path : {fifo, std::string("/dev/zero")}) {
    SCOPED_TRACE(path);
    auto p = read_file_preview(path, 1, 10, "utf-8");
    ASSERT_FALSE(p);
    EXPECT_EQ(p.error().message(), "Preview is only available for regular files.");
  }
  // A missing path and a directory fail with the operating system's own error text, not the
  // regular-file message.
  auto missing = read_file_preview(dir / "missing.txt", 1, 1, "utf-8");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "No such file or directory");
  auto folder = read_file_preview(dir.path().string(), 1, 1, "utf-8");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message(), "Is a directory");
}

// A range is valid only when start is at least 1 and not above end. end may be as large as
// UINT64_MAX.
TEST(Preview, RangeCheck) {
  EXPECT_FALSE(check_preview_range(0, 10));
  EXPECT_FALSE(check_preview_range(5, 4));
  EXPECT_EQ(check_preview_range(0, 0).error().message(), "Preview line range is invalid.");
  EXPECT_TRUE(check_preview_range(1, 1));
  EXPECT_TRUE(check_preview_range(1, UINT64_MAX));
}

// in_line(start, length) keeps breaks whose start byte lies in [start, start + length), so 99 and
// 110 fall outside. Kept breaks are ordered by page with a missing page first, and equal pages
// keep their input order, so "b" at 109 comes before "a" at 107.
TEST(Preview, PageBreaksByLine) {
  // Line at bytes [100, 110) with a 2-byte terminator after it.
  const PageBreakIndex index({
      {105, 3, "iii"},
      {100, std::nullopt, std::nullopt},  // the line's first byte, no page
      {110, 9, std::nullopt},            // on the terminator: no line
      {99, 1, std::nullopt},             // the line before
      {109, 2, "b"},
      {107, 2, "a"},  // equal pages keep metadata order, not start order
  });
  const auto breaks = index.in_line(100, 10);
  ASSERT_EQ(breaks.size(), 4u);
  EXPECT_EQ(breaks[0].page, std::nullopt);
  EXPECT_EQ(breaks[1].label, "b");
  EXPECT_EQ(breaks[2].label, "a");
  EXPECT_EQ(breaks[3].page, 3u);
  // A zero-length line has no byte for a break to sit on.
  EXPECT_TRUE(index.in_line(0, 0).empty());
}

// A line without page breaks omits the page_breaks key, and a break with no page or label is
// written as {}. is_match and match_ranges are always written.
TEST(Preview, JsonForm) {
  FilePreview p;
  p.path = "/x";
  p.start_line = 2;
  p.end_line = 3;
  p.truncated = true;
  p.lines.push_back({2, "a", {}});
  p.lines.push_back({3, "b", {{std::nullopt, std::nullopt}, {4, "iv"}}});
  EXPECT_EQ(to_json_text(to_json(p)),
            R"({"path":"/x","start_line":2,"end_line":3,"lines":[)"
            R"({"number":2,"text":"a","is_match":false,"match_ranges":[]},)"
            R"({"number":3,"text":"b","is_match":false,"match_ranges":[],"page_breaks":[{},{"page":4,"label":"iv"}]}],)"
            R"("truncated":true})");
}

// Wraps the given range entries in a tp.meta.v1 document for /docs/a.pdf whose text is
// a.pdf.tp.txt, so each test varies only the ranges.
std::string meta_with_ranges(const std::string& ranges) {
  return R"({"schema":"tp.meta.v1",)"
         R"("source":{"path":"/docs/a.pdf","size":10,"mtime":"2026-01-01T00:00:00Z"},)"
         R"("generator":{"plugin_id":"pdf","plugin_version":"1.0.0"},)"
         R"("text":{"path":"a.pdf.tp.txt","encoding":"utf-8"},"ranges":[)" +
         ranges + "]}";
}

TEST(Preview, PageBreaksAndDecodingFromMetadata) {
  TempDir dir;
  // Line 2 starts at byte 9; its "\f" marks sit at 9 and 19; its CR at 25.
  const auto text = dir.write("a.pdf.tp.txt", "page one\n\fpage tw\xC3\xA9\fthree\r\nlast\n");
  dir.write("a.pdf.tp.meta", meta_with_ranges(R"(
      {"type":"page","start":0,"end":9,"page":1},
      {"type":"page_break","start":19,"end":20,"page":3,"label":"iii"},
      {"type":"page_break","start":9,"end":10,"page":2},
      {"type":"page_break","start":25,"end":26,"page":9},
      {"type":"page_break","start":12,"end":13})"));
  auto p = read_file_preview(text, 1, 3, "windows-1250");
  ASSERT_TRUE(p) << p.error().message();
  ASSERT_EQ(p->lines.size(), 3u);
  EXPECT_EQ(p->lines[1].text, "\fpage twé\fthree");  // UTF-8 whatever the label
  EXPECT_EQ(to_json_text(to_json(p->lines[1])),
            R"({"number":2,"text":"\fpage twé\fthree","is_match":false,"match_ranges":[],)"
            R"("page_breaks":[{},{"page":2},{"page":3,"label":"iii"}]})");
  EXPECT_TRUE(p->lines[0].page_breaks.empty());
  EXPECT_TRUE(p->lines[2].page_breaks.empty());

  // Invalid metadata counts as none: no page breaks, and the label applies.
  dir.write("a.pdf.tp.meta", meta_with_ranges(R"({"type":"Page_Break","start":9,"end":10})"));
  auto plain = read_file_preview(text, 2, 2, "windows-1250");
  ASSERT_TRUE(plain);
  EXPECT_TRUE(plain->lines[0].page_breaks.empty());
  // Without valid metadata the label applies, so the two UTF-8 bytes of é are read as two
  // windows-1250 characters.
  EXPECT_EQ(plain->lines[0].text, "\fpage twĂ©\fthree");
}

}  // namespace
}  // namespace tp
