// The development harness as a separate process: raw invocations over standard
// input, works that block or throw, and the guards of the loopback HTTP mode.
#include "app/bridge.hpp"
#include "app/envelope.hpp"
#include "bridge/bridge_call.hpp"
#include "bridge/devhost_process.hpp"
#include "common/json.hpp"

#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <map>

namespace tp::testing {
namespace {

// id -> answer line, for answers that arrive in completion order.
std::map<std::string, Json> read_answers(DevhostProcess& host, size_t count) {
  // Answers are keyed by the id's JSON text, so a numeric id 1 is found under "1" and a string id
  // block is found under "\"block\"", quotes included.
  std::map<std::string, Json> out;
  // Reading stops after `count` answers or at the first missing line (end of output or read_line's
  // default guard). A map smaller than `count` is how a caller sees answers that never came.
  while (out.size() < count) {
    auto line = host.read_line();
    if (!line) break;
    auto j = Json::parse(*line, nullptr, false);
    // A line that is not JSON fails the test but is skipped, so the remaining answers are still
    // collected.
    EXPECT_FALSE(j.is_discarded()) << *line;
    if (j.is_discarded()) continue;
    out[to_json_text(j["id"])] = j;
  }
  return out;
}

TEST(DevhostStdio, AnswersRawInvocations) {
  const char* home = std::getenv("HOME");
  // The words after "--" are taken as a command-line launch. "-p /srv" and "needle" come back from
  // take_cli_launch as the path and the query (checked at id 8).
  DevhostProcess host({"--stdio", "--", "-p", "/srv", "needle"});
  ASSERT_TRUE(host.started());
  // Each line tests one rule. The cases are a missing limit; a limit written as a float, a string,
  // a negative number or an exponent; a command name that differs only in case; duplicate keys at
  // the top and at a nested level; an extra unknown arg; a non-string cmd; and three lines that
  // carry no usable id.
  const char* lines[] = {
      R"({"id":1,"cmd":"get_results","args":{"searchId":1,"offset":0}})",
      R"({"id":2,"cmd":"get_results","args":{"searchId":1,"offset":0,"limit":1000.0}})",
      R"({"id":3,"cmd":"get_results","args":{"searchId":1,"offset":0,"limit":"1000"}})",
      R"({"id":4,"cmd":"get_results","args":{"searchId":1,"offset":0,"limit":-1}})",
      R"({"id":5,"cmd":"get_results","args":{"searchId":1,"offset":0,"limit":1e3}})",
      R"({"id":6,"cmd":"Get_results","args":{"searchId":1,"offset":0,"limit":1}})",
      R"({"id":7,"cmd":"home_dir"})",
      R"({"id":8,"cmd":"take_cli_launch","args":{}})",
      R"({"id":9,"cmd":"take_cli_launch"})",
      R"({"id":10,"cmd":"get_plugin_issues","args":{"pluginId":"a","pluginId":"b"}})",
      R"({"id":"eleven","cmd":"get_search_status","args":{"searchId":1,"other":true}})",
      "not json at all",
      R"({"cmd":"home_dir"})",
      R"({"id":12,"cmd":7})",
      R"({"id":13,"cmd":"open_file_path","args":{"request":{"path":"/a","path":"/b"}}})",
      R"([1,2])",
  };
  for (const char* line : lines) host.write_line(line);
  // Every line is written before any answer is read. Closing standard input lets the harness reach
  // the end of its input and exit, which ends the read loop below and lets wait() return.
  host.close_input();

  std::vector<Json> errors_without_id;
  std::map<std::string, Json> by_id;
  // The loop ends when the harness's output ends, or at read_line's guard. So every answer is
  // collected before any is checked.
  while (auto line = host.read_line()) {
    auto j = Json::parse(*line, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << *line;
    // An answer whose id is null or absent belongs to a line that could not be matched to a call.
    // Such answers are only counted.
    if (j["id"].is_null()) errors_without_id.push_back(j);
    else by_id[to_json_text(j["id"])] = j;
  }
  // Exit status 0 shows that the bad lines were answered and did not stop the harness.
  EXPECT_EQ(host.wait(), 0);

  // A success answer has no "error" key and yields "<answered>". A call that was wrongly accepted
  // therefore shows up as that text in the failure output.
  auto error_of = [&](const char* id) { return by_id[id].value("error", std::string("<answered>")); };
  EXPECT_EQ(error_of("1"), "command `get_results` missing required key `limit`");
  // Only the shared prefix is checked for ids 2–5. A float limit written as 1000.0 or 1e3 is
  // refused just like the string and the negative value.
  for (const char* id : {"2", "3", "4", "5"}) {
    EXPECT_TRUE(error_of(id).starts_with("invalid args `limit` for command `get_results`: ")) << error_of(id);
  }
  EXPECT_EQ(error_of("6"), "command `Get_results` not found");
  // HOME may be unset, in which case the expected value is an empty string.
  EXPECT_EQ(by_id["7"]["value"], Json(home ? home : ""));
  EXPECT_EQ(by_id["8"]["value"]["query"], "needle");
  EXPECT_EQ(by_id["8"]["value"]["path"], "/srv");
  EXPECT_TRUE(by_id["9"]["ok"].get<bool>());
  // Of the two take_cli_launch calls, id 9 gets ok with a null value. The launch is handed out
  // once, and a call with no "args" key at all is accepted.
  EXPECT_TRUE(by_id["9"]["value"].is_null());
  EXPECT_EQ(error_of("10"), "invalid args `pluginId` for command `get_plugin_issues`: duplicate field `pluginId`");
  // The id "eleven" is a string, so it is looked up with its quotes. The extra key "other" must
  // not make the args invalid, whatever else the answer says.
  EXPECT_FALSE(error_of("\"eleven\"").starts_with("invalid args")) << error_of("\"eleven\"");
  // A non-string cmd is refused as an invalid invocation, before any command lookup.
  EXPECT_EQ(error_of("12"), "invalid invocation: `cmd`: invalid type: integer `7`, expected a string");
  EXPECT_EQ(error_of("13"), "invalid args `request` for command `open_file_path`: duplicate field `path`");
  // The three id-less lines are the plain text, the object with no id, and the JSON array.
  EXPECT_EQ(errors_without_id.size(), 3u);  // not JSON, no id, not an object
  for (const auto& e : errors_without_id) EXPECT_FALSE(e["ok"].get<bool>());
}

// The window reads a page message exactly as this in-process path does
// (decode_envelope, then the bridge); the harness must answer every envelope the same.
TEST(DevhostStdio, EveryEnvelopeIsAnsweredAsTheWindowAnswersIt) {
  // Each row goes both to the harness and, in-process, through decode_envelope and the bridge. The
  // two envelopes must be equal once the harness's id is removed.
  DevhostProcess host({"--stdio"});
  ASSERT_TRUE(host.started());
  // The in-process reference answers with app_commands() over its own managed state.
  app::Bridge bridge(app::make_managed_state(std::nullopt), app::app_commands());
  // The rows cover a duplicated arg key, a negative zero, an exponent limit, bytes before the
  // object, null args, a missing cmd, a duplicated cmd, a plain call, and an event listen with a
  // non-string event.
  const std::string rows[] = {
      R"({"id":1,"cmd":"get_results","args":{"searchId":1,"searchId":2,"offset":0,"limit":1}})",
      R"({"id":2,"cmd":"get_results","args":{"searchId":-0,"offset":0,"limit":1}})",
      R"({"id":3,"cmd":"get_results","args":{"searchId":1,"offset":0,"limit":1e3}})",
      "\xEF\xBB\xBF" R"({"id":4,"cmd":"home_dir"})",
      R"({"id":5,"cmd":"home_dir","args":null})",
      R"({"id":6,"args":{}})",
      R"({"id":7,"cmd":"home_dir","cmd":"take_cli_launch"})",
      R"({"id":8,"cmd":"home_dir"})",
      R"({"id":9,"cmd":"plugin:event|listen","args":{"event":1}})",
  };
  // Each row is written and its answer read before the next row is sent. Since the harness answers
  // in completion order, this keeps the single line read tied to this row.
  for (const auto& row : rows) {
    SCOPED_TRACE(row);
    host.write_line(row);
    auto line = host.read_line();
    ASSERT_TRUE(line);
    Json harness = Json::parse(*line);
    // The harness echoes the id, so the answer is compared without it.
    harness.erase("id");

    app::Envelope call;
    std::string error;
    std::string window;
    // A row that fails to decode becomes a rejection envelope carrying the decode error. Otherwise
    // the decoded cmd and the raw args text go through call_bridge.
    if (!app::decode_envelope(row, call, error)) {
      window = app::Answer::rejection(error).envelope();
    } else {
      window = call_bridge(bridge, call.cmd, call.args_text).envelope();
    }
    // Both sides are compared as parsed JSON, so key order and spacing do not matter.
    EXPECT_EQ(harness, Json::parse(window));
  }
  host.close_input();
  EXPECT_EQ(host.wait(), 0);
}

TEST(DevhostStdio, AWorkThatNeverEndsDelaysNoOtherCall) {
  DevhostProcess host({"--stdio", "--test-commands"});
  // Input is never closed here. The destructor's SIGKILL ends the harness together with its
  // blocked works.
  ASSERT_TRUE(host.started());
  // More never-ending works than the runtime pool has threads.
  for (int i = 0; i < 8; ++i) host.write_line(R"({"id":"block","cmd":"test_block"})");
  // The eight blocked calls share one id and never answer. The four calls after them must still be
  // answered.
  host.write_line(R"({"id":1,"cmd":"test_work","args":{"fail":false}})");
  host.write_line(R"({"id":2,"cmd":"home_dir"})");
  host.write_line(R"({"id":3,"cmd":"test_work","args":{"fail":true}})");
  host.write_line(R"({"id":4,"cmd":"test_work","args":{"fail":false}})");
  // Only the four answerable ids are awaited, so read_answers returns as soon as they arrive.
  auto answers = read_answers(host, 4);
  ASSERT_EQ(answers.size(), 4u);
  // The absence of the quoted string id shows that no blocked work was ever answered.
  EXPECT_EQ(answers.count("\"block\""), 0u);
  EXPECT_EQ(answers["1"]["value"], "done");
  EXPECT_TRUE(answers["2"]["ok"].get<bool>());
  // The failing work is answered with an error, and id 4, sent after it, still completes.
  EXPECT_EQ(answers["3"]["error"], "task failed abnormally: the work broke down");
  EXPECT_EQ(answers["4"]["value"], "done");
}

TEST(DevhostStdio, TestCommandsExistOnlyBehindTheirFlag) {
  // This host runs without --test-commands. started() is not asserted, but a failed start would
  // show up as a missing answer.
  DevhostProcess host({"--stdio"});
  host.write_line(R"({"id":1,"cmd":"test_block"})");
  host.close_input();
  auto answers = read_answers(host, 1);
  // With the flag off, test_block is an unknown command rather than a refused one.
  EXPECT_EQ(answers["1"]["error"], "command `test_block` not found");
  EXPECT_EQ(host.wait(), 0);
}

struct HttpHost {
  DevhostProcess process{{"--http", "--test-commands"}};
  std::string address, token;
  int port = 0;

  HttpHost() {
    // The address is the first output line. If none arrives within read_line's guard, port stays 0
    // and each test fails at its ASSERT_GT.
    auto first = process.read_line();
    if (!first) return;
    address = *first;  // http://127.0.0.1:PORT/?token=TOKEN
    const auto colon = address.rfind(':');
    port = std::atoi(address.c_str() + colon + 1);
    token = address.substr(address.find("token=") + 6);
  }
};

TEST(DevhostHttp, RefusesRequestsWithoutTokenOrFromForeignOrigins) {
  HttpHost host;
  ASSERT_GT(host.port, 0) << host.address;
  EXPECT_TRUE(host.address.starts_with("http://127.0.0.1:"));
  httplib::Client client("127.0.0.1", host.port);
  const std::string body = R"({"id":1,"cmd":"plugin:app|version"})";

  // The token header alone is enough for /ipc.
  auto ok = client.Post("/ipc", {{"x-trawlpelican-token", host.token}}, body, "application/json");
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->status, 200);
  EXPECT_EQ(ok->body, R"({"id":1,"ok":true,"value":"0.4.1"})");

  struct Row { const char* what; httplib::Headers headers; };
  // Every row must be refused with 403 on both /ipc and the page. The wrong token has the right
  // length and differs only in content. An Origin naming loopback on another port is refused too,
  // as is a Host header naming another host.
  const Row refused[] = {
      {"no token", {}},
      {"wrong token", {{"x-trawlpelican-token", std::string(host.token.size(), '0')}}},
      {"foreign origin", {{"x-trawlpelican-token", host.token}, {"Origin", "http://evil.example"}}},
      {"origin on another port", {{"x-trawlpelican-token", host.token}, {"Origin", "http://127.0.0.1:1"}}},
      {"foreign host", {{"x-trawlpelican-token", host.token}, {"Host", "evil.example"}}},
  };
  for (const auto& row : refused) {
    auto r = client.Post("/ipc", row.headers, body, "application/json");
    ASSERT_TRUE(r) << row.what;
    EXPECT_EQ(r->status, 403) << row.what;
    auto page = client.Get("/", row.headers);
    ASSERT_TRUE(page) << row.what;
    EXPECT_EQ(page->status, 403) << row.what;
  }

  // Opening the page with ?token= hands the browser a cookie for the page's own files.
  auto page = client.Get("/?token=" + host.token);
  ASSERT_TRUE(page);
  EXPECT_NE(page->status, 403);
  // Opening the page with the token sets a cookie carrying it and a non-empty
  // Content-Security-Policy. The cookie alone then authorizes /ipc without the header.
  EXPECT_NE(page->get_header_value("Set-Cookie").find("tp_token=" + host.token), std::string::npos);
  EXPECT_NE(page->get_header_value("Content-Security-Policy"), "");
  auto with_cookie = client.Post("/ipc", {{"Cookie", "tp_token=" + host.token}}, body, "application/json");
  ASSERT_TRUE(with_cookie);
  EXPECT_EQ(with_cookie->status, 200);
}

// Bridge answers over loopback are sent as they are, even to a browser that
// accepts compression.
TEST(DevhostHttp, AnswersAreNeverCompressed) {
  HttpHost host;
  ASSERT_GT(host.port, 0) << host.address;
  httplib::Client client("127.0.0.1", host.port);
  // Decompression is off, so httplib reports the raw Content-Encoding header instead of undoing
  // it.
  client.set_decompress(false);
  const std::string body = R"({"id":1,"cmd":"plugin:app|version","args":{}})";
  auto r = client.Post("/ipc", {{"x-trawlpelican-token", host.token}, {"Accept-Encoding", "gzip, deflate, br"}},
                       body, "application/json");
  ASSERT_TRUE(r);
  EXPECT_FALSE(r->has_header("Content-Encoding")) << r->get_header_value("Content-Encoding");
  EXPECT_TRUE(Json::parse(r->body)["ok"].get<bool>()) << r->body;
}

TEST(DevhostHttp, StreamsEventsHeldUntilThePageListens) {
  HttpHost host;
  ASSERT_GT(host.port, 0);
  httplib::Client client("127.0.0.1", host.port);
  const httplib::Headers auth{{"x-trawlpelican-token", host.token}};
  auto post = [&](const char* path, const std::string& body) {
    auto r = client.Post(path, auth, body, "application/json");
    EXPECT_TRUE(r) << path;
    EXPECT_EQ(r ? r->status : 0, 200) << path << " " << body;
    return r ? r->body : std::string();
  };
  // This event has no listener and never appears in the stream, since the received text is
  // compared as a whole below.
  post("/test/emit", R"({"event":"nobody-listens","payload":1})");
  // /test/menu answers with the event its item produced, or null for an unknown item.
  EXPECT_EQ(post("/test/menu", R"({"id":"manage-plugins"})"), R"({"event":"open-manage-plugins","payload":null})");
  EXPECT_EQ(post("/test/menu", R"({"id":"no-such-item"})"), "null");
  // A second launch with a bad -C value becomes a cli-launch-error event rather than an HTTP
  // error.
  EXPECT_EQ(post("/test/second-launch", R"({"cwd":"/srv","argv":["trawlpelican","-C","99"]})"),
            R"({"event":"cli-launch-error","payload":"context line count cannot exceed 20"})");
  // Listening starts only after both events were produced, so seeing them in the stream shows they
  // were held, not dropped.
  for (const char* event : {"open-manage-plugins", "cli-launch-error"}) {
    EXPECT_EQ(post("/ipc", std::string(R"({"id":1,"cmd":"plugin:event|listen","args":{"event":")") + event + "\"}}"),
              R"({"id":1,"ok":true,"value":null})");
  }

  std::string received;
  // The events endpoint gets the token in the query. The receiver returns false once the second
  // event has arrived, which makes httplib stop reading the open stream.
  client.Get("/events?token=" + host.token, [&](const char* data, size_t n) {
    received.append(data, n);
    return received.find("cli-launch-error") == std::string::npos;  // stop after the second event
  });
  // Each event is one "data: " line followed by a blank line, in the order the events were
  // produced.
  EXPECT_EQ(received,
            "data: {\"event\":\"open-manage-plugins\",\"payload\":null}\n\n"
            "data: {\"event\":\"cli-launch-error\",\"payload\":\"context line count cannot exceed 20\"}\n\n");
}

}  // namespace
}  // namespace tp::testing
