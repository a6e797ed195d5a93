// Runs a program to its end for a test and captures its output and exit status.
#pragma once

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tp::testing {

struct ProcessResult {
  int status = -1;  // exit status, or 128 + signal
  std::string out;
  std::string err;
};

struct RunOptions {
  bool stdout_closed_pipe = false;  // stdout is a pipe whose reader is already gone
  std::optional<std::string> cwd;
};

inline std::string drain(int fd) {
  std::string text;
  char buf[4096];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) text.append(buf, static_cast<size_t>(n));
  ::close(fd);
  return text;
}

inline ProcessResult run_process(const std::vector<std::string>& argv, const RunOptions& opts = {}) {
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return {};
  if (opts.stdout_closed_pipe) {
    ::close(out[0]);
    out[0] = -1;
  }
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, err[1], 2);
  if (opts.cwd) posix_spawn_file_actions_addchdir_np(&fa, opts.cwd->c_str());
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = -1;
  const int rc = ::posix_spawn(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(out[1]);
  ::close(err[1]);
  ProcessResult result;
  if (rc != 0) {
    if (out[0] >= 0) ::close(out[0]);
    ::close(err[0]);
    return result;
  }
  std::thread err_reader([&] { result.err = drain(err[0]); });
  if (out[0] >= 0) result.out = drain(out[0]);
  err_reader.join();
  int ws = 0;
  ::waitpid(pid, &ws, 0);
  result.status = WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  return result;
}

inline std::string bin_path(const char* name) { return std::string(TP_BUILD_BIN_DIR) + "/" + name; }

}  // namespace tp::testing
