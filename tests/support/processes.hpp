// Looking at processes a test did not start itself (a plugin's descendants): whether
// one has ended, and the pids a fake plugin wrote down.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace tp::testing {

// True when `pid` no longer runs: gone, or a zombie waiting for its reaper.
inline bool process_ended(pid_t pid) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return true;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

// The whitespace-separated pids in `file` (none when it does not exist).
inline std::vector<pid_t> pids_in(const std::filesystem::path& file) {
  std::ifstream f(file);
  std::vector<pid_t> out;
  long pid;
  while (f >> pid) out.push_back(static_cast<pid_t>(pid));
  return out;
}

}  // namespace tp::testing
