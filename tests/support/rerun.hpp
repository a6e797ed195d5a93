// Running this test program again as a process of its own, for what only a
// separate program can show: the program killed outright while a plugin runs
// (what the plugin started must still end), or the program with a stand-in for
// the keeper beside it (one that never reports, or none at all), since the keeper
// is looked up beside the running program.
//
// The outer test starts the program again with a filter naming one test and a
// role; that test, finding its role in `rerun_role()`, plays it and says so with
// `rerun_played()`, and skips itself in every other run. The outer test knows the
// role was played, not only that the program passed (which a filter that names
// no test does too).
//
//     if (const auto role = rerun_role()) { ...play *role...; rerun_played(); return; }
//     Rerun program("Suite.Test", "the role");
//     ASSERT_TRUE(program.ended_within(60s));
//     EXPECT_TRUE(program.played());
#pragma once

#include "support/eventually.hpp"
#include "support/temp_dir.hpp"

#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <utility>
#include <vector>

extern char** environ;

namespace tp::testing {

inline constexpr const char* kRerunRoleVariable = "TP_TEST_RERUN_ROLE";
inline constexpr const char* kRerunPlayedVariable = "TP_TEST_RERUN_PLAYED";

// The role this run of the program plays, when it is a rerun.
inline std::optional<std::string> rerun_role() {
  const char* role = std::getenv(kRerunRoleVariable);
  if (!role) return std::nullopt;
  return std::string(role);
}

// Tells the outer test that the role was played to its end.
inline void rerun_played() {
  if (const char* file = std::getenv(kRerunPlayedVariable)) std::ofstream(file) << "played";
}

// A copy of this test program (a hard link where the file system allows it) in a
// folder of its own, with `keeper_script` as the file the keeper is looked up as,
// or without one; removed with the object.
class ProgramBesideKeeper {
 public:
  explicit ProgramBesideKeeper(const std::optional<std::string>& keeper_script) {
    namespace fs = std::filesystem;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    program_ = dir_.path() / self.filename();
    std::error_code ec;
    fs::create_hard_link(self, program_, ec);
    if (ec) fs::copy_file(self, program_, ec);
    if (keeper_script) {
      const fs::path keeper = dir_.write("trawlpelican-keeper", *keeper_script);
      fs::permissions(keeper, fs::perms(0755), fs::perm_options::replace);
    }
  }

  const std::filesystem::path& program() const { return program_; }

 private:
  TempDir dir_;
  std::filesystem::path program_;
};

// This test program run again for the test `filter` in `role`, with `env` set on
// top of ours; killed and reaped with the object when it has not ended.
class Rerun {
 public:
  Rerun(const std::string& filter, const std::string& role,
        const std::vector<std::pair<std::string, std::string>>& env = {}, std::filesystem::path program = {}) {
    if (program.empty()) program = std::filesystem::read_symlink("/proc/self/exe");
    std::vector<std::string> args{program.string(), "--gtest_filter=" + filter};
    std::vector<std::string> vars;
    for (char** e = environ; *e; ++e) vars.emplace_back(*e);
    vars.push_back(std::string(kRerunRoleVariable) + "=" + role);
    vars.push_back(std::string(kRerunPlayedVariable) + "=" + (played_dir_ / "played"));
    for (const auto& [name, value] : env) vars.push_back(name + "=" + value);
    std::vector<char*> argv, envp;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& v : vars) envp.push_back(v.data());
    envp.push_back(nullptr);
    if (::posix_spawn(&pid_, program.c_str(), nullptr, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
  }
  ~Rerun() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int raw;
      ::waitpid(pid_, &raw, 0);
    }
  }
  Rerun(const Rerun&) = delete;
  Rerun& operator=(const Rerun&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  // Whether it ended (and was reaped) within `limit`.
  bool ended_within(std::chrono::milliseconds limit) {
    return pid_ > 0 && eventually(
                           [&] {
                             int raw = 0;
                             if (::waitpid(pid_, &raw, WNOHANG) == pid_) status_ = raw;
                             return status_.has_value();
                           },
                           limit);
  }
  // Its exit code, or -1 when it was ended by a signal (or has not ended).
  int exit_code() const { return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1; }
  // Whether its test played the role to its end.
  bool played() const { return std::filesystem::exists(played_dir_ / "played"); }

 private:
  TempDir played_dir_;
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace tp::testing
