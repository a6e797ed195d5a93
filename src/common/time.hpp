// Time texts of the state database and of file times: RFC 3339 in UTC ending in "Z",
// with a fraction of a second only when it is not zero, and a strict RFC 3339 reader.
//
// Every "now" goes through one replaceable clock, so tests can pin the instant:
//
//     tp::ScopedClock pin(tp::Instant{1716459072, 500'000'000});
//     tp::now_rfc3339();  // "2024-05-23T10:11:12.5Z"
//
// An `Instant` keeps seconds and nanoseconds apart, so file times far from 1970
// (before 1678 or after 2262) neither overflow nor lose their fraction.
#pragma once

#include "common/error.hpp"

#include <chrono>
#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tp {

// A point in time: whole seconds since 1970-01-01T00:00:00Z (negative before) plus
// a fraction in nanoseconds, always in [0, 1e9).
struct Instant {
  int64_t seconds = 0;
  uint32_t nanos = 0;

  friend auto operator<=>(const Instant&, const Instant&) = default;
  Instant plus_seconds(int64_t s) const { return Instant{seconds + s, nanos}; }
};

Instant instant_from_system(std::chrono::system_clock::time_point t);
// A file system time (e.g. `last_write_time`) as an instant, fraction kept.
Instant instant_from_file_time(std::filesystem::file_time_type t);

// The current instant, from the replaceable clock.
Instant now();

// Replaces the clock for as long as it lives (tests only); restores the previous one.
class ScopedClock {
 public:
  explicit ScopedClock(std::function<Instant()> clock);
  explicit ScopedClock(Instant fixed);
  ~ScopedClock();
  ScopedClock(const ScopedClock&) = delete;
  ScopedClock& operator=(const ScopedClock&) = delete;

 private:
  std::function<Instant()> previous_;
};

// "YYYY-MM-DDTHH:MM:SS[.f]Z", the fraction being the nanoseconds with trailing zeros
// removed; none when the year lies outside 0..9999.
std::optional<std::string> format_rfc3339(Instant t);

// The current time as RFC 3339 text; "1970-01-01T00:00:00Z" when it cannot be written.
std::string now_rfc3339();

// A file's modification time in the form `now_rfc3339` writes, or
// "1970-01-01T00:00:00Z" when it cannot be written. Times before 1970 are fine.
std::string format_mtime(std::filesystem::file_time_type t);

// Reads an RFC 3339 date-time (section 5.6): "T" or "t", a fraction of any length
// (digits past nanoseconds are dropped), "Z", "z" or a "+HH:MM"/"-HH:MM" offset;
// a leap second 60 counts as the next second. Answers the instant it names.
Result<Instant> parse_rfc3339(std::string_view text);

// When a failed file becomes due again: attempt 1 in 600 s, 2 in 3600 s, 3 in 86400 s;
// none for any other attempt or when the time cannot be written.
std::optional<std::string> retry_after_for_attempt(uint32_t attempt);

// False without a text; true for a text that is no RFC 3339 time; otherwise whether
// the instant it names is at or before now.
bool retry_is_due(const std::optional<std::string>& retry_after);

}  // namespace tp
