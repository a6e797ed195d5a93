// Searches through the development harness: the page's commands over the bridge,
// with real ripgrep on fixture trees.
#include "bridge/devhost_process.hpp"
#include "common/json.hpp"
#include "platform/process.hpp"
#include "support/eventually.hpp"
#include "support/processes.hpp"
#include "support/scoped_env.hpp"
#include "support/search_request.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>
#include <vector>

using namespace tp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class Harness : public tp::testing::DevhostClient {
 public:
  // `prefix` starts the harness through another program, e.g. as another user.
  explicit Harness(std::vector<std::string> prefix = {})
      : DevhostClient({"--stdio", "--test-commands"}, std::chrono::seconds(20), std::move(prefix)) {}

  Json value(const std::string& cmd, const Json& args) {
    Json a = call(cmd, args);
    EXPECT_TRUE(a["ok"].get<bool>()) << cmd << ": " << a.dump();
    return a["value"];
  }
  // The status once the search has ended (or counted `min_matches` hits), waited
  // for inside the harness.
  Json wait_final(uint64_t id, uint64_t min_matches = 0) {
    return value("test_wait_search", {{"searchId", id}, {"minMatches", min_matches}});
  }
};

Json request(const fs::path& root, const std::string& query, bool regex = false) {
  Json r = tp::testing::search_request(query, root.string());
  r["regex"] = regex;
  return r;
}

class DevhostSearch : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("tp-devhost-search-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

}  // namespace

TEST_F(DevhostSearch, FixtureTreeHitsOptionsAsTextAndFailures) {
  write_file(root_ / "ascii.txt", "alpha needle beta\n");
  write_file(root_ / "accented.txt", "Ça déjà needle\n");
  write_file(root_ / "cjk.txt", "検索 needle 検索\n");
  write_file(root_ / "emoji.txt", "🦊🦊 needle\n");
  write_file(root_ / "crlf.txt", "one\r\ntwo needle\r\n");
  write_file(root_ / "latin1.txt", "d\xe9j\xe0 needle\n");
  write_file(root_ / "bad\xfe.txt", "needle\n");
  write_file(root_ / "opts.txt", "use --pre=/bin/echo here\n");

  Harness h;
  const uint64_t id = h.value("start_search", {{"request", request(root_, "needle")}});
  EXPECT_EQ(id, 1u);
  Json st = h.wait_final(id);
  EXPECT_EQ(st, Json({{"search_id", 1}, {"state", "Completed"}, {"total_matches", 7}, {"error_message", nullptr}}));
  Json hits = h.value("get_results", {{"searchId", id}, {"offset", 0}, {"limit", 1000}});
  std::map<std::string, Json> by_name;
  for (const auto& hit : hits) by_name[fs::path(hit["path"].get<std::string>()).filename().string()] = hit;
  struct Row {
    std::string file;
    int line;
    std::string text;
    int start, end;
  } rows[] = {
      {"ascii.txt", 1, "alpha needle beta", 6, 12},
      {"accented.txt", 1, "Ça déjà needle", 8, 14},
      {"cjk.txt", 1, "検索 needle 検索", 3, 9},
      {"emoji.txt", 1, "🦊🦊 needle", 5, 11},
      {"crlf.txt", 2, "two needle", 4, 10},
      {"latin1.txt", 1, "d\xef\xbf\xbdj\xef\xbf\xbd needle", 5, 11},
      {"bad\xef\xbf\xbd.txt", 1, "needle", 0, 6},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(by_name.count(r.file)) << r.file << " in " << hits.dump();
    const Json& hit = by_name[r.file];
    EXPECT_EQ(hit["line_number"], r.line) << r.file;
    EXPECT_EQ(hit["line_text"], r.text) << r.file;
    EXPECT_EQ(hit["submatches"], Json::array({{{"start", r.start}, {"end", r.end}}})) << r.file;
  }

  const uint64_t pre = h.value("start_search", {{"request", request(root_, "--pre=/bin/echo")}});
  EXPECT_EQ(h.wait_final(pre)["total_matches"], 1);
  Json pre_hits = h.value("get_results", {{"searchId", pre}, {"offset", 0}, {"limit", 10}});
  EXPECT_EQ(pre_hits[0]["line_text"], "use --pre=/bin/echo here");

  const uint64_t bad = h.value("start_search", {{"request", request(root_, "needle(", true)}});
  Json failed = h.wait_final(bad);
  EXPECT_EQ(failed["state"], "Failed");
  EXPECT_EQ(failed["error_message"], "ripgrep: regex parse error: unclosed group");

  EXPECT_EQ(h.call("get_search_status", {{"searchId", 99}})["error"], "search session was not found");
  Json bad_request = h.call("start_search", {{"request", {{"query", "x"}}}});
  EXPECT_EQ(bad_request["error"], "invalid args `request` for command `start_search`: missing field `path`");

  Json one_shot = h.value("search_files", {{"request", request(root_, "NEEDLE")}});
  EXPECT_EQ(one_shot.size(), 7u);
}

// A pattern ripgrep cannot take fails with the line that says what is wrong,
// not with the hint or the pattern that surround it.
TEST_F(DevhostSearch, APatternErrorNamesWhatIsWrong) {
  write_file(root_ / "a.txt", "alpha\n");
  // ripgrep's reason, without the "error:" that begins its line: the first
  // line's "regex parse error:" already says so.
  const std::string unsupported = "look-around, including look-ahead and look-behind, is not supported";
  struct Row {
    std::string pattern;
    std::string reason;
  } rows[] = {
      {"(?=a)", unsupported},
      {"(?<=a)", unsupported},
      {"(?<=MIX)needle", unsupported},
      {"(?!a)", unsupported},
      {"(?<!a)", unsupported},
      {"(\\w)\\1", "backreferences are not supported"},
      {"hel(lo", "unclosed group"},
      {"error: (", "unclosed group"},  // the pattern, shown indented, is no reason
      {"alpha\n(b", "unclosed group"},  // a pattern of two lines, shown numbered
      {"a{2,1}", "invalid repetition count range, the start must be <= the end"},
      {"\\p{Nope}", "Unicode property not found"},
  };
  Harness h;
  for (const Row& r : rows) {
    const uint64_t id = h.value("start_search", {{"request", request(root_, r.pattern, true)}});
    const Json st = h.wait_final(id);
    EXPECT_EQ(st["state"], "Failed") << r.pattern;
    EXPECT_EQ(st["error_message"], "ripgrep: regex parse error: " + r.reason) << r.pattern;
  }
}

// A search of a folder that cannot be searched ends `Failed` with the system's
// text, not as an empty success; a folder without a match still completes. The
// harness runs as an unprivileged user when the test runs as root (whom no
// folder's mode keeps out).
TEST_F(DevhostSearch, AFolderThatCannotBeSearchedFails) {
  write_file(root_ / "file.txt", "needle\n");
  write_file(root_ / "closed" / "a.txt", "needle\n");
  fs::create_directories(root_ / "empty");
  ::chmod(root_.c_str(), 0755);
  ASSERT_EQ(::chmod((root_ / "closed").c_str(), 0), 0);
  fs::create_directories(root_ / "data");
  fs::create_directories(root_ / "run");
  ::chmod((root_ / "data").c_str(), 0777);
  ::chmod((root_ / "run").c_str(), 0777);
  tp::testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", (root_ / "data").string()).set("XDG_RUNTIME_DIR", (root_ / "run").string());
  std::vector<std::string> prefix;
  if (::geteuid() == 0) prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};

  struct Row {
    fs::path folder;
    Json status;
  } rows[] = {
      {root_ / "missing", {{"state", "Failed"}, {"error_message", "No such file or directory"}}},
      {root_ / "file.txt" / "sub", {{"state", "Failed"}, {"error_message", "Not a directory"}}},
      {root_ / "closed", {{"state", "Failed"}, {"error_message", "Permission denied"}}},
      {root_ / "empty", {{"state", "Completed"}, {"error_message", nullptr}}},
  };
  Harness h(prefix);
  for (const Row& r : rows) {
    const uint64_t id = h.value("start_search", {{"request", request(r.folder, "needle")}});
    const Json st = h.wait_final(id);
    EXPECT_EQ(st["state"], r.status["state"]) << r.folder;
    EXPECT_EQ(st["error_message"], r.status["error_message"]) << r.folder;
    EXPECT_EQ(st["total_matches"], 0) << r.folder;
  }
  EXPECT_EQ(h.call("search_files", {{"request", request(root_ / "missing", "needle")}})["error"],
            "No such file or directory");
  ::chmod((root_ / "closed").c_str(), 0755);
}

// A synchronous command that holds the serial thread (a plugin check can take 20
// seconds) delays none of the reads the page polls a running search with.
// A line longer than anything the reader holds: the page gets its line number,
// its head and its first ranges, and is told what was left out.
TEST_F(DevhostSearch, AHugeLineKeepsItsHeadAndFirstMatches) {
  std::string line;
  for (int i = 0; i < 1500; ++i) line += "needle ";
  line += std::string(1'200'000, 'x') + " needle";
  write_file(root_ / "huge.txt", "first\n" + line + "\nlast needle\n");

  Harness h;
  const uint64_t id = h.value("start_search", {{"request", request(root_, "needle")}});
  EXPECT_EQ(h.wait_final(id)["state"], "Completed");
  Json hits = h.value("get_results", {{"searchId", id}, {"offset", 0}, {"limit", 10}});
  ASSERT_EQ(hits.size(), 2u);
  const Json& huge = hits[0];
  EXPECT_EQ(huge["line_number"], 2);
  EXPECT_EQ(huge["line_text"].get<std::string>(), line.substr(0, 256 * 1024));
  EXPECT_EQ(huge["line_text_cut"], true);
  ASSERT_EQ(huge["submatches"].size(), 1000u);
  EXPECT_EQ(huge["submatches"][999], Json({{"start", 999 * 7}, {"end", 999 * 7 + 6}}));
  EXPECT_EQ(huge["dropped_submatches"], 501);
  EXPECT_EQ(huge["absolute_offset"], 6);
  EXPECT_EQ(hits[1]["line_text"], "last needle");
  EXPECT_FALSE(hits[1].contains("line_text_cut"));
  EXPECT_FALSE(hits[1].contains("dropped_submatches"));
}

TEST_F(DevhostSearch, PollingIsNeverHeldUpByASlowSynchronousCommand) {
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "e\n";
  for (int i = 0; i < 1000; ++i) write_file(root_ / "many" / (std::to_string(i) + ".txt"), lines);

  Harness h;
  Json big = request(root_, "e");
  big["max_matches"] = 100'000'000;
  const uint64_t id = h.value("start_search", {{"request", big}});
  EXPECT_GE(h.wait_final(id, 100)["total_matches"].get<uint64_t>(), 100u);
  const std::string hold = h.send("test_hold", {{"ms", 20000}});  // answered last, long after the test
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(h.value("get_search_status", {{"searchId", id}})["search_id"], id);
  EXPECT_GE(h.value("get_results", {{"searchId", id}, {"offset", 0}, {"limit", 10}}).size(), 10u);
  EXPECT_TRUE(h.value("cancel_search", {{"searchId", id}}).is_null());
  EXPECT_EQ(h.wait_final(id)["state"], "Cancelled");
  EXPECT_TRUE(h.value("clear_search", {{"searchId", id}}).is_null());
  RecordProperty("polled_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - started).count()));
  EXPECT_FALSE(h.answered(hold)) << "the held command answered before the polled reads";
}

TEST_F(DevhostSearch, CancelStopsRipgrepAndCancelAfterTheEndChangesNothing) {
  std::string lines;
  for (int i = 0; i < 2000; ++i) lines += "e\n";
  for (int i = 0; i < 1000; ++i) write_file(root_ / "many" / (std::to_string(i) + ".txt"), lines);

  Harness h;
  const uint64_t id = h.value("start_search", {{"request", request(root_, "e")}});
  EXPECT_GE(h.wait_final(id, 100)["total_matches"].get<uint64_t>(), 100u);
  EXPECT_TRUE(h.call("cancel_search", {{"searchId", id}})["ok"].get<bool>());
  Json st = h.wait_final(id);
  EXPECT_EQ(st["state"], "Cancelled");
  EXPECT_LT(st["total_matches"].get<uint64_t>(), 100000u);
  EXPECT_TRUE(tp::testing::ripgrep_searches_naming(root_.string()).empty());

  write_file(root_ / "small" / "x.txt", "needle\n");
  const uint64_t done = h.value("start_search", {{"request", request(root_ / "small", "needle")}});
  h.wait_final(done);
  EXPECT_TRUE(h.value("cancel_search", {{"searchId", done}}).is_null());
  EXPECT_EQ(h.value("get_search_status", {{"searchId", done}})["state"], "Completed");
  EXPECT_TRUE(h.value("clear_search", {{"searchId", done}}).is_null());
  EXPECT_EQ(h.call("get_results", {{"searchId", done}, {"offset", 0}, {"limit", 1}})["error"],
            "search session was not found");
}

// Stopping ripgrep is ours to do: a Stop ends the search `Cancelled` with no
// message, however ripgrep ended. Only a kill nobody here sent is a failure.
// ripgrep reading a FIFO nobody writes runs until it is killed.
TEST_F(DevhostSearch, AStopIsNoFailureAndAKillFromOutsideIs) {
  struct Row {
    const char* how;
    bool stopped;  // by cancel_search, else killed from outside
    Json status;
  } rows[] = {
      {"stopped", true, {{"state", "Cancelled"}, {"error_message", nullptr}}},
      {"killed", false, {{"state", "Failed"}, {"error_message", "ripgrep: signal: 9 (SIGKILL)"}}},
  };
  Harness h;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.how);
    const fs::path fifo = root_ / (std::string(r.how) + "-fifo");
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    const uint64_t id = h.value("start_search", {{"request", request(fifo, "needle")}});
    std::vector<pid_t> rg;
    ASSERT_TRUE(tp::testing::eventually(
        [&] {
          rg = tp::testing::ripgrep_searches_naming(fifo.string());
          return !rg.empty();
        },
        10s, 5ms));
    if (r.stopped)
      EXPECT_TRUE(h.value("cancel_search", {{"searchId", id}}).is_null());
    else
      ASSERT_EQ(::kill(rg[0], SIGKILL), 0);
    Json st = h.wait_final(id);
    EXPECT_EQ(st["state"], r.status["state"]);
    EXPECT_EQ(st["error_message"], r.status["error_message"]);
  }
}

// With the debug switch on, the start trace tells a request without a cap from
// one asking for the default cap.
TEST_F(DevhostSearch, TheStartTraceTellsAnAbsentCapFromTheDefault) {
  write_file(root_ / "a.txt", "needle\n");
  auto host = platform::Process::spawn({.program = std::string(TP_BUILD_BIN_DIR) + "/trawlpelican-devhost",
                                        .args = {"--stdio"},
                                        .env = {{"TRAWLPELICAN_DEBUG", "1"}},
                                        .stderr_cap = 4 << 20,
                                        .stdin_pipe = true});
  ASSERT_TRUE(host) << host.error().full();
  Json asked = request(root_, "needle");
  asked["max_matches"] = 100000;
  for (const auto& [id, r] : {std::pair{1, request(root_, "needle")}, std::pair{2, asked}})
    ASSERT_TRUE((*host)->write_stdin(to_json_text(Json{{"id", id}, {"cmd", "start_search"}, {"args", {{"request", r}}}}) + "\n"));
  (*host)->close_stdin();
  std::string out;  // read to its end: the harness ends once both are answered
  char buf[4096];
  ssize_t n;
  while ((n = ::read((*host)->stdout_fd(), buf, sizeof buf)) > 0) out.append(buf, static_cast<size_t>(n));
  EXPECT_TRUE((*host)->wait().success());
  const std::string err = (*host)->stderr_text();
  EXPECT_NE(err.find("trawlpelican search 1: start path=" + root_.string()), std::string::npos) << err;
  // The two starts run at once, so either may get the first session id.
  std::vector<std::string> caps;
  for (int id : {1, 2}) {
    const std::string start = fmt::format("trawlpelican search {}: start ", id);
    const auto at = err.find(start);
    ASSERT_NE(at, std::string::npos) << err;
    const std::string line = err.substr(at, err.find('\n', at) - at);
    caps.push_back(line.substr(line.rfind(' ') + 1));
  }
  std::sort(caps.begin(), caps.end());
  EXPECT_EQ(caps, (std::vector<std::string>{"max_matches=100000", "max_matches=none"})) << err;
}
