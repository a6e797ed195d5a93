// Stand-ins for desktop tools (xdg-open, openers, clipboard and D-Bus clients):
// shell scripts in a private bin folder, put first on PATH, that record their
// arguments and standard input and exit with a chosen status.
#pragma once

#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace tp::testing {

class FakeTools {
 public:
  FakeTools() {
    bin_ = dir_.mkdir("bin");
    const char* path = std::getenv("PATH");
    env_.set("PATH", bin_ + ":" + (path ? path : "/usr/bin:/bin"));
  }

  // A tool `name` that records what it got and exits with `exit_code`.
  // `before` is shell text run first (for example `sleep 1`).
  void add(const std::string& name, int exit_code = 0, const std::string& before = "") {
    const std::string log = dir_ / (name + ".args");
    const std::string in = dir_ / (name + ".stdin");
    std::string script = "#!/bin/sh\n" + before + "\n";
    script += "cat > '" + in + ".tmp'\n";
    script += "for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + log + ".tmp'\n";
    script += "mv '" + in + ".tmp' '" + in + "'\n";
    script += "mv '" + log + ".tmp' '" + log + "'\n";
    script += "exit " + std::to_string(exit_code) + "\n";
    const std::string path = dir_.write("bin/" + name, script);
    ::chmod(path.c_str(), 0755);
  }

  // The arguments of the last run of `name`, waiting up to two seconds for a
  // run that happens in the background; none when it never ran.
  std::optional<std::vector<std::string>> args(const std::string& name) const {
    const auto text = wait_for(dir_ / (name + ".args"));
    if (!text) return std::nullopt;
    std::vector<std::string> out;
    std::string::size_type start = 0, nul;
    while ((nul = text->find('\0', start)) != std::string::npos) {
      out.push_back(text->substr(start, nul - start));
      start = nul + 1;
    }
    return out;
  }

  // What the last run of `name` read on its standard input.
  std::optional<std::string> input(const std::string& name) const {
    if (!args(name)) return std::nullopt;
    return read(dir_ / (name + ".stdin"));
  }

  bool ran(const std::string& name) const { return ::access((dir_ / (name + ".args")).c_str(), F_OK) == 0; }

  const std::string& bin() const { return bin_; }
  const TempDir& dir() const { return dir_; }

 private:
  static std::optional<std::string> read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  static std::optional<std::string> wait_for(const std::string& path) {
    for (int i = 0; i < 200; ++i) {
      if (auto text = read(path)) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  TempDir dir_;
  std::string bin_;
  ScopedEnv env_;
};

}  // namespace tp::testing
