// RFC 3339 writing and reading, the replaceable clock, the retry schedule, file times.
#include "common/time.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace tp {
namespace {

// Seconds since the Unix epoch for the UTC instant its name spells. Many rows are given as this
// value plus nanoseconds.
constexpr int64_t k2024_05_23T10_11_12 = 1716459072;

// The fraction keeps only the digits up to its last nonzero one: 500'000'000 ns gives ".5" and 100
// ns gives ".0000001". Years outside 0000 to 9999 have no four-digit form and give nullopt.
TEST(FormatRfc3339, WritesFractionOnlyWhenNotZero) {
  struct Row { Instant t; std::optional<std::string> text; };
  const Row rows[] = {
      {{k2024_05_23T10_11_12, 0}, "2024-05-23T10:11:12Z"},
      {{k2024_05_23T10_11_12, 500'000'000}, "2024-05-23T10:11:12.5Z"},
      {{k2024_05_23T10_11_12, 100}, "2024-05-23T10:11:12.0000001Z"},
      {{k2024_05_23T10_11_12, 1}, "2024-05-23T10:11:12.000000001Z"},
      {{k2024_05_23T10_11_12, 999'999'999}, "2024-05-23T10:11:12.999999999Z"},
      {{0, 0}, "1970-01-01T00:00:00Z"},
      {{-1, 500'000'000}, "1969-12-31T23:59:59.5Z"},
      {{-62135596800, 0}, "0001-01-01T00:00:00Z"},
      {{-62167219200, 0}, "0000-01-01T00:00:00Z"},
      {{-62167219201, 0}, std::nullopt},  // year -1
      {{253402300799, 0}, "9999-12-31T23:59:59Z"},
      {{253402300800, 0}, std::nullopt},  // year 10000
      {{951782400, 0}, "2000-02-29T00:00:00Z"},
  };
  // Seconds are streamed so a failing row can be found.
  for (const auto& row : rows) EXPECT_EQ(format_rfc3339(row.t), row.text) << row.t.seconds;
}

// A ScopedClock replaces the clock for its scope. A nested one restores the outer pin when it is
// destroyed.
TEST(NowRfc3339, UsesTheReplaceableClockAndFallsBackToEpoch) {
  {
    ScopedClock pin(Instant{k2024_05_23T10_11_12, 500'000'000});
    EXPECT_EQ(now_rfc3339(), "2024-05-23T10:11:12.5Z");
    {
      // 400'000'000'000 seconds lies past year 9999, so formatting fails and now_rfc3339 writes
      // the epoch text instead.
      ScopedClock far(Instant{400'000'000'000, 0});
      EXPECT_EQ(now_rfc3339(), "1970-01-01T00:00:00Z");
    }
    EXPECT_EQ(now_rfc3339(), "2024-05-23T10:11:12.5Z");  // restored
  }
  // The real clock again: some time after this code was written.
  EXPECT_GT(now_rfc3339(), "2026-");
}

// Lowercase separators are accepted. The offset is subtracted: 12:11:12+02:00 and 09:41:12-00:30
// both give 10:11:12Z. Digits past the ninth are dropped, not rounded: .1234567891234 gives
// 123'456'789 ns.
TEST(ParseRfc3339, AcceptsTheGrammarAndAppliesOffsets) {
  struct Row { const char* text; Instant t; };
  const Row rows[] = {
      {"2024-05-23T10:11:12Z", {k2024_05_23T10_11_12, 0}},
      {"2024-05-23t10:11:12z", {k2024_05_23T10_11_12, 0}},
      {"2024-05-23T12:11:12+02:00", {k2024_05_23T10_11_12, 0}},
      {"2024-05-23T09:41:12-00:30", {k2024_05_23T10_11_12, 0}},
      {"2024-05-23T10:11:12.5Z", {k2024_05_23T10_11_12, 500'000'000}},
      {"2024-05-23T10:11:12.0000001Z", {k2024_05_23T10_11_12, 100}},
      {"2024-05-23T10:11:12.1234567891234Z", {k2024_05_23T10_11_12, 123'456'789}},
      {"2024-05-23T10:11:11.000+00:00", {k2024_05_23T10_11_12 - 1, 0}},
      {"2016-12-31T23:59:60Z", {1483228800, 0}},  // leap second: the next second
      {"1969-12-31T23:59:59.5Z", {-1, 500'000'000}},
      {"2000-02-29T00:00:00Z", {951782400, 0}},
  };
  for (const auto& row : rows) {
    auto got = parse_rfc3339(row.text);
    // ASSERT ends the loop before a failed result is dereferenced.
    ASSERT_TRUE(got.ok()) << row.text;
    EXPECT_EQ(*got, row.t) << row.text;
  }
}

TEST(ParseRfc3339, RejectsEverythingElse) {
  const char* bad[] = {
      "",
      "2024-05-23",
      "2024-05-23T10:11:12",        // no offset
      "2024-05-23 10:11:12Z",       // blank separator
      "2024-05-23T10:11Z",          // no seconds
      "2024-5-23T10:11:12Z",        // one-digit month
      "2024-05-23T10:11:12.Z",      // empty fraction
      "2024-05-23T10:11:12+0200",   // offset without colon
      "2024-05-23T10:11:12+24:00",  // offset hour
      "2024-13-01T00:00:00Z",
      "2023-02-29T00:00:00Z",       // not a leap year
      "2024-05-23T24:00:00Z",
      "2024-05-23T10:60:00Z",
      "2024-05-23T10:11:61Z",
      " 2024-05-23T10:11:12Z",
      "2024-05-23T10:11:12Zjunk",
      "+2024-05-23T10:11:12Z",
  };
  for (const char* text : bad) EXPECT_FALSE(parse_rfc3339(text).ok()) << text;
}

// From the pinned time, attempt 1 is ten minutes later, attempt 2 one hour later and attempt 3 one
// day later. Each keeps the .25 s fraction. Any other attempt number has no retry time.
TEST(RetrySchedule, AttemptsOneToThreeOnly) {
  ScopedClock pin(Instant{k2024_05_23T10_11_12, 250'000'000});
  EXPECT_EQ(retry_after_for_attempt(0), std::nullopt);
  EXPECT_EQ(retry_after_for_attempt(1), "2024-05-23T10:21:12.25Z");
  EXPECT_EQ(retry_after_for_attempt(2), "2024-05-23T11:11:12.25Z");
  EXPECT_EQ(retry_after_for_attempt(3), "2024-05-24T10:11:12.25Z");
  EXPECT_EQ(retry_after_for_attempt(4), std::nullopt);
  EXPECT_EQ(retry_after_for_attempt(UINT32_MAX), std::nullopt);
}

// No text is never due, and an unreadable text is due at once. Otherwise the text is due when its
// instant is at or before the clock. 11:11:11+02:00 is 09:11:11Z, earlier than now, though its
// text sorts later.
TEST(RetryIsDue, ComparesInstantsNotTexts) {
  ScopedClock pin(Instant{k2024_05_23T10_11_12, 0});
  struct Row { std::optional<std::string> text; bool due; };
  const Row rows[] = {
      {std::nullopt, false},
      {"not a time", true},
      {"2024-05-23T10:11:12Z", true},            // exactly now
      {"2024-05-23T10:11:12.000000001Z", false},
      {"2024-05-23T10:11:11.9Z", true},
      {"2024-05-23T12:11:12+02:00", true},       // the same instant, another offset
      {"2024-05-23T12:11:13+02:00", false},      // greater as text and as instant
      {"2024-05-23T11:11:11+02:00", true},       // text looks later, instant is earlier
  };
  for (const auto& row : rows) EXPECT_EQ(retry_is_due(row.text), row.due) << row.text.value_or("<none>");
}

TEST(FormatMtime, WritesFileTimesIncludingFractionsAndOldDates) {
  namespace fs = std::filesystem;
  // The process id in the name keeps concurrent test processes from sharing the file.
  const fs::path file = fs::temp_directory_path() / ("tp-mtime-" + std::to_string(::getpid()));
  std::ofstream(file) << "x";
  struct Row { std::chrono::sys_time<std::chrono::nanoseconds> when; const char* text; };
  using namespace std::chrono;
  const Row rows[] = {
      {sys_days{2024y / May / 23} + 10h + 11min + 12s, "2024-05-23T10:11:12Z"},
      {sys_days{2024y / May / 23} + 10h + 11min + 12s + 500ms, "2024-05-23T10:11:12.5Z"},
      {sys_days{1960y / January / 2} + 3h + 250ms, "1960-01-02T03:00:00.25Z"},
  };
  for (const auto& row : rows) {
    // The time is set through file_clock and read back, so format_mtime must convert file times.
    // This includes the 1960 row, which is before the epoch and has a quarter-second fraction.
    fs::last_write_time(file, file_clock::from_sys(row.when));
    EXPECT_EQ(format_mtime(fs::last_write_time(file)), row.text);
  }
  fs::remove(file);
}

}  // namespace
}  // namespace tp
