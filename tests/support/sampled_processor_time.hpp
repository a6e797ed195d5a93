// The processor time of a plugin's whole tree, found by its environment, for the
// time-limit tests and benchmark (header-only, no test framework).
#pragma once

#include "platform/proc_files.hpp"
#include "support/processes.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>

namespace tp::testing {

// The processor time used by the processes that carry `entry` ("NAME=value") in
// their environment, as a plugin's whole tree does, also in namespaces of its own
// (whose processes the system reaps without counting them to anyone): looked at
// every few milliseconds on a thread of the object's own, from its start until
// `used` is asked. Each process counts its own time and its reaped children's,
// so that processes too short-lived for a look are counted by the parent that
// reaped them; the keeper's reaped children are not, since what it reaps is the
// plugin's tree, counted by its own figures. A process's time since its last look
// is not seen.
class SampledProcessorTime {
 public:
  explicit SampledProcessorTime(std::string entry) : entry_(std::move(entry)), thread_([this] { sample(); }) {}
  ~SampledProcessorTime() { stop(); }
  SampledProcessorTime(const SampledProcessorTime&) = delete;
  SampledProcessorTime& operator=(const SampledProcessorTime&) = delete;

  // Stops looking and answers the time seen.
  std::chrono::milliseconds used() {
    stop();
    long ticks = 0;
    for (const auto& [pid, seen] : seen_) ticks += seen;
    return std::chrono::milliseconds(ticks * 1000 / ::sysconf(_SC_CLK_TCK));
  }

  // When a look first saw a process of the tree ending (with a SIGTERM or
  // SIGKILL it has not taken yet, or exiting), once `used` has been asked: for a
  // tree whose processes end only with it, when it was asked to end. A tree ended
  // at its time limit is asked then, and at background priority on a loaded
  // machine it may take seconds more to be gone.
  std::optional<std::chrono::steady_clock::time_point> ending_seen() const { return ending_seen_; }

 private:
  void stop() {
    {
      std::lock_guard lock(mu_);
      stopping_ = true;
    }
    cv_.notify_all();
    if (thread_.joinable()) thread_.join();
  }

  void sample() {
    std::unique_lock lock(mu_);
    while (!stopping_) {
      lock.unlock();
      look();
      lock.lock();
      cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return stopping_; });
    }
  }

  // One look at every process: its stat line (which never waits on the process),
  // and its environment only while it is not known yet and not exiting, since
  // reading another process's environment waits while that process changes its
  // memory, which an exiting one can do for seconds on a loaded machine.
  void look() {
    const std::string keeper_name = std::string("(") + std::string(platform::kKeeperProgram).substr(0, 15) + ")";
    for (const auto& proc : std::filesystem::directory_iterator("/proc")) {
      const std::string pid = proc.path().filename();
      if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
      const std::string line = proc_file_text(pid, "stat");
      platform::StatLine stat;
      const size_t name_end = line.rfind(')');
      if (name_end == std::string::npos || !platform::parse_stat_line(line.c_str(), stat)) continue;
      const bool keeper = line.find(keeper_name) != std::string::npos;
      long ticks = static_cast<long>(stat.own_ticks);
      if (!keeper) ticks += static_cast<long>(stat.reaped_ticks);
      // An exec changes the name (and may change the environment), not the pid or
      // the start time.
      const size_t name_start = line.find('(');
      const Identity id{static_cast<pid_t>(std::stol(pid)), stat.started,
                        line.substr(name_start + 1, name_end - name_start - 1)};
      auto carries = carries_.find(id);
      if (carries == carries_.end()) {
        if (stat.exiting) continue;
        const std::string environment = proc_file_text(pid, "environ");
        const std::vector<std::string_view> variables = nul_separated(environment);
        carries = carries_.emplace(id, std::find(variables.begin(), variables.end(), entry_) != variables.end()).first;
      }
      if (!carries->second) continue;
      long& seen = seen_[id];
      seen = std::max(seen, ticks);
      if (!ending_seen_ && (stat.exiting || stop_pending(pid))) ending_seen_ = std::chrono::steady_clock::now();
    }
  }

  // Whether `pid` has a SIGTERM or SIGKILL pending, for its main thread or for the
  // whole process.
  static bool stop_pending(const std::string& pid) {
    std::istringstream status(proc_file_text(pid, "status"));
    const unsigned long long stops = (1ULL << (SIGTERM - 1)) | (1ULL << (SIGKILL - 1));
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
      if (std::stoull(line.substr(7), nullptr, 16) & stops) return true;
    }
    return false;
  }

  using Identity = std::tuple<pid_t, unsigned long long, std::string>;  // a pid, its start time and name

  std::string entry_;
  std::map<Identity, bool> carries_;  // whether each process looked at carries `entry_`
  std::map<Identity, long> seen_;     // the most processor time seen of each process, in ticks
  std::optional<std::chrono::steady_clock::time_point> ending_seen_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;  // guarded by mu_
  std::thread thread_;     // started last, once the rest is made
};

}  // namespace tp::testing
