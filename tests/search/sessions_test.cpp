// Streaming searches and the one-shot search against real ripgrep on fixture
// trees: hits, ranges, options that must stay text, fatal ripgrep errors, the cap,
// paging, cancel with the whole process group, clear, eviction, and the
// running-search count.
#include "search/sessions.hpp"

#include "plugins/state_db/plugin_state.hpp"
#include "search/search_run.hpp"

#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <utime.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

using namespace tp;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

void write_file(const fs::path& p, const std::string& bytes) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << bytes;
}

class SearchFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() /
            ("tp-search-" + std::to_string(::getpid()) + "-" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(root_);
    fs::create_directories(root_);
    // The state database lies beside the searched tree, never inside it.
    data_ = fs::path(root_.string() + "-data");
    fs::remove_all(data_);
    runtime_ = PluginIndexRuntime::open({}, {data_ / "index"}).value();
  }
  // Destroying the store ends the searches a test leaves running: their ripgrep
  // is killed and their readers joined before the test ends.
  void TearDown() override {
    sessions_.reset();
    EXPECT_EQ(runtime_->active_search_count(), 0u);
    fs::remove_all(root_);
    fs::remove_all(data_);
  }

  // The scan roots the searches recorded.
  std::vector<fs::path> stored_roots() const { return scan_root_paths(runtime_->state_db()).value(); }

  SearchRequest request(const std::string& query) const {
    SearchRequest r;
    r.query = query;
    r.path = root_.string();
    r.skip_binary = true;
    r.respect_gitignore = true;
    r.encoding = "auto";
    return r;
  }

  SearchStatus wait_final(uint64_t id) {
    auto session = sessions_->find(id);
    EXPECT_TRUE(session);
    if (!session) return {};
    auto st = (*session)->wait_final(20s);
    if (!st) ADD_FAILURE() << "search " << id << " never ended";
    return st.value_or((*session)->status());
  }

  std::vector<SearchHit> run(const SearchRequest& r, SearchStatus* status = nullptr) {
    auto id = sessions_->start_search(r, runtime_);
    EXPECT_TRUE(id) << (id ? "" : id.error().message());
    if (!id) return {};
    auto st = wait_final(*id);
    if (status) *status = st;
    return *sessions_->get_results(*id, 0, UINT64_MAX);
  }

  // A file of `lines` lines "e".
  fs::path many_lines(const std::string& name, size_t lines) {
    std::string text;
    text.reserve(lines * 2);
    for (size_t i = 0; i < lines; ++i) text += "e\n";
    write_file(root_ / name, text);
    return root_ / name;
  }

  // A search of 3,000,000 hits, running, with at least 1000 read; its id and
  // ripgrep's pid.
  std::pair<uint64_t, pid_t> start_long_search() {
    // ripgrep flushes its output per file: many files make hits arrive at once.
    for (int i = 0; i < 1500; ++i) many_lines("many/" + std::to_string(i) + ".txt", 2000);
    auto r = request("e");
    r.max_matches = 100'000'000;
    const uint64_t id = *sessions_->start_search(r, runtime_);
    auto session = *sessions_->find(id);
    auto child = session->process();
    EXPECT_TRUE(child);
    const pid_t pid = child ? child->pid() : 0;
    EXPECT_TRUE(session->wait_matches(1000, 20s));
    return {id, pid};
  }

  fs::path root_;
  fs::path data_;
  std::shared_ptr<PluginIndexRuntime> runtime_;
  std::unique_ptr<SearchSessions> sessions_ = std::make_unique<SearchSessions>();
};

// No process is left in ripgrep's group (it leads its own).
bool group_gone(pid_t pid) { return ::kill(-pid, 0) == -1 && errno == ESRCH; }

}  // namespace

TEST_F(SearchFixture, HitsWithLinesAndRanges) {
  write_file(root_ / "ascii.txt", "alpha needle beta\n");
  write_file(root_ / "accented.txt", "caf\xc3\xa9 needle\n");
  write_file(root_ / "cjk.txt", "\xe6\x97\xa5\xe6\x9c\xac needle\n");
  write_file(root_ / "emoji.txt", "\xf0\x9f\x98\x80 needle\n");
  write_file(root_ / "crlf.txt", "first\r\nsecond needle\r\n");
  write_file(root_ / "latin1.txt", "caf\xe9 needle\n");
  write_file(root_ / "bad\xffname.txt", "x\nNEEDLE\n");
  write_file(root_ / "none.txt", "nothing here\n");

  SearchStatus st;
  auto hits = run(request("needle"), &st);
  EXPECT_EQ(st.state, SearchState::Completed);
  EXPECT_EQ(st.total_matches, 7u);
  EXPECT_FALSE(st.error_message);
  std::map<std::string, SearchHit> by_name;
  for (auto& h : hits) by_name[fs::path(h.path_bytes()).filename().string()] = h;
  struct Row {
    std::string file;
    uint64_t line;
    std::string text;
    MatchRange range;
  } rows[] = {
      {"ascii.txt", 1, "alpha needle beta", {6, 12}},
      {"accented.txt", 1, "caf\xc3\xa9 needle", {5, 11}},
      {"cjk.txt", 1, "\xe6\x97\xa5\xe6\x9c\xac needle", {3, 9}},
      {"emoji.txt", 1, "\xf0\x9f\x98\x80 needle", {3, 9}},
      {"crlf.txt", 2, "second needle", {7, 13}},
      {"latin1.txt", 1, "caf\xef\xbf\xbd needle", {5, 11}},
      {"bad\xffname.txt", 2, "NEEDLE", {0, 6}},
  };
  for (const auto& r : rows) {
    ASSERT_TRUE(by_name.count(r.file)) << r.file;
    const auto& h = by_name[r.file];
    EXPECT_EQ(h.path_bytes(), (root_ / r.file).string());
    EXPECT_EQ(h.line_number, r.line) << r.file;
    EXPECT_EQ(h.line_text, r.text) << r.file;
    EXPECT_EQ(h.submatches, std::vector<MatchRange>{r.range}) << r.file;
  }
  EXPECT_EQ(stored_roots(), std::vector<fs::path>{fs::canonical(root_)});
  EXPECT_EQ(runtime_->active_search_count(), 0u);
}

// The folder is resolved once (trimmed, "~" expanded): that one folder is searched
// and made a scan root, and a request rejected for its minimum size still leaves
// its folder a scan root.
TEST_F(SearchFixture, TheFolderSearchedIsTheFolderRegistered) {
  write_file(root_ / "a/hit.txt", "needle\n");
  write_file(root_ / "b/hit.txt", "needle\n");
  tp::testing::ScopedEnv env;
  env.set("HOME", root_.string());
  auto r = request("needle");
  r.path = " ~/a ";
  const auto hits = run(r);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0].path_bytes(), (root_ / "a/hit.txt").string());
  EXPECT_EQ(stored_roots(), std::vector<fs::path>{fs::canonical(root_ / "a")});

  r.path = " ~/b ";
  r.min_file_size = "10Q";
  EXPECT_FALSE(sessions_->start_search(r, runtime_));
  auto roots = stored_roots();
  std::sort(roots.begin(), roots.end());
  EXPECT_EQ(roots, (std::vector<fs::path>{fs::canonical(root_ / "a"), fs::canonical(root_ / "b")}));
}

// A search sees the plugins of the runtime it runs with, never those of the data
// folder the environment names: the type a plugin there handles is left out of
// the walk (its extracted text is searched instead).
TEST_F(SearchFixture, PluginsAreTheRuntimes) {
  write_file(data_ / "plugins/pdf/1.0.0/plugin.toml",
             "schema = \"tp.plugin.v1\"\nid = \"pdf\"\nname = \"pdf plugin\"\nversion = \"1.0.0\"\n"
             "handles = [\".pdf\"]\n[entry]\nkind = \"process\"\ncommand = \"tool\"\n");
  write_file(data_ / "plugins/pdf/1.0.0/bin/tool", "");
  runtime_.reset();
  runtime_ = PluginIndexRuntime::open({data_ / "plugins"}, {data_ / "index"}).value();
  tp::testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", (data_ / "elsewhere").string());
  write_file(root_ / "r.pdf", "needle\n");
  write_file(root_ / "n.txt", "needle\n");
  const auto hits = run(request("needle"));
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(fs::path(hits[0].path_bytes()).filename(), "n.txt");
}

TEST_F(SearchFixture, QueriesThatLookLikeOptionsAreText) {
  write_file(root_ / "opts.txt", "run with --pre=/bin/echo here\nx -foo y\n");
  auto pre = run(request("--pre=/bin/echo"));
  ASSERT_EQ(pre.size(), 1u);
  EXPECT_EQ(pre[0].line_number, 1u);
  EXPECT_EQ(pre[0].submatches, (std::vector<MatchRange>{{9, 24}}));
  auto dash = run(request("-foo"));
  ASSERT_EQ(dash.size(), 1u);
  EXPECT_EQ(dash[0].line_text, "x -foo y");
}

TEST_F(SearchFixture, FatalRipgrepErrorsFail) {
  write_file(root_ / "a.txt", "hello\n");
  auto bad = request("hel(lo");
  bad.regex = true;
  SearchStatus st;
  EXPECT_TRUE(run(bad, &st).empty());
  EXPECT_EQ(st.state, SearchState::Failed);
  EXPECT_EQ(st.error_message, "ripgrep: regex parse error: unclosed group");

  auto bad_size = request("hello");
  bad_size.max_file_size = "10Q";
  run(bad_size, &st);
  EXPECT_EQ(st.state, SearchState::Failed);
  EXPECT_NE(st.error_message.value_or("").find("ripgrep: invalid format for size '10Q'"), std::string::npos);

  // No match at all is still a plain, empty success.
  run(request("absent"), &st);
  EXPECT_EQ(st.state, SearchState::Completed);
  EXPECT_EQ(runtime_->active_search_count(), 0u);
}

TEST_F(SearchFixture, SizeAndTimeBounds) {
  write_file(root_ / "small.txt", "needle\n");
  write_file(root_ / "large.txt", "needle\n" + std::string(3000, 'x') + "\n");
  write_file(root_ / "old.txt", "needle\n");
  struct utimbuf old_time {1000, 1000};
  ASSERT_EQ(::utime((root_ / "old.txt").c_str(), &old_time), 0);

  auto sized = request("needle");
  sized.min_file_size = " 2K ";
  auto hits = run(sized);
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(fs::path(hits[0].path_bytes()).filename(), "large.txt");
  EXPECT_FALSE(hits[0].file_size);

  auto recent = request("needle");
  recent.modified_after = 2000;
  hits = run(recent);
  ASSERT_EQ(hits.size(), 2u);
  for (const auto& h : hits) {
    EXPECT_NE(fs::path(h.path_bytes()).filename(), "old.txt");
    EXPECT_EQ(h.file_size, fs::file_size(h.path_bytes()));
    EXPECT_TRUE(h.modified_secs && *h.modified_secs >= 2000);
  }

  auto bad = request("needle");
  bad.min_file_size = "10Q";
  auto rejected = sessions_->start_search(bad, runtime_);
  ASSERT_FALSE(rejected);
  EXPECT_NE(rejected.error().message().find("minimum file size: invalid format for size '10Q'"), std::string::npos);
  EXPECT_EQ(*sessions_->start_search(request("needle"), runtime_), 4u);  // the failed start used id 3
}

TEST_F(SearchFixture, CapAndPaging) {
  many_lines("e.txt", 1000);
  auto one = request("e");
  one.max_matches = 0;  // counts as 1
  SearchStatus st;
  auto hits = run(one, &st);
  EXPECT_EQ(hits.size(), 1u);
  EXPECT_EQ(st.state, SearchState::Completed);
  EXPECT_EQ(st.total_matches, 1u);

  auto id = *sessions_->start_search(request("e"), runtime_);
  wait_final(id);
  EXPECT_EQ(sessions_->get_results(id, 0, 1000)->size(), 1000u);
  EXPECT_EQ(sessions_->get_results(id, 1, 1000)->size(), 999u);
  EXPECT_EQ(sessions_->get_results(id, 10, UINT64_MAX)->size(), 990u);
  EXPECT_EQ((*sessions_->get_results(id, 10, UINT64_MAX))[0].line_number, 11u);
  EXPECT_TRUE(sessions_->get_results(id, 1000, 5)->empty());
  EXPECT_TRUE(sessions_->get_results(id, 0, 0)->empty());
  EXPECT_EQ(sessions_->get_results(999, 0, 1).error().message(), "search session was not found");
  EXPECT_EQ(match_cap(std::nullopt), 100000u);
  EXPECT_EQ(match_cap(5), 5u);
}

TEST_F(SearchFixture, CancelStopsTheWholeGroupAndKeepsHits) {
  const auto [id, pid] = start_long_search();
  ASSERT_GT(pid, 0);
  ASSERT_TRUE(sessions_->cancel_search(id));
  EXPECT_EQ(sessions_->get_search_status(id)->state, SearchState::Cancelling);
  auto st = wait_final(id);
  EXPECT_EQ(st.state, SearchState::Cancelled);
  EXPECT_EQ(st.error_message, std::nullopt);  // our own kill is no failure
  EXPECT_GT(st.total_matches, 0u);
  EXPECT_LT(st.total_matches, 3'000'000u);  // stopped early
  EXPECT_EQ(sessions_->get_results(id, 0, UINT64_MAX)->size(), st.total_matches);
  EXPECT_TRUE(group_gone(pid)) << "ripgrep left behind";
  EXPECT_EQ(runtime_->active_search_count(), 0u);

  // A cancel after the end leaves the final state alone.
  auto done = *sessions_->start_search(request("nothing-matches-this"), runtime_);
  wait_final(done);
  EXPECT_TRUE(sessions_->cancel_search(done));
  EXPECT_EQ(sessions_->get_search_status(done)->state, SearchState::Completed);
}

// ripgrep killed by someone else (the kernel out of memory, a user) cut the
// search short: it fails with the signal, and the hits read so far stay.
TEST_F(SearchFixture, RipgrepKilledFromOutsideFailsAndKeepsHits) {
  const auto [id, pid] = start_long_search();
  ASSERT_GT(pid, 0);
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  auto st = wait_final(id);
  EXPECT_EQ(st.state, SearchState::Failed);
  EXPECT_EQ(st.error_message.value_or(""), "ripgrep: signal: 9 (SIGKILL)");
  EXPECT_GT(st.total_matches, 0u);
  EXPECT_EQ(sessions_->get_results(id, 0, UINT64_MAX)->size(), st.total_matches);
}

TEST_F(SearchFixture, ClearingOrDestroyingStopsRipgrepAndJoinsTheReader) {
  for (int i = 0; i < 1500; ++i) many_lines("many/" + std::to_string(i) + ".txt", 2000);
  auto r = request("e");
  r.max_matches = 100'000'000;
  auto pid_of = [&](uint64_t id) {
    auto session = *sessions_->find(id);
    EXPECT_TRUE(session->wait_matches(100, 20s));
    auto child = session->process();
    return child ? child->pid() : pid_t(0);
  };

  // Cleared while running: once the call returns and no page read holds the
  // session, ripgrep's group is gone and the count is lowered.
  const uint64_t cleared = *sessions_->start_search(r, runtime_);
  const pid_t cleared_pid = pid_of(cleared);
  ASSERT_GT(cleared_pid, 0);
  ASSERT_TRUE(sessions_->clear_search(cleared));
  EXPECT_TRUE(group_gone(cleared_pid));
  EXPECT_EQ(runtime_->active_search_count(), 0u);

  // The whole store destroyed with two searches running.
  const pid_t a = pid_of(*sessions_->start_search(r, runtime_));
  const pid_t b = pid_of(*sessions_->start_search(r, runtime_));
  ASSERT_GT(a, 0);
  ASSERT_GT(b, 0);
  const auto started = std::chrono::steady_clock::now();
  sessions_.reset();
  RecordProperty("destroy_ms", std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                  std::chrono::steady_clock::now() - started).count()));
  EXPECT_TRUE(group_gone(a));
  EXPECT_TRUE(group_gone(b));
  EXPECT_EQ(runtime_->active_search_count(), 0u);
}

TEST_F(SearchFixture, ClearEvictionAndMissingFolders) {
  write_file(root_ / "a.txt", "needle\n");
  EXPECT_TRUE(sessions_->clear_search(12345));
  auto id = *sessions_->start_search(request("needle"), runtime_);
  wait_final(id);
  EXPECT_TRUE(sessions_->clear_search(id));
  EXPECT_EQ(sessions_->get_search_status(id).error().message(), "search session was not found");

  for (int i = 0; i < 10; ++i) wait_final(*sessions_->start_search(request("needle"), runtime_));
  EXPECT_TRUE(sessions_->start_search(request("needle"), runtime_));
  EXPECT_LE(sessions_->size(), kKeptFinishedSessions + 1);

  SearchRequest missing = request("needle");
  missing.path = (root_ / "does-not-exist").string();
  SearchStatus st;
  EXPECT_TRUE(run(missing, &st).empty());
  EXPECT_EQ(st.state, SearchState::Failed);
  EXPECT_EQ(st.error_message, "No such file or directory");
  EXPECT_EQ(stored_roots().size(), 1u);  // only the existing folder
}

TEST_F(SearchFixture, OneShotSearch) {
  many_lines("e.txt", 50);
  write_file(root_ / "b.txt", "e\n");
  auto r = request("e");
  auto all = search_files(r, *runtime_);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 51u);
  r.max_matches = 10;
  EXPECT_EQ(search_files(r, *runtime_)->size(), 10u);
  auto bad = request("(");
  bad.regex = true;
  auto failed = search_files(bad, *runtime_);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().message().rfind("ripgrep: regex parse error", 0), 0u);
  EXPECT_TRUE(search_files(request("zzz-none"), *runtime_)->empty());
  EXPECT_EQ(runtime_->active_search_count(), 0u);
}

namespace {

// Serves scripted steps in reads of at most what the reader asks for; an entry
// with `fail` set is one failed read.
class ScriptedSource : public ByteSource {
 public:
  struct Step {
    std::string bytes;
    bool fail = false;
  };
  explicit ScriptedSource(std::vector<Step> steps) : steps_(std::move(steps)) {}
  Chunk read(char* buf, size_t cap) override {
    while (next_ < steps_.size() && !steps_[next_].fail && at_ == steps_[next_].bytes.size()) {
      ++next_;
      at_ = 0;
    }
    if (next_ == steps_.size()) return {};
    if (steps_[next_].fail) {
      ++next_;
      return Chunk{0, std::string("Input/output error"), true};
    }
    const size_t n = std::min(cap, steps_[next_].bytes.size() - at_);
    std::memcpy(buf, steps_[next_].bytes.data() + at_, n);
    at_ += n;
    return Chunk{n, std::nullopt, false};
  }

 private:
  std::vector<Step> steps_;
  size_t next_ = 0, at_ = 0;
};

std::string long_match_line(size_t text_bytes, size_t submatches) {
  std::string line = R"({"type":"match","data":{"path":{"text":"/long"},"lines":{"text":")" + std::string(text_bytes, 'e') +
                     R"("},"line_number":3,"absolute_offset":40,"submatches":[)";
  for (size_t i = 0; i < submatches; ++i)
    line += std::string(i ? "," : "") + R"({"match":{"text":"e"},"start":)" + std::to_string(i) + R"(,"end":)" +
            std::to_string(i + 1) + "}";
  return line + "]}}";
}

// One reader run over `source` into `session`, with ripgrep's place taken by /bin/true.
SearchRunSummary read_output(ByteSource& source, SearchSession& session) {
  auto child = platform::Process::spawn({.program = "/bin/true"});
  if (!child) {
    ADD_FAILURE() << child.error().message();
    return {};
  }
  ReaderSettings settings;
  settings.pipeline.context = std::make_shared<SearchPluginContext>();
  settings.search_id = 1;
  return stream_search_results(**child, source, settings, nullptr, session);
}

}  // namespace

TEST(SearchReader, ReadErrorFailsButKeepsHits) {
  const std::string hit = R"({"type":"match","data":{"path":{"text":"/a"},"lines":{"text":"x\n"},"line_number":1,"submatches":[]}})";
  ScriptedSource source({{hit + "\n" + hit.substr(0, 20)}, {"", true}, {hit + "\n"}});
  SearchSession session(1);
  auto summary = read_output(source, session);
  EXPECT_EQ(summary.read_errors, 1u);
  EXPECT_EQ(summary.final_state, SearchState::Failed);
  EXPECT_EQ(summary.error_message, "Search failed while reading results. exit code: 0");
  EXPECT_EQ(session.hit_count(), 2u);  // the partial line is dropped, reading went on
  EXPECT_EQ(summary.raw_stdout_lines, 2u);
}

// A line longer than the reader holds comes in pieces, never whole; lines
// around it are whole, and a read error drops a long line like any other.
TEST(SearchReader, LinesTooLongToHoldComeInPieces) {
  const std::string hit = R"({"type":"match","data":{"path":{"text":"/a"},"lines":{"text":"x\n"},"line_number":1,"submatches":[]}})";
  const std::string long_line = long_match_line(3 * kMaxHeldLine, 2 * kHitMaxRanges);
  ScriptedSource source({{hit + "\n" + long_line + "\n" + hit + "\n"},
                      {long_line.substr(0, 2 * kMaxHeldLine)},
                      {"", true},
                      {long_line.substr(2 * kMaxHeldLine) + "\n" + hit + "\n" + long_line}});
  std::vector<std::string> lines;
  std::string pieces;
  size_t largest = 0;
  for_each_line(
      source,
      [&](std::string_view line) {
        lines.emplace_back(line);
        return true;
      },
      [&](std::string_view piece, bool first, bool last) {
        EXPECT_EQ(first, pieces.empty());
        largest = std::max(largest, piece.size());
        pieces += piece;
        if (last) {
          lines.push_back(pieces.size() == long_line.size() && pieces == long_line ? "long" : "bad long");
          pieces.clear();
        }
        return true;
      },
      [&](const std::string&) {
        pieces.clear();
        lines.push_back("error");
      });
  // The line cut by the error leaves its head; its tail reads as a line of its own.
  EXPECT_EQ(lines, (std::vector<std::string>{hit, "long", hit, "error", "bad long", hit, "long"}));
  EXPECT_LE(largest, kMaxHeldLine);

  ScriptedSource again({{hit + "\n" + long_line + "\n" + hit}});
  SearchSession session(1);
  auto summary = read_output(again, session);
  EXPECT_EQ(summary.raw_stdout_lines, 3u);
  auto hits = session.page(0, 10);
  ASSERT_EQ(hits.size(), 3u);
  EXPECT_EQ(hits[1].path_bytes(), "/long");
  EXPECT_EQ(hits[1].line_number, 3u);
  EXPECT_EQ(hits[1].absolute_offset, 40u);
  EXPECT_EQ(hits[1].line_text, std::string(kHitMaxLineBytes, 'e'));
  EXPECT_TRUE(hits[1].line_text_cut);
  ASSERT_EQ(hits[1].submatches.size(), kHitMaxRanges);
  EXPECT_EQ(hits[1].submatches.back(), (MatchRange{kHitMaxRanges - 1, kHitMaxRanges}));
  EXPECT_EQ(hits[1].dropped_submatches, kHitMaxRanges);
  EXPECT_EQ(hits[2].line_text, "x");
}
