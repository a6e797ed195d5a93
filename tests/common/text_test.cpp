// UTF-8 validation, lossy decoding, Unicode trimming and UTF-16 lengths.
#include "common/text.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

// Each row also checks that is_valid_utf8 holds exactly when lossy decoding leaves the text
// unchanged.
TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubpartOnce) {
  struct Row { const char* what; std::string in; std::string out; };
  // R is the text that each maximal invalid subpart becomes.
  const std::string R = "\xEF\xBF\xBD";
  const Row rows[] = {
      {"ascii unchanged", "abc", "abc"},
      {"valid multibyte unchanged", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80", "\xC3\xA9\xE4\xB8\xAD\xF0\x9F\x98\x80"},
      {"lone continuation", "a\x80z", "a" + R + "z"},
      {"truncated 3-byte is one subpart", "a\xE4\xB8z", "a" + R + "z"},
      {"latin-1 byte", "caf\xE9", "caf" + R},
      {"overlong 2-byte: two replacements", "\xC0\xAF", R + R},
      {"surrogate: three replacements", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"truncated at end", "x\xF0\x9F\x98", "x" + R},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(utf8_lossy(row.in), row.out) << row.what;
    EXPECT_EQ(is_valid_utf8(row.in), row.in == row.out) << row.what;
  }
}

// Only characters with the White_Space property are removed, and only at the two ends. Blanks
// inside the text stay.
TEST(TrimUnicode, TrimsTheWhiteSpacePropertyOnly) {
  EXPECT_EQ(trim_unicode(" \t\n x y \r\n"), "x y");
  EXPECT_EQ(trim_unicode("\xE3\x80\x80x\xC2\xA0"), "x");  // ideographic space, no-break space
  EXPECT_EQ(trim_unicode("\xE2\x80\x8Bx"), "\xE2\x80\x8Bx");  // zero-width space is not White_Space
  // A text that is all white space trims to empty.
  EXPECT_EQ(trim_unicode("   "), "");
  // The one-sided forms leave the other end untouched.
  EXPECT_EQ(trim_unicode_start("  a "), "a ");
  EXPECT_EQ(trim_unicode_end("  a "), "  a");
}

// utf16_length counts UTF-16 code units.
TEST(Utf16Length, CountsSurrogatePairsAsTwo) {
  EXPECT_EQ(utf16_length("abc"), 3u);
  EXPECT_EQ(utf16_length("\xC3\xA9"), 1u);
  EXPECT_EQ(utf16_length("\xF0\x9F\x98\x80"), 2u);
  // The truncated sequence counts as one unit, as it is one replacement in lossy decoding, so 'a'
  // plus one gives 2.
  EXPECT_EQ(utf16_length("a\xE4\xB8"), 2u);
}

// Lengths 0 to 70 put the high byte at every position, including every tail past a multiple of 8,
// 16, 32 or 64 bytes.
TEST(IsAscii, FindsAHighByteAtAnyPositionOfAnyLength) {
  for (size_t len = 0; len <= 70; ++len) {
    std::string text(len, 'a');
    EXPECT_TRUE(is_ascii(text)) << len;
    for (size_t at = 0; at < len; ++at) {
      std::string bad = text;
      bad[at] = '\x80';
      EXPECT_FALSE(is_ascii(bad)) << len << " " << at;
    }
  }
  // DEL and NUL are ASCII. The explicit length of 3 keeps the embedded NUL from ending the text.
  EXPECT_TRUE(is_ascii(std::string_view("\x7f\0\x01", 3)));
}

}  // namespace
}  // namespace tp
