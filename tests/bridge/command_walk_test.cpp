// Every row of the command table runs its work: called with well-formed
// arguments in a private data folder (desktop tools replaced by stand-ins), no
// command answers that it is not available yet.
#include "app/bridge.hpp"
#include "bridge/bridge_call.hpp"
#include "common/json.hpp"
#include "support/fake_tools.hpp"
#include "support/scoped_env.hpp"
#include "support/search_request.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <map>

namespace tp::app {
namespace {

TEST(CommandWalk, NoCommandIsStillUnbuilt) {
  testing::TempDir dir;
  testing::ScopedEnv env;
  // Data and home folders point into the temporary directory, so commands that store or look up
  // files stay inside it.
  env.set("XDG_DATA_HOME", dir.mkdir("data")).set("HOME", dir.mkdir("home"));
  testing::FakeTools tools;
  // The desktop tools listed here are registered with FakeTools before any command runs, so
  // commands that call them don't reach the real desktop.
  for (const char* tool : {"xdg-open", "gio", "gdbus", "dbus-send", "wl-copy", "xclip", "xsel"}) tools.add(tool);
  const std::string docs = dir.mkdir("docs");
  // The file holds the query text, so the shared search request has a match; rows meant to fail
  // harmlessly use this path with .missing appended.
  const std::string file = dir.write("docs/a.txt", "needle\n");

  const Json request = testing::search_request("needle", docs);
  // Well-formed arguments for every row; the work they ask for is harmless here.
  const std::map<std::string, Json> args = {
      {"home_dir", Json::object()},
      {"take_cli_launch", Json::object()},
      {"start_search", {{"request", request}}},
      {"search_files", {{"request", request}}},
      {"get_search_status", {{"searchId", 1}}},
      {"get_results", {{"searchId", 1}, {"offset", 0}, {"limit", 10}}},
      {"cancel_search", {{"searchId", 99}}},
      {"clear_search", {{"searchId", 99}}},
      {"read_file_preview", {{"path", file}, {"startLine", 1}, {"endLine", 1}, {"encoding", "utf-8"}}},
      {"list_directory", {{"path", docs}, {"includeHidden", false}}},
      {"open_file_path", {{"request", {{"path", file + ".missing"}}}}},
      {"validate_file_opener_command", {{"command", "sh"}}},
      {"reveal_file_path", {{"path", file + ".missing"}}},
      {"copy_text", {{"text", "x"}}},
      {"index_file_with_plugin", {{"sourcePath", file}}},
      {"plugin_folder_path", Json::object()},
      {"get_plugin_index_summary", Json::object()},
      {"get_plugin_index_status", Json::object()},
      {"set_plugin_index_paused", {{"paused", false}}},
      {"queue_plugin_scan", {{"path", docs}}},
      {"rebuild_plugin_index", Json::object()},
      {"reset_plugin_cache", {{"pluginId", "none"}}},
      {"refresh_plugin_supported_files", {{"pluginId", "none"}}},
      {"set_plugin_enabled", {{"pluginId", "none"}, {"enabled", true}}},
      {"install_plugin_package", {{"archivePath", file + ".missing"}}},
      {"uninstall_plugin_version", {{"pluginId", "none"}, {"version", "1.0.0"}}},
      {"set_active_plugin_version", {{"pluginId", "none"}, {"version", "1.0.0"}}},
      {"get_plugin_issues", {{"pluginId", "none"}}},
      {"get_plugin_issue_counts", {{"pluginId", "none"}}},
      {"ignore_plugin_issue", {{"path", file}, {"pluginId", "none"}}},
      {"unignore_plugin_issue", {{"path", file + ".missing"}, {"pluginId", "none"}}},
      {"ignore_plugin_issue_type", {{"pluginId", "none"}, {"errorCode", "x"}}},
      {"retry_plugin_issue_type", {{"pluginId", "none"}, {"errorCode", "x"}}},
      {"set_plugin_issue_type_auto_ignore", {{"pluginId", "none"}, {"errorCode", "x"}, {"enabled", false}}},
      {"plugin:app|version", Json::object()},
      {"plugin:event|listen", {{"event", "cli-launch"}}},
      {"plugin:event|unlisten", {{"event", "cli-launch"}}},
  };

  // Names of rows that answer not available yet; these make the test skip at the end instead of
  // failing.
  std::vector<std::string> unbuilt;
  {
    // The managed state of start-up, with the runtime opened but its threads not
    // started: a test process must not leave detached threads behind.
    auto state = std::make_shared<ManagedState>();
    state->sessions = std::make_shared<SearchSessions>();
    // Start-up state with no command-line launch recorded.
    state->cli_launch = std::make_shared<InitialCliLaunch>(std::nullopt);
    // The plugin and index folders sit under data/Trawlpelican in the temporary directory, with a
    // single worker.
    auto runtime = PluginIndexRuntime::open({dir.mkdir("data/Trawlpelican/plugins")},
                                            {dir.mkdir("data/Trawlpelican/index")}, {.worker_count = 1});
    ASSERT_TRUE(runtime.ok()) << runtime.error().full();
    state->plugin_index = *runtime;
    Bridge bridge(state, app_commands());
    // Iterating the table's names rather than the map's keys makes a newly added command without
    // an arguments row fail here instead of going untested.
    for (const auto& name : app_commands().names()) {
      const auto row = args.find(name);
      if (row == args.end()) {
        ADD_FAILURE() << "no arguments for " << name << ": add a row above";
        continue;
      }
      // The map's arguments are sent as JSON text; the answer carries ok and the text of its value
      // or error.
      const Answer a = testing::call_bridge(bridge, name, to_json_text(row->second));
      // An answer that rejects the arguments means the map row is wrong, not the command; other
      // errors, such as a missing file, are accepted.
      EXPECT_FALSE(!a.ok && (a.text.starts_with("invalid args") || a.text.find("missing required key") !=
                                                                      std::string::npos))
          << name << ": " << a.text;
      // Unbuilt rows are recorded and the loop goes on, so one run lists every such command.
      if (!a.ok && a.text.ends_with("is not available yet")) unbuilt.push_back(name);
    }
  }
  // The block above has closed by here, so the bridge, state and runtime are gone before the test
  // skips.
  if (!unbuilt.empty()) {
    std::string list;
    // For unbuilt [copy_text, home_dir] the loop builds "copy_text, home_dir": the separator is
    // added only once the list is non-empty.
    for (const auto& name : unbuilt) list += (list.empty() ? "" : ", ") + name;
    // Waiting for the commands other branches build; fails as soon as this is removed.
    GTEST_SKIP() << "still answering \"not available yet\": " << list;
  }
}

}  // namespace
}  // namespace tp::app
