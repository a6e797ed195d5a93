// The processor time of a plugin's whole tree, found by its environment, for the
// time-limit tests and benchmark (header-only, no test framework).
#pragma once

#include "support/processes.hpp"

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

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
      for (const pid_t pid : processes_with_environment(entry_)) {
        std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
        std::string line;
        const size_t name_end = std::getline(f, line) ? line.rfind(')') : std::string::npos;
        if (name_end == std::string::npos) continue;
        const bool keeper = line.find(std::string("(") + std::string(platform::kKeeperProgram).substr(0, 15) + ")") !=
                            std::string::npos;
        // After the name: state (field 3) ... flags (9) ... utime (14), stime
        // (15), and the reaped children's cutime (16) and cstime (17).
        std::istringstream rest(line.substr(name_end + 2));
        std::string field;
        long ticks = 0;
        bool exiting = false;
        for (int i = 3; i <= 17 && rest >> field; ++i) {
          if (i == 9) exiting = (std::stoul(field) & kExiting) != 0;
          if (i == 14 || i == 15 || (!keeper && (i == 16 || i == 17))) ticks += std::stol(field);
        }
        long& seen = seen_[pid];
        seen = std::max(seen, ticks);
        if (!ending_seen_ && (exiting || stop_pending(pid))) ending_seen_ = std::chrono::steady_clock::now();
      }
      lock.lock();
      cv_.wait_for(lock, std::chrono::milliseconds(20), [&] { return stopping_; });
    }
  }

  // The flag of a process that has begun to exit (PF_EXITING): a process killed
  // at background priority on a loaded machine may take seconds over it.
  static constexpr unsigned long kExiting = 0x4;

  // Whether `pid` has a SIGTERM or SIGKILL pending, for its main thread or for the
  // whole process.
  static bool stop_pending(pid_t pid) {
    std::ifstream f("/proc/" + std::to_string(pid) + "/status");
    const unsigned long long stops = (1ULL << (SIGTERM - 1)) | (1ULL << (SIGKILL - 1));
    for (std::string line; std::getline(f, line);) {
      if (line.rfind("SigPnd:", 0) != 0 && line.rfind("ShdPnd:", 0) != 0) continue;
      if (std::stoull(line.substr(7), nullptr, 16) & stops) return true;
    }
    return false;
  }

  std::string entry_;
  std::map<pid_t, long> seen_;  // the most processor time seen of each process, in ticks
  std::optional<std::chrono::steady_clock::time_point> ending_seen_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopping_ = false;  // guarded by mu_
  std::thread thread_;     // started last, once the rest is made
};

}  // namespace tp::testing
