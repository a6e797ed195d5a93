// Running this test program again as a process of its own, for what only a
// separate program can show: the program killed outright while a plugin runs
// (what the plugin started must still end), or the program with a stand-in for
// the keeper beside it (one that never reports, or none at all), since the keeper
// is looked up beside the running program.
//
// The outer test starts the program again with a filter naming one test and a
// role; that test, finding its role in `rerun_role()`, plays it, and skips itself
// in every other run.
//
//     if (const auto role = rerun_role()) { ...play *role...; return; }
//     Rerun program("Suite.Test", "the role", {{"VARIABLE", "value"}});
//     ASSERT_TRUE(program.ended_within(60s));
//     EXPECT_EQ(program.status(), 0);
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

extern char** environ;

namespace tp::testing {

inline constexpr const char* kRerunRoleVariable = "TP_TEST_RERUN_ROLE";

// The role this run of the program plays, when it is a rerun.
inline std::optional<std::string> rerun_role() {
  const char* role = std::getenv(kRerunRoleVariable);
  if (!role) return std::nullopt;
  return std::string(role);
}

// A copy of this test program (a hard link where the file system allows it) in a
// folder of its own, with `keeper` as the file the keeper is looked up as (a
// script), or without one; removed with the object.
class ProgramBesideKeeper {
 public:
  explicit ProgramBesideKeeper(const std::optional<std::string>& keeper_script) {
    namespace fs = std::filesystem;
    std::string pattern = (fs::temp_directory_path() / "tp-rerun-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return;
    dir_ = pattern;
    const fs::path self = fs::read_symlink("/proc/self/exe");
    std::error_code ec;
    fs::create_hard_link(self, dir_ / self.filename(), ec);
    if (ec) fs::copy_file(self, dir_ / self.filename(), ec);
    program_ = dir_ / self.filename();
    if (keeper_script) {
      const fs::path keeper = dir_ / "trawlpelican-keeper";
      FILE* f = std::fopen(keeper.c_str(), "w");
      if (f) {
        std::fputs(keeper_script->c_str(), f);
        std::fclose(f);
      }
      ::chmod(keeper.c_str(), 0755);
    }
  }
  ~ProgramBesideKeeper() {
    std::error_code ec;
    if (!dir_.empty()) std::filesystem::remove_all(dir_, ec);
  }
  ProgramBesideKeeper(const ProgramBesideKeeper&) = delete;
  ProgramBesideKeeper& operator=(const ProgramBesideKeeper&) = delete;

  const std::filesystem::path& dir() const { return dir_; }
  const std::filesystem::path& program() const { return program_; }

 private:
  std::filesystem::path dir_;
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
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!status_ && pid_ > 0) {
      int raw = 0;
      if (::waitpid(pid_, &raw, WNOHANG) == pid_) {
        status_ = raw;
        break;
      }
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return status_.has_value();
  }
  // Its exit code, or -1 when it was ended by a signal (or has not ended).
  int exit_code() const { return status_ && WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1; }

 private:
  pid_t pid_ = -1;
  std::optional<int> status_;
};

}  // namespace tp::testing
