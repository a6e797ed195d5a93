// A data folder for runtime tests: installed plugins written as manifests with
// an entry program, the state database with direct SQL for seeding rows, the
// clock pinned, and the indexing runtime over that folder, also reached through
// the command bridge.
#pragma once

#include "app/bridge.hpp"
#include "bridge/bridge_call.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "state_db/state_db_fixture.hpp"

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

namespace tp::testing {

class SeededRuntimeTest : public StateDbTest {
 protected:
  void SetUp() override {
    StateDbTest::SetUp();
    plugin_root_ = tmp_ / "Trawlpelican" / "plugins";
    fs::create_directories(plugin_root_);
  }
  void TearDown() override {
    bridge_.reset();  // its queued work done before the folder goes
    StateDbTest::TearDown();
  }

  // Installs one plugin version under the plugin root; answers its folder.
  fs::path install_plugin(const std::string& id, const std::string& name, const std::string& version,
                          const std::string& handles = "[\".pdf\"]", const std::string& extra = "") {
    const fs::path dir = plugin_root_ / id / version;
    fs::create_directories(dir / "bin");
    std::ofstream(dir / "plugin.toml") << "schema = \"tp.plugin.v1\"\nid = \"" << id << "\"\nname = \"" << name
                                       << "\"\nversion = \"" << version << "\"\nhandles = " << handles << "\n"
                                       << extra << "[entry]\nkind = \"process\"\ncommand = \"tool\"\n";
    std::ofstream(dir / "bin" / "tool") << "#!/bin/sh\nexit 0\n";
    fs::permissions(dir / "bin" / "tool", fs::perms::owner_all);
    return dir;
  }

  struct Row {
    std::string path;
    std::string plugin = "pdf";
    std::string status = "failed";
    std::optional<std::string> code = std::nullopt;
    std::optional<std::string> message = std::nullopt;
    std::optional<std::string> hint = std::nullopt;
    int attempts = 1;
    std::optional<std::string> retry_after = std::nullopt;
    std::string updated_at = "2024-05-01T00:00:00Z";
  };

  static std::string sql_text(const std::optional<std::string>& v) {
    if (!v) return "NULL";
    std::string out = "'";
    for (char c : *v) out += c == '\'' ? std::string("''") : std::string(1, c);
    return out + "'";
  }

  void insert(const Row& r) { exec(insert_sql(r)); }
  // Many rows in one transaction (one sync instead of one per row).
  void insert_all(const std::vector<Row>& batch) {
    std::string sql = "BEGIN;";
    for (const auto& r : batch) sql += insert_sql(r) + ";";
    exec(sql + "COMMIT;");
  }

  static std::string insert_sql(const Row& r) {
    return std::string("INSERT INTO indexed_files (source_path, plugin_id, source_size, source_mtime, status, "
                       "error_code, error_message, error_hint, attempts, retry_after, plugin_version, checked_at, "
                       "updated_at) VALUES (") +
           sql_text(r.path) + ", " + sql_text(r.plugin) + ", 1, '2024-01-01T00:00:00Z', " + sql_text(r.status) +
           ", " + sql_text(r.code) + ", " + sql_text(r.message) + ", " + sql_text(r.hint) + ", " +
           std::to_string(r.attempts) + ", " + sql_text(r.retry_after) + ", '1.0.0', " + sql_text(r.updated_at) +
           ", " + sql_text(r.updated_at) + ")";
  }

  // The runtime over this folder, opened once, without its threads.
  PluginIndexRuntime& runtime() {
    if (!runtime_) {
      auto opened = PluginIndexRuntime::open({plugin_root_}, {index_root_}, {.worker_count = 1});
      EXPECT_TRUE(opened.ok()) << (opened.ok() ? "" : opened.error().full());
      if (opened.ok()) runtime_ = *opened;
    }
    return *runtime_;
  }

  // One command as the page calls it, answered by a bridge over that runtime.
  app::Answer call(const std::string& cmd, const std::string& args) {
    if (!bridge_) {
      auto state = std::make_shared<app::ManagedState>();
      runtime();
      state->plugin_index = runtime_;
      bridge_ = std::make_unique<app::Bridge>(state, app::app_commands());
    }
    return call_bridge(*bridge_, cmd, args);
  }

  fs::path plugin_root_;
  std::shared_ptr<PluginIndexRuntime> runtime_;
  std::unique_ptr<app::Bridge> bridge_;
};

}  // namespace tp::testing
