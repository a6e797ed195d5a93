// The description of the command table: read from the rows' own decoders, in
// their order, without reaching any managed state.
#include "app/command_table.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tp::app {
namespace {

// Record decoded by the move row; its four fields cover a plain number, an optional, a list and a
// defaulted flag, one for each entry of the expected fields description.
struct Point {
  uint64_t x = 0;
  std::optional<uint64_t> y;
  std::vector<std::string> tags;
  bool shown = true;
};

// The optional y is described as nullable and not required, while shown, marked kHasDefault, is
// not nullable yet still not required; tags reads as string[].
const json::Record<Point> kPoint{"Point", {
    json::field("x", &Point::x),
    json::field("y", &Point::y),
    json::field("tags", &Point::tags),
    json::field("shown", &Point::shown, json::kHasDefault),
}};

TEST(CommandDescription, ReadsEachRowsDecodersInOrderAndStopsAtItsState) {
  CommandTable table;
  // Stays false only if describing stops the move decoder at require_state, before the rest of its
  // body runs.
  bool reached_state = false;
  // Rows are added as move, fetch, status, but the expected description lists them by name: fetch,
  // move, status.
  table.add(serial("move", {}, [&](const Call& c) -> Result<Json> {
    TP_TRY(c.args.text("name"));
    TP_TRY(c.args.record("point", kPoint));
    TP_TRY(c.args.optional_u64("limit"));
    TP_TRY(require_state(c, StateKey::kSessions));
    reached_state = true;
    return Json(nullptr);
  }));
  table.add(blocking_task("fetch", {}, [](const Call& c) -> Result<BlockingWork> {
    TP_TRY(c.args.boolean("hidden"));
    TP_TRY(c.args.optional_text("label"));
    return BlockingWork([]() -> Result<Json> { return Json(nullptr); });
  }));
  // A row that reads no arguments is still described, with an empty args list.
  table.add(polled("status", {}, [](const Call&) -> Result<JsonText> { return JsonText{"null"}; }));

  const auto described = describe(table);
  ASSERT_TRUE(described.ok()) << described.error().message();
  EXPECT_FALSE(reached_state);
  // Each row's args follow the order its decoder reads them, not key order: for move that is name,
  // point, limit.
  EXPECT_EQ(*described, Json::parse(R"([
    {"name": "fetch", "runs": "blocking_task", "args": [
      {"key": "hidden", "type": "boolean", "nullable": false, "required": true},
      {"key": "label", "type": "string", "nullable": true, "required": false}]},
    {"name": "move", "runs": "serial", "args": [
      {"key": "name", "type": "string", "nullable": false, "required": true},
      {"key": "point", "type": "Point", "nullable": false, "required": true, "fields": [
        {"key": "x", "type": "number", "nullable": false, "required": true},
        {"key": "y", "type": "number", "nullable": true, "required": false},
        {"key": "tags", "type": "string[]", "nullable": false, "required": true},
        {"key": "shown", "type": "boolean", "nullable": false, "required": false}]},
      {"key": "limit", "type": "number", "nullable": true, "required": false}]},
    {"name": "status", "runs": "polled", "args": []}
  ])"));
}

TEST(CommandDescription, RefusesARowThatResolvesItsStateFirst) {
  CommandTable table;
  // This row declares kSessions and touches c.state before reading any argument, which describe
  // reports as an error naming the command.
  table.add(serial("early", {StateKey::kSessions}, [](const Call& c) -> Result<Json> {
    return Json(c.state.sessions != nullptr);
  }));
  const auto described = describe(table);
  ASSERT_FALSE(described.ok());
  EXPECT_EQ(described.error().message(), "command `early` resolves its state before its arguments");
}

TEST(CommandDescription, CoversEveryPageCommand) {
  const auto described = describe_page_commands();
  ASSERT_TRUE(described.ok()) << described.error().message();
  std::vector<std::string> names;
  // Only names are compared here, sorted on both sides so the order describe returns doesn't
  // matter.
  for (const auto& row : *described) names.push_back(row["name"]);
  std::vector<std::string> expected = app_commands().names();
  // The page's commands are the app table plus two plugin commands outside it.
  expected.insert(expected.end(), {"plugin:dialog|open", "plugin:opener|open_url"});
  std::sort(names.begin(), names.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(names, expected);
  const auto window_row = std::find_if(described->begin(), described->end(),
                                       [](const Json& row) { return row["name"] == "plugin:opener|open_url"; });
  ASSERT_NE(window_row, described->end());
  // The opener row has no args key at all, only its name and window as how it runs.
  EXPECT_EQ(*window_row, Json::parse(R"({"name":"plugin:opener|open_url","runs":"window"})"));
}

}  // namespace
}  // namespace tp::app
