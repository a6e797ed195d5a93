// The command bridge in process: names, argument decoding and its complaint
// texts, the preview range check, the launch request, and the serial order of
// synchronous commands.
#include "app/bridge.hpp"

#include "bridge/bridge_call.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <set>

namespace tp::app {
namespace {

using testing::call_bridge;

// The state's cli_launch holds the given request. take_cli_launch answers from it.
std::shared_ptr<ManagedState> state_with_launch(std::optional<CliLaunchRequest> request) {
  auto state = std::make_shared<ManagedState>();
  state->cli_launch = std::make_shared<InitialCliLaunch>(std::move(request));
  return state;
}

// True only for rejections about arguments: the "invalid args" family, or a missing required key.
// Other failures of a command that decoded its arguments do not count.
bool is_argument_complaint(const Answer& a, std::string_view cmd) {
  return !a.ok && (a.text.starts_with("invalid args") ||
                   a.text.find("command `" + std::string(cmd) + "` missing required key") == 0);
}

// Only three of the five module commands are bridge commands. "plugin:opener|open_url" and
// "plugin:dialog|open" are not in the table.
TEST(Bridge, TableHoldsExactlyThePageCommands) {
  const std::set<std::string> expected = {
      "home_dir", "take_cli_launch", "start_search", "get_search_status", "get_results", "cancel_search",
      "clear_search", "search_files", "read_file_preview", "list_directory", "open_file_path",
      "validate_file_opener_command", "reveal_file_path", "copy_text", "index_file_with_plugin",
      "plugin_folder_path", "get_plugin_index_summary", "get_plugin_index_status", "set_plugin_index_paused",
      "queue_plugin_scan", "rebuild_plugin_index", "reset_plugin_cache", "refresh_plugin_supported_files",
      "set_plugin_enabled", "install_plugin_package", "uninstall_plugin_version", "set_active_plugin_version",
      "get_plugin_issues", "get_plugin_issue_counts", "ignore_plugin_issue", "unignore_plugin_issue",
      "ignore_plugin_issue_type", "retry_plugin_issue_type", "set_plugin_issue_type_auto_ignore",
      // module commands of the page
      "plugin:app|version", "plugin:event|listen", "plugin:event|unlisten"};
  // Comparing sets checks membership only, so the table must hold every expected name and no
  // other.
  auto names = app_commands().names();
  EXPECT_EQ(std::set<std::string>(names.begin(), names.end()), expected);

  const auto table = app_commands();
  const std::set<std::string> tasks = {"start_search", "search_files", "read_file_preview", "list_directory",
                                       "open_file_path", "reveal_file_path", "copy_text", "index_file_with_plugin"};
  // The reads the page polls run on their own lane, never behind a slow serial command.
  const std::set<std::string> polled_reads = {"home_dir", "get_search_status", "get_results", "cancel_search",
                                              "clear_search", "get_plugin_index_summary", "get_plugin_index_status",
                                              "plugin:app|version"};
  for (const auto& name : names) {
    // Every name from names() must be found in the table, or this dereference fails.
    const Runs runs = table.find(name)->runs;
    // The tasks are exactly the commands that run as runtime or blocking tasks. The polled reads
    // are exactly the kPolled ones.
    EXPECT_EQ(runs == Runs::kRuntimeTask || runs == Runs::kBlockingTask, tasks.count(name) == 1) << name;
    EXPECT_EQ(runs == Runs::kPolled, polled_reads.count(name) == 1) << name;
  }
}

TEST(Bridge, DecodesArgumentsStrictlyAndNamesCommandAndKey) {
  Bridge bridge(state_with_launch(std::nullopt), app_commands());
  struct Row {
    const char* cmd;
    const char* args;
    const char* expect;  // exact rejection text, or nullptr: decodes (the answer is no argument complaint)
  };
  // Worked cases: 1000.0 and 1e3 are both reported as floating point `1000.0`. -0 is reported as
  // `-0.0`. 18446744073709551616, one past the u64 maximum, is reported as a float, while
  // 18446744073709551615 decodes. Keys are camelCase, so "search_id" leaves searchId missing.
  // Unknown keys are ignored, duplicate keys are refused, and null passes only for optional keys.
  // Command names match exactly.
  const Row rows[] = {
      {"get_results", R"({"searchId":1,"offset":0})", "command `get_results` missing required key `limit`"},
      {"get_results", R"({"searchId":1,"offset":0,"limit":1000.0})",
       "invalid args `limit` for command `get_results`: invalid type: floating point `1000.0`, expected u64"},
      {"get_results", R"({"searchId":1,"offset":0,"limit":"1000"})",
       "invalid args `limit` for command `get_results`: invalid type: string \"1000\", expected u64"},
      {"get_results", R"({"searchId":1,"offset":0,"limit":-1})",
       "invalid args `limit` for command `get_results`: invalid value: integer `-1`, expected u64"},
      {"get_results", R"({"searchId":1,"offset":0,"limit":1e3})",
       "invalid args `limit` for command `get_results`: invalid type: floating point `1000.0`, expected u64"},
      {"get_results", R"({"searchId":-0,"offset":0,"limit":1})",
       "invalid args `searchId` for command `get_results`: invalid type: floating point `-0.0`, expected u64"},
      {"get_results", R"({"searchId":1,"offset":0,"limit":18446744073709551616})",
       "invalid args `limit` for command `get_results`: invalid type: floating point `1.8446744073709552e+19`, "
       "expected u64"},
      {"get_results", R"({"searchId":1,"offset":0,"limit":null})",
       "invalid args `limit` for command `get_results`: invalid type: null, expected u64"},
      {"get_results", R"({"searchId":18446744073709551615,"offset":0,"limit":1000})", nullptr},
      {"get_results", R"({"search_id":1,"offset":0,"limit":1000})",
       "command `get_results` missing required key `searchId`"},
      {"get_search_status", R"({"searchId":1,"unused":[1,{"x":2}]})", nullptr},
      {"get_search_status", R"({"searchId":1,"searchId":1})",
       "invalid args `searchId` for command `get_search_status`: duplicate field `searchId`"},
      {"get_plugin_issues", R"({"pluginId":"p"})", nullptr},
      {"get_plugin_issues", R"({"pluginId":"p","status":null,"errorCode":null,"limit":null})", nullptr},
      {"get_plugin_issues", R"({"pluginId":"p","limit":2.5})",
       "invalid args `limit` for command `get_plugin_issues`: invalid type: floating point `2.5`, expected u64"},
      {"set_plugin_enabled", R"({"pluginId":"p","enabled":1})",
       "invalid args `enabled` for command `set_plugin_enabled`: invalid type: integer `1`, expected a boolean"},
      {"set_plugin_enabled", R"({"pluginId":null,"enabled":true})",
       "invalid args `pluginId` for command `set_plugin_enabled`: invalid type: null, expected a string"},
      {"list_directory", R"({"path":"/"})", "command `list_directory` missing required key `includeHidden`"},
      {"start_search", "{}", "command `start_search` missing required key `request`"},
      {"open_file_path", "{}", "command `open_file_path` missing required key `request`"},
      {"Get_results", R"({"searchId":1,"offset":0,"limit":1})", "command `Get_results` not found"},
      {"get_results ", R"({"searchId":1,"offset":0,"limit":1})", "command `get_results ` not found"},
      {"home_dir", "[]", "invalid args for command `home_dir`: invalid type: sequence, expected a map"},
  };
  for (const auto& row : rows) {
    // call_bridge blocks until the reply arrives, so rows are checked one at a time in order.
    const Answer a = call_bridge(bridge, row.cmd, row.args);
    if (row.expect) {
      EXPECT_FALSE(a.ok) << row.cmd << " " << row.args;
      EXPECT_EQ(a.text, row.expect) << row.cmd << " " << row.args;
    } else {
      // A row that decodes may still fail, for example for an unknown search. Only an argument
      // complaint is ruled out.
      EXPECT_FALSE(is_argument_complaint(a, row.cmd)) << row.cmd << " " << row.args << ": " << a.text;
    }
  }
  // Truncated JSON is refused with the home_dir prefix, followed by the parser's own message.
  const Answer malformed = call_bridge(bridge, "home_dir", "{\"a\":");
  EXPECT_FALSE(malformed.ok);
  EXPECT_TRUE(malformed.text.starts_with("invalid args for command `home_dir`: ")) << malformed.text;
}

// startLine 0 and a start after the end are refused. An equal start and end, and the u64 maximum
// as end, pass the range check. The path does not exist, so those calls fail for another reason.
TEST(Bridge, PreviewDecodesEveryArgumentBeforeItsRangeCheck) {
  Bridge bridge(state_with_launch(std::nullopt), app_commands());
  const std::string range = "Preview line range is invalid.";
  auto preview = [&](std::string lines) {
    return call_bridge(bridge, "read_file_preview", R"({"path":"/nonexistent/x","encoding":"utf-8",)" + lines + "}").text;
  };
  EXPECT_EQ(preview(R"("startLine":0,"endLine":10)"), range);
  EXPECT_EQ(preview(R"("startLine":5,"endLine":4)"), range);
  EXPECT_NE(preview(R"("startLine":1,"endLine":1)"), range);
  EXPECT_NE(preview(R"("startLine":1,"endLine":18446744073709551615)"), range);
  // Even with startLine 0, the missing encoding is reported, because every argument is decoded
  // before the range check.
  EXPECT_EQ(call_bridge(bridge, "read_file_preview", R"({"path":"x","startLine":0,"endLine":10})").text,
            "command `read_file_preview` missing required key `encoding`");
}

TEST(Bridge, HomeFolderAndLaunchRequest) {
  testing::ScopedEnv env;
  // USERPROFILE is unset, so HOME alone supplies the home folder.
  env.set("HOME", "/home/someone").set("USERPROFILE", std::nullopt);
  CliLaunchRequest request;
  request.query = "needle";
  Bridge bridge(state_with_launch(request), app_commands());

  // Empty argument text is accepted as no arguments. "[]", by contrast, is refused as a sequence.
  EXPECT_EQ(call_bridge(bridge, "home_dir", "").envelope(), R"({"ok":true,"value":"/home/someone"})");
  const Answer first = call_bridge(bridge, "take_cli_launch", "{}");
  ASSERT_TRUE(first.ok);
  EXPECT_TRUE(first.text.starts_with(R"({"query":"needle",)")) << first.text;
  // The request is consumed by the first take. Every later take answers ok with null, not an
  // error.
  EXPECT_EQ(call_bridge(bridge, "take_cli_launch", "{}").envelope(), R"({"ok":true,"value":null})");
  EXPECT_EQ(call_bridge(bridge, "take_cli_launch", "{}").envelope(), R"({"ok":true,"value":null})");

  // Without HOME or USERPROFILE, home_dir answers with a rejection.
  env.set("HOME", std::nullopt);
  EXPECT_EQ(call_bridge(bridge, "home_dir", "{}").envelope(),
            R"({"ok":false,"error":"Could not resolve the current user's home directory"})");
}

TEST(Bridge, MissingManagedStateIsRejectedBeforeArguments) {
  // A default ManagedState holds no cli_launch, so take_cli_launch is refused with text naming
  // state `state`.
  Bridge bridge(std::make_shared<ManagedState>(), app_commands());
  EXPECT_EQ(call_bridge(bridge, "take_cli_launch", "{}").text, "state `state` is not managed for command `take_cli_launch`");
}

// 200 calls on one serial command. Each body records its n, and notes an overlap if another body
// is running at the same time.
TEST(Bridge, SerialCommandsRunOneAtATimeInArrivalOrder) {
  CommandTable table;
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<bool> overlapped{false};
  table.add(serial("step", {}, [&](const Call& c) -> Result<Json> {
    // fetch_add returns the previous count, so any non-zero value means another body was running.
    if (running.fetch_add(1) != 0) overlapped = true;
    const int n = static_cast<int>(TP_TRY(c.args.u64("n")));
    order.push_back(n);
    running.fetch_sub(1);
    if (n % 7 == 0) throw std::runtime_error("broke");  // a throwing body must not stop the thread
    return Json(n);
  }));
  std::vector<std::future<Answer>> answers;
  std::vector<std::promise<Answer>> promises(200);
  {
    // The bridge lives in an inner scope. All checks run after every answer has arrived and the
    // bridge is gone.
    Bridge bridge(std::make_shared<ManagedState>(), std::move(table));
    for (int i = 1; i <= 200; ++i) {
      answers.push_back(promises[i - 1].get_future());
      bridge.dispatch("step", "{\"n\":" + std::to_string(i) + "}",
                      Reply([&promises, i](Answer a) { promises[i - 1].set_value(std::move(a)); }));
    }
    for (auto& f : answers) f.wait();
  }
  std::vector<int> expected(200);
  for (int i = 0; i < 200; ++i) expected[i] = i + 1;
  EXPECT_EQ(order, expected);
  EXPECT_FALSE(overlapped);
  // Index 6 holds n = 7, which throws, so its answer names the command and the exception text.
  // Index 7 holds n = 8, answered normally as "8" on the same thread.
  EXPECT_EQ(answers[6].get().text, "command `step` failed abnormally: broke");
  EXPECT_EQ(answers[7].get().text, "8");
}

TEST(Reply, AnswersExactlyOnce) {
  std::vector<Answer> got;
  {
    Reply reply([&](Answer a) { got.push_back(std::move(a)); });
    reply.resolve(Json::array({1, "x"}));
    // The reject after resolve is ignored. Moving the reply afterwards leaves nothing pending.
    reply.reject("late");
    Reply moved = std::move(reply);
    EXPECT_FALSE(moved.pending());
  }
  {
    // Dropping a reply that was never answered still delivers one answer: a rejection.
    Reply dropped([&](Answer a) { got.push_back(std::move(a)); });
  }
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].envelope(), R"({"ok":true,"value":[1,"x"]})");
  EXPECT_FALSE(got[1].ok);
  // Quotes inside the error text are escaped in the envelope.
  EXPECT_EQ(Answer::rejection("say \"no\"").envelope(), R"({"ok":false,"error":"say \"no\""})");
  // A file name that is not UTF-8 is written with U+FFFD, never thrown.
  Reply bytes([&](Answer a) { got.push_back(std::move(a)); });
  bytes.resolve(Json("caf\xE9"));
  EXPECT_EQ(got.back().text, "\"caf\xEF\xBF\xBD\"");
}

}  // namespace
}  // namespace tp::app
