// A private world for indexing tests: a plugins root with test plugins installed
// (the fake plugin built with the tests, the pdftotext plugin kept beside them),
// an index root, a folder of documents, and a private temporary folder for job
// files. Removed with everything in it afterwards.
#pragma once

#include "platform/folder_below.hpp"
#include "plugins/discovery.hpp"
#include "support/files.hpp"
#include "support/scoped_env.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace tp::indexer::testing {

namespace fs = std::filesystem;

using tp::testing::read_file;
using tp::testing::write_file;

// Where the pdftotext plugin's program lies in its folder.
inline constexpr const char* kPdfPluginProgram = "bin/linux-x64/pdf-extract";

// The files of the pdftotext test plugin as `version`: the manifest kept with the
// tests and the program built with them, by their place in the plugin's folder.
inline std::vector<std::pair<std::string, std::string>> pdf_plugin_files(const std::string& version) {
  std::string manifest = read_file(fs::path(TP_SOURCE_DIR) / "tests/indexer/test_plugins/pdf/plugin.toml");
  const std::string as_kept = "version = \"1.0.0\"";
  manifest.replace(manifest.find(as_kept), as_kept.size(), "version = \"" + version + "\"");
  return {{"plugin.toml", manifest}, {kPdfPluginProgram, read_file(fs::path(TP_BUILD_BIN_DIR) / "tp_pdf_plugin")}};
}

// The time limit a test plugin gets unless its test gives another: ample, so that
// only a plugin meant to meet its limit meets it, however busy the machine.
inline constexpr uint64_t kUsualTimeoutSeconds = 20;

// One run of the fake plugin as its `runs.log` shows it.
struct LoggedRun {
  pid_t pid = 0;
  long long start_ms = 0;
  long long end_ms = -1;  // -1: no end line (killed)
  std::string source;
};

class PluginWorld {
 public:
  PluginWorld() {
    ::umask(022);
    static std::atomic<int> counter{0};
    dir = fs::temp_directory_path() / fmt::format("tp-indexer-{}-{}", ::getpid(), counter++);
    fs::remove_all(dir);
    plugins_root = dir / "data/plugins";
    index_root = dir / "data/index";
    docs = dir / "docs";
    runtime_dir = dir / "run";
    fs::create_directories(plugins_root);
    fs::create_directories(docs);
    fs::create_directories(runtime_dir);
    fs::permissions(runtime_dir, fs::perms::owner_all, fs::perm_options::replace);
    env_.set("XDG_RUNTIME_DIR", runtime_dir.string());
  }
  ~PluginWorld() {
    std::error_code ec;
    fs::remove_all(dir, ec);
  }

  // Installs the fake plugin as `id`/`version`, started with `args` (the mode first).
  fs::path install_fake(const std::string& id, const std::string& version, const std::vector<std::string>& args,
                        uint64_t timeout_seconds = kUsualTimeoutSeconds, const std::string& handles = "[\".pdf\"]") {
    const fs::path root = plugins_root / id / version;
    std::string arg_list;
    for (const auto& a : args) arg_list += (arg_list.empty() ? "\"" : ", \"") + a + "\"";
    write_file(root / "plugin.toml",
               fmt::format("schema = \"tp.plugin.v1\"\nid = \"{}\"\nname = \"{} plugin\"\nversion = \"{}\"\n"
                           "handles = {}\ntimeout_seconds = {}\n[entry]\nkind = \"process\"\ncommand = \"tool\"\n"
                           "args = [{}]\n",
                           id, id, version, handles, timeout_seconds, arg_list));
    fs::create_directories(root / "bin");
    fs::copy_file(fs::path(TP_BUILD_BIN_DIR) / "tp_fake_plugin", root / "bin/tool",
                  fs::copy_options::overwrite_existing);
    fs::permissions(root / "bin/tool", fs::perms(0755), fs::perm_options::replace);
    return root;
  }

  // Installs a plugin `id`/1.0.0 whose program is the shell script `body` (the job
  // file is its last argument).
  fs::path install_script(const std::string& id, const std::string& body, uint64_t timeout_seconds = kUsualTimeoutSeconds) {
    const fs::path root = plugins_root / id / "1.0.0";
    write_file(root / "plugin.toml",
               fmt::format("schema = \"tp.plugin.v1\"\nid = \"{}\"\nname = \"{} plugin\"\nversion = \"1.0.0\"\n"
                           "handles = [\".pdf\"]\ntimeout_seconds = {}\n[entry]\nkind = \"process\"\n"
                           "command = \"tool\"\n",
                           id, id, timeout_seconds));
    write_file(root / "bin/tool", "#!/bin/sh\n" + body);
    fs::permissions(root / "bin/tool", fs::perms(0755), fs::perm_options::replace);
    return root;
  }

  // Installs the pdftotext test plugin kept with the tests, as `version`.
  fs::path install_pdf(const std::string& version = "1.0.0") {
    const fs::path root = plugins_root / "pdf-text" / version;
    for (const auto& [name, bytes] : pdf_plugin_files(version)) write_file(root / name, bytes);
    fs::permissions(root / kPdfPluginProgram, fs::perms(0755), fs::perm_options::replace);
    return root;
  }

  PluginDiscovery discovery() const {
    auto d = discover_plugins_in_roots({plugins_root});
    EXPECT_TRUE(d.ok()) << (d.ok() ? "" : d.error().full());
    return d.ok() ? *d : PluginDiscovery{};
  }
  InstalledPlugin plugin(const std::string& id) const {
    auto d = discovery();
    auto it = d.active_plugins.find(id);
    EXPECT_NE(it, d.active_plugins.end()) << "plugin " << id << " not discovered";
    return it == d.active_plugins.end() ? InstalledPlugin{} : it->second;
  }
  std::vector<fs::path> index_roots() const { return {index_root}; }
  // The index root opened (and made) afresh, as a runtime does at start-up.
  std::vector<platform::HeldFolder> held_roots() const {
    auto root = platform::HeldFolder::open(index_root);
    EXPECT_TRUE(root.ok()) << (root.ok() ? "" : root.error().full());
    std::vector<platform::HeldFolder> roots;
    if (root) roots.push_back(std::move(*root));
    return roots;
  }

  fs::path doc(const std::string& name, const std::string& bytes = "%PDF-1.4 fake bytes\n") const {
    write_file(docs / name, bytes);
    return docs / name;
  }

  // Files left in the job folder (job files of finished jobs must be gone).
  std::vector<fs::path> job_files() const {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(runtime_dir, ec))
      if (e.is_regular_file()) out.push_back(e.path());
    return out;
  }

  // Every file below the world folder except those below the index root and the
  // plugins root, with its content: to show that nothing else was written or deleted.
  std::map<fs::path, std::string> outside_files() const {
    std::map<fs::path, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir)) {
      if (!e.is_regular_file()) continue;
      const std::string p = e.path().string();
      if (p.rfind(index_root.string(), 0) == 0 || p.rfind(plugins_root.string(), 0) == 0) continue;
      if (p.rfind(runtime_dir.string(), 0) == 0) continue;
      out[e.path()] = read_file(e.path());
    }
    return out;
  }

  // Turns on the fake plugin's run log in its folder.
  static void enable_run_log(const fs::path& plugin_root) { write_file(plugin_root / "runs.log", ""); }
  static std::vector<LoggedRun> runs(const fs::path& plugin_root) {
    std::vector<LoggedRun> out;
    std::istringstream in(read_file(plugin_root / "runs.log"));
    std::string word;
    while (in >> word) {
      if (word == "start") {
        LoggedRun r;
        in >> r.pid >> r.start_ms;
        in.get();
        std::getline(in, r.source);
        out.push_back(r);
      } else if (word == "end") {
        pid_t pid;
        long long ms;
        in >> pid >> ms;
        for (auto& r : out)
          if (r.pid == pid) r.end_ms = ms;
      }
    }
    return out;
  }

  fs::path dir, plugins_root, index_root, docs, runtime_dir;

 private:
  tp::testing::ScopedEnv env_;
};

}  // namespace tp::indexer::testing
