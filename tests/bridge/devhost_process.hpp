// A running trawlpelican-devhost for a test: its standard input to write to, its
// standard output read line by line, and a kill when the test is done; and a
// client that makes calls to it and matches the answers to them.
#pragma once

#include "common/json.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace tp::testing {

// The folder of the harness and of what it starts beside it (rg, the keeper) as
// another user can reach it: the build's own when every folder above it lets
// others through, else a folder of links to them (copies across file systems),
// made once for this test program and removed at its end. A checkout below a
// private folder (a fresh clone in a temporary one) is one such case.
inline std::string devhost_bin_dir_for_others() {
  namespace fs = std::filesystem;
  const fs::path build = TP_BUILD_BIN_DIR;
  bool reachable = true;
  for (fs::path p = build; reachable; p = p.parent_path()) {
    struct stat st {};
    reachable = ::stat(p.c_str(), &st) == 0 && (st.st_mode & S_IXOTH);
    if (p == p.root_path()) break;
  }
  if (reachable) return build.string();
  struct Links {
    fs::path dir;
    ~Links() {
      std::error_code ec;
      if (!dir.empty()) fs::remove_all(dir, ec);
    }
  };
  static const Links links{[&] {
    std::string pattern = (fs::temp_directory_path() / "tp-devhost-bin-XXXXXX").string();
    if (!::mkdtemp(pattern.data())) return fs::path();
    const fs::path dir = pattern;
    ::chmod(dir.c_str(), 0755);
    for (const char* name : {"trawlpelican-devhost", "rg", "trawlpelican-keeper"}) {
      std::error_code ec;
      fs::create_hard_link(build / name, dir / name, ec);
      if (ec) fs::copy_file(build / name, dir / name, ec);
    }
    return dir;
  }()};
  return links.dir.empty() ? build.string() : links.dir.string();
}

class DevhostProcess {
 public:
  // Runs `prefix... trawlpelican-devhost args...`; a prefix such as setpriv's
  // starts the harness as another user.
  explicit DevhostProcess(std::vector<std::string> args, std::vector<std::string> prefix = {}) {
    const std::string bin = prefix.empty() ? std::string(TP_BUILD_BIN_DIR) : devhost_bin_dir_for_others();
    args.insert(args.begin(), bin + "/trawlpelican-devhost");
    args.insert(args.begin(), prefix.begin(), prefix.end());
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawn(&pid_, argv[0], &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    in_ = in[1];
    out_ = out[0];
  }
  ~DevhostProcess() {
    close_input();
    if (out_ >= 0) ::close(out_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  DevhostProcess(const DevhostProcess&) = delete;
  DevhostProcess& operator=(const DevhostProcess&) = delete;

  bool started() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }

  void write_line(const std::string& line) {
    std::string text = line + "\n";
    size_t done = 0;
    while (done < text.size()) {
      const ssize_t n = ::write(in_, text.data() + done, text.size() - done);
      if (n <= 0) return;
      done += static_cast<size_t>(n);
    }
  }
  void close_input() {
    if (in_ >= 0) ::close(in_);
    in_ = -1;
  }

  // The next output line, or none at the end of output or after `limit` (a guard
  // against a hanging test, not a measurement).
  std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
      const auto nl = buffer_.find('\n');
      if (nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
      char chunk[4096];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<size_t>(n));
    }
  }

  // Exit status once the process has ended by itself.
  int wait() {
    int ws = 0;
    ::waitpid(pid_, &ws, 0);
    pid_ = -1;
    return WIFEXITED(ws) ? WEXITSTATUS(ws) : 128 + WTERMSIG(ws);
  }

 private:
  pid_t pid_ = -1;
  int in_ = -1;
  int out_ = -1;
  std::string buffer_;
};

// Calls to a harness started with --stdio, each under an id of its own. Answers
// come in the order their works end: one read while another is awaited is kept
// for later.
class DevhostClient {
 public:
  // `answer_limit` bounds the wait for each answer line (a guard against a
  // hanging test, not a measurement).
  explicit DevhostClient(std::vector<std::string> args,
                         std::chrono::milliseconds answer_limit = std::chrono::seconds(20),
                         std::vector<std::string> prefix = {})
      : host_(std::move(args), std::move(prefix)), answer_limit_(answer_limit) {}

  bool started() const { return host_.started(); }
  DevhostProcess& process() { return host_; }

  // Sends one call under `id`; its answer is read by `answer`.
  void send_as(const std::string& id, const std::string& cmd, const Json& args = Json::object()) {
    host_.write_line(to_json_text(Json{{"id", id}, {"cmd", cmd}, {"args", args}}));
  }
  // Sends one call under a fresh id, and answers that id.
  std::string send(const std::string& cmd, const Json& args = Json::object()) {
    const std::string id = "c" + std::to_string(++sent_);
    send_as(id, cmd, args);
    return id;
  }
  // The answer envelope to `id`: {"ok":true,"value":...} or {"ok":false,"error":...}.
  Json answer(const std::string& id) {
    while (!answers_.count(id)) {
      auto line = host_.read_line(answer_limit_);
      if (!line) return Json{{"ok", false}, {"error", "<no answer>"}};
      Json j = Json::parse(*line, nullptr, false);
      if (!j.is_object() || !j.contains("id") || !j["id"].is_string()) continue;
      order_.push_back(j["id"].get<std::string>());
      answers_[order_.back()] = std::move(j);
    }
    return answers_[id];
  }
  Json call(const std::string& cmd, const Json& args = Json::object()) { return answer(send(cmd, args)); }

  // Whether the answer to `id` has been read (while awaiting another).
  bool answered(const std::string& id) const { return answers_.count(id) != 0; }
  // The ids in the order their answers came.
  const std::vector<std::string>& order() const { return order_; }

 private:
  DevhostProcess host_;
  std::chrono::milliseconds answer_limit_;
  std::map<std::string, Json> answers_;
  std::vector<std::string> order_;
  int sent_ = 0;
};

}  // namespace tp::testing
