// Shared by the test plugins: a file time as their metadata documents record it.
#pragma once

#include <ctime>

#include <string>

// "2024-01-01T00:00:00Z": the whole second `seconds` names, in UTC.
inline std::string rfc3339(time_t seconds) {
  struct tm tm {};
  gmtime_r(&seconds, &tm);
  char buf[64];
  std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
  return buf;
}
