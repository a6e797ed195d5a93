// RFC 3339 writing and reading, the replaceable clock and the retry schedule.
#include "common/time.hpp"

#include <fmt/format.h>

#include <mutex>

namespace tp {
namespace {

constexpr int64_t kSecondsPerDay = 86400;
constexpr const char* kEpochText = "1970-01-01T00:00:00Z";

int64_t floor_div(int64_t a, int64_t b) {
  int64_t q = a / b;
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

Instant system_now() { return instant_from_system(std::chrono::system_clock::now()); }

std::mutex& clock_mutex() {
  static std::mutex m;
  return m;
}
std::function<Instant()>& clock_slot() {
  static std::function<Instant()> clock = system_now;
  return clock;
}

// Instant from a duration since some epoch plus that epoch's offset in whole seconds.
template <typename Duration>
Instant split(Duration since_epoch, int64_t epoch_offset_seconds) {
  using namespace std::chrono;
  auto secs = floor<seconds>(since_epoch);
  auto frac = duration_cast<nanoseconds>(since_epoch - secs);
  return Instant{secs.count() + epoch_offset_seconds, static_cast<uint32_t>(frac.count())};
}

// Reads exactly `n` ASCII digits at `pos`.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  out = v;
  pos += n;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

Instant instant_from_system(std::chrono::system_clock::time_point t) {
  return split(t.time_since_epoch(), 0);
}

Instant instant_from_file_time(std::filesystem::file_time_type t) {
  using namespace std::chrono;
  // The file clock's own epoch, expressed on the system clock, in whole seconds;
  // adding it separately keeps times far from the epoch from overflowing.
  static const int64_t offset =
      floor<seconds>(file_clock::to_sys(file_clock::time_point{}).time_since_epoch()).count();
  return split(t.time_since_epoch(), offset);
}

Instant now() {
  std::function<Instant()> clock;
  {
    std::lock_guard lock(clock_mutex());
    clock = clock_slot();
  }
  return clock();
}

ScopedClock::ScopedClock(std::function<Instant()> clock) {
  std::lock_guard lock(clock_mutex());
  previous_ = std::exchange(clock_slot(), std::move(clock));
}
ScopedClock::ScopedClock(Instant fixed) : ScopedClock([fixed] { return fixed; }) {}
ScopedClock::~ScopedClock() {
  std::lock_guard lock(clock_mutex());
  clock_slot() = std::move(previous_);
}

std::optional<std::string> format_rfc3339(Instant t) {
  using namespace std::chrono;
  const int64_t day = floor_div(t.seconds, kSecondsPerDay);
  const int64_t in_day = t.seconds - day * kSecondsPerDay;
  // chrono::year covers -32767..32767; stay well inside before converting.
  if (day < -1'000'000 || day > 4'000'000) return std::nullopt;
  const year_month_day ymd{sys_days{days{day}}};
  const int y = static_cast<int>(ymd.year());
  if (y < 0 || y > 9999) return std::nullopt;
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", y,
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                                in_day / 3600, (in_day / 60) % 60, in_day % 60);
  if (t.nanos != 0) {
    std::string frac = fmt::format("{:09}", t.nanos);
    frac.erase(frac.find_last_not_of('0') + 1);
    out += '.';
    out += frac;
  }
  out += 'Z';
  return out;
}

std::string now_rfc3339() { return format_rfc3339(now()).value_or(kEpochText); }

std::string format_mtime(std::filesystem::file_time_type t) {
  return format_rfc3339(instant_from_file_time(t)).value_or(kEpochText);
}

Result<Instant> parse_rfc3339(std::string_view s) {
  using namespace std::chrono;
  size_t pos = 0;
  int Y, M, D, h, m, sec;
  const auto bad = [&] { return err("invalid RFC 3339 date-time: \"{}\"", s); };
  if (!digits(s, pos, 4, Y) || !expect(s, pos, '-') || !digits(s, pos, 2, M) ||
      !expect(s, pos, '-') || !digits(s, pos, 2, D))
    return bad();
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't')) return bad();
  ++pos;
  if (!digits(s, pos, 2, h) || !expect(s, pos, ':') || !digits(s, pos, 2, m) ||
      !expect(s, pos, ':') || !digits(s, pos, 2, sec))
    return bad();
  uint32_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t count = 0;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      if (count < 9) nanos = nanos * 10 + static_cast<uint32_t>(s[pos] - '0');
      ++count;
      ++pos;
    }
    if (count == 0) return bad();
    for (size_t i = count; i < 9; ++i) nanos *= 10;
  }
  int offset_minutes = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const int sign = s[pos] == '-' ? -1 : 1;
    ++pos;
    int oh, om;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om)) return bad();
    if (oh > 23 || om > 59) return err("RFC 3339 offset out of range: \"{}\"", s);
    offset_minutes = sign * (oh * 60 + om);
  } else {
    return bad();
  }
  if (pos != s.size()) return bad();

  const year_month_day ymd{year{Y}, month{static_cast<unsigned>(M)}, day{static_cast<unsigned>(D)}};
  if (!ymd.ok() || h > 23 || m > 59 || sec > 60)
    return err("RFC 3339 date-time out of range: \"{}\"", s);
  const int64_t days_since = sys_days{ymd}.time_since_epoch().count();
  const int64_t seconds = days_since * kSecondsPerDay + h * 3600 + m * 60 + sec -
                          static_cast<int64_t>(offset_minutes) * 60;
  return Instant{seconds, nanos};
}

std::optional<std::string> retry_after_for_attempt(uint32_t attempt) {
  int64_t delay = 0;
  switch (attempt) {
    case 1: delay = 600; break;
    case 2: delay = 3600; break;
    case 3: delay = 86400; break;
    default: return std::nullopt;
  }
  return format_rfc3339(now().plus_seconds(delay));
}

bool retry_is_due(const std::optional<std::string>& retry_after) {
  if (!retry_after) return false;
  auto when = parse_rfc3339(*retry_after);
  if (!when) return true;
  return *when <= now();
}

}  // namespace tp
