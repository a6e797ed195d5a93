// The job tiers without disk or database: the order workers take jobs in (tiers,
// round robin and turn lengths, Immediate newest first), promotion without
// demotion, a running pair never taken twice, and cancelling one plugin's jobs.
// Every step also checks the state's invariants.
#include "plugins/runtime/job_queues.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tp {
namespace {

using P = QueuePriority;

// One request: a file name ("a" becomes "/docs/a"), its plugin, the tier and
// whether the plugin has the OCR capability.
struct Request {
  std::string file;
  std::string plugin;
  P priority = P::Background;
  bool ocr = false;
};

// The run id is built from the caller's run number, so each placed request gets "plugin-run-N".
PluginJob job_for(const Request& r, int run) {
  return PluginJob{"/docs/" + r.file, r.plugin, "plugin-run-" + std::to_string(run), 1};
}

// Places the requests in order, then takes until nothing is left; answers the
// taken files as "plugin:file".
std::vector<std::string> take_order(WorkBoard& board, const std::vector<Request>& requests) {
  // Run numbers start at 1 and go up per request, so no two placed jobs share a run id.
  int run = 1;
  for (const auto& r : requests) {
    board.place_job(job_for(r, run++), r.priority, r.ocr);
    EXPECT_EQ(broken_invariant(board), std::nullopt) << "after placing " << r.file;
  }
  std::vector<std::string> taken;
  // Each taken job is released before the next take, so no running pair is left to hold back a
  // later job of the same file and plugin.
  while (auto next = board.take_next_job()) {
    taken.push_back(next->job.plugin_id + ":" + next->job.source_path.filename().string());
    EXPECT_EQ(broken_invariant(board), std::nullopt) << "after taking " << taken.back();
    board.release_job(next->key);
  }
  EXPECT_EQ(broken_invariant(board), std::nullopt);
  EXPECT_FALSE(board.jobs_waiting());
  return taken;
}

// Files are named after the plugin and a number from 1, e.g. plugin "P", count 3 gives P1, P2, P3.
std::vector<Request> numbered(const std::string& plugin, int count, P priority, bool ocr = false) {
  std::vector<Request> out;
  for (int i = 1; i <= count; ++i) out.push_back({plugin + std::to_string(i), plugin, priority, ocr});
  return out;
}

// Builds the "plugin:file" strings take_order answers, e.g. names("P", {2}) gives "P:P2".
std::vector<std::string> names(const std::string& plugin, std::vector<int> numbers) {
  std::vector<std::string> out;
  for (int n : numbers) out.push_back(plugin + ":" + plugin + std::to_string(n));
  return out;
}

std::vector<std::string> concat(std::vector<std::vector<std::string>> parts) {
  std::vector<std::string> out;
  for (auto& part : parts) out.insert(out.end(), part.begin(), part.end());
  return out;
}

struct OrderCase {
  const char* what;
  std::vector<Request> requests;
  std::vector<std::string> expected;
};

// The runtime's tests run the board with its invariant checks on, whatever the
// build type: a transition that broke one would stop the test program.
TEST(JobQueues, TheBoardChecksItsInvariantsInTheTests) { EXPECT_TRUE(WorkBoard::checks_invariants()); }

// P has OCR, so its turns last one job, while Q's last four. The order alternates P1, Q1 to Q4,
// P2, Q5 to Q8, P3, Q9 and Q10. Once Q is empty, P takes P4 to P10 one after another.
TEST(JobQueues, TakeOrderAcrossTiersAndPlugins) {
  auto ocr_and_plain = numbered("P", 10, P::Background, true);
  auto q = numbered("Q", 10, P::Background);
  ocr_and_plain.insert(ocr_and_plain.end(), q.begin(), q.end());

  auto user_two = numbered("A", 6, P::UserRequested);
  auto b = numbered("B", 2, P::UserRequested);
  user_two.insert(user_two.end(), b.begin(), b.end());

  // In the round-robin case A was queued first, so it takes a four-job turn (A1 to A4), then B
  // takes its two, then A finishes.
  const std::vector<OrderCase> cases = {
      {"an OCR plugin takes one per turn, another four",
       ocr_and_plain,
       concat({names("P", {1}), names("Q", {1, 2, 3, 4}), names("P", {2}), names("Q", {5, 6, 7, 8}), names("P", {3}),
               names("Q", {9, 10}), names("P", {4, 5, 6, 7, 8, 9, 10})})},
      {"immediate requests are taken newest first",
       {{"a", "X", P::Immediate}, {"b", "X", P::Immediate}, {"c", "Y", P::Immediate}},
       {"Y:c", "X:b", "X:a"}},
      {"tiers in order: immediate, user, background; empty tiers skipped",
       {{"bg", "X", P::Background}, {"user", "X", P::UserRequested}, {"now", "Y", P::Immediate}},
       {"Y:now", "X:user", "X:bg"}},
      {"round robin within the user tier, oldest first per plugin",
       user_two,
       concat({names("A", {1, 2, 3, 4}), names("B", {1, 2}), names("A", {5, 6})})},
      {"one job each: plugins take turns in the order they were first queued",
       {{"x1", "X"}, {"y1", "Y"}},
       {"X:x1", "Y:y1"}},
  };
  for (const auto& c : cases) {
    WorkBoard board;
    EXPECT_EQ(take_order(board, c.requests), c.expected) << c.what;
  }
}

// A repeat of a queued file and plugin pair at a higher tier moves the job up. One at a lower or
// equal tier is dropped, so each pair stays a single job.
TEST(JobQueues, PromotionWithoutDemotion) {
  struct Case {
    const char* what;
    std::vector<Request> requests;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {"background then immediate: one job, in the immediate tier",
       {{"a", "X", P::Background}, {"b", "X", P::Background}, {"a", "X", P::Immediate}},
       {"X:a", "X:b"}},
      {"background then user: moves up to the user tier",
       {{"a", "X", P::Background}, {"z", "Y", P::UserRequested}, {"a", "X", P::UserRequested}},
       {"Y:z", "X:a"}},
      {"immediate then background: stays immediate, no second job",
       {{"a", "X", P::Immediate}, {"b", "X", P::UserRequested}, {"a", "X", P::Background}},
       {"X:a", "X:b"}},
      {"user then immediate: the first request holds",
       {{"a", "X", P::UserRequested}, {"n", "Y", P::Immediate}, {"a", "X", P::Immediate}},
       {"Y:n", "X:a"}},
      {"background twice: one job",
       {{"a", "X", P::Background}, {"a", "X", P::Background}},
       {"X:a"}},
      {"one file for two plugins: two jobs",
       {{"a", "X", P::Background}, {"a", "Y", P::Background}},
       {"X:a", "Y:a"}},
  };
  for (const auto& c : cases) {
    WorkBoard board;
    EXPECT_EQ(take_order(board, c.requests), c.expected) << c.what;
  }
}

// After promotion the board holds the later job (run 2, last field 3), and X's background queue
// and its place in the rotation are removed, since nothing is left in them.
TEST(JobQueues, PromotionKeepsTheNewJobAndDropsAnEmptiedQueue) {
  WorkBoard board;
  board.place_job(PluginJob{"/docs/a", "X", "plugin-run-1", 1}, P::Background, false);
  board.place_job(PluginJob{"/docs/a", "X", "plugin-run-2", 3}, P::Immediate, false);
  EXPECT_EQ(broken_invariant(board), std::nullopt);
  EXPECT_TRUE(board.background_tier().queues.empty());
  EXPECT_TRUE(board.background_tier().rotation.empty());
  ASSERT_EQ(board.immediate_jobs().size(), 1u);
  EXPECT_EQ(board.immediate_jobs().front(), (PluginJob{"/docs/a", "X", "plugin-run-2", 3}));
}

TEST(JobQueues, ARunningPairIsNeverTakenTwice) {
  WorkBoard board;
  board.place_job(PluginJob{"/docs/a", "X", "plugin-run-1", 1}, P::Background, false);
  auto first = board.take_next_job();
  ASSERT_TRUE(first);
  EXPECT_EQ(board.active_jobs(), 1u);
  // A second job of the running pair is never placed, so never run.
  board.place_job(PluginJob{"/docs/a", "X", "plugin-run-2", 1}, P::Immediate, false);
  board.place_job(PluginJob{"/docs/b", "X", "plugin-run-3", 1}, P::Background, false);
  auto second = board.take_next_job();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->job.source_path, "/docs/b");
  EXPECT_EQ(board.active_jobs(), 2u);
  board.release_job(first->key);
  board.release_job(second->key);
  // A second release of a key that is already released leaves the count at 0, not below.
  board.release_job(second->key);  // never below zero
  EXPECT_EQ(board.active_jobs(), 0u);
  EXPECT_EQ(broken_invariant(board), std::nullopt);
}

// Cancelling matches the plugin part of each key exactly, so plugin "XY" keeps its job while every
// tier loses X's.
TEST(JobQueues, CancelRemovesOnlyThatPluginsJobs) {
  WorkBoard board;
  const std::vector<Request> requests = {
      {"a", "X", P::Immediate}, {"b", "Y", P::Immediate}, {"c", "X", P::UserRequested}, {"d", "Y", P::UserRequested},
      {"e", "X", P::Background}, {"f", "Y", P::Background}, {"g", "XY", P::Background},
  };
  int run = 1;
  for (const auto& r : requests) board.place_job(job_for(r, run++), r.priority, r.ocr);
  board.cancel_plugin_jobs("X");
  EXPECT_EQ(broken_invariant(board), std::nullopt);
  std::vector<std::string> taken;
  while (auto next = board.take_next_job()) {
    taken.push_back(next->job.plugin_id + ":" + next->job.source_path.filename().string());
    board.release_job(next->key);
  }
  // Y's jobs come out tier by tier (immediate b, user d, background f), and XY's g follows f in
  // the background round robin.
  EXPECT_EQ(taken, (std::vector<std::string>{"Y:b", "Y:d", "Y:f", "XY:g"}));
}

TEST(JobQueues, CancelDuringATurnEmptiesTheTurn) {
  WorkBoard board;
  // Every job here gets run number 1; the board keys jobs by file and plugin, so the shared run id
  // does not merge them.
  for (const auto& r : numbered("P", 3, P::Background)) board.place_job(job_for(r, 1), r.priority, r.ocr);
  for (const auto& r : numbered("Q", 2, P::Background)) board.place_job(job_for(r, 1), r.priority, r.ocr);
  auto first = board.take_next_job();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->job.plugin_id, "P");
  // Taking P1 opened a background turn for P, which would otherwise give P up to four takes in a
  // row.
  ASSERT_TRUE(board.background_tier().turn);
  board.cancel_plugin_jobs("P");
  // Cancelling P ends its turn as well, so the next take goes to Q rather than to an empty turn.
  EXPECT_FALSE(board.background_tier().turn);
  auto next = board.take_next_job();
  ASSERT_TRUE(next);
  EXPECT_EQ(next->job.source_path, "/docs/Q1");
  // The running job of P keeps its key until it ends.
  EXPECT_TRUE(board.running_job_keys().count(first->key));
}

TEST(JobQueues, TurnLengths) {
  PluginQueue none;
  // A queue with no limits gets four jobs per turn. The pair {9, 3} gives 3, and {0, 0} is raised
  // to 1, so a turn is never zero jobs long.
  EXPECT_EQ(turn_length(none), 4u);
  PluginQueue ocr{turn_limits_for(true), {}};
  EXPECT_EQ(turn_length(ocr), 1u);
  PluginQueue plain{turn_limits_for(false), {}};
  EXPECT_EQ(turn_length(plain), 4u);
  PluginQueue zero{std::pair<size_t, size_t>{0, 0}, {}};
  EXPECT_EQ(turn_length(zero), 1u);
  PluginQueue wide{std::pair<size_t, size_t>{9, 3}, {}};
  EXPECT_EQ(turn_length(wide), 3u);
}

TEST(JobQueues, Keys) {
  // A job key is the path, a NUL byte and the plugin id: 11 + 1 + 3 = 15 bytes here.
  const std::string key = job_key("/docs/a.pdf", "pdf");
  EXPECT_EQ(key, std::string("/docs/a.pdf\0pdf", 15));
  EXPECT_TRUE(key_has_plugin(key, "pdf"));
  // key_has_plugin compares the whole part after the NUL, so neither a suffix ("df") nor a longer
  // id ("xpdf") matches "pdf".
  EXPECT_FALSE(key_has_plugin(key, "df"));
  EXPECT_FALSE(key_has_plugin(job_key("/docs/a.pdf", "xpdf"), "pdf"));
  EXPECT_EQ(validation_key("pdf", "1.0"), std::string("pdf\0" "1.0", 7));
  // A name that is not UTF-8 becomes its display text.
  EXPECT_EQ(job_key("/docs/\xff.pdf", "pdf"), std::string("/docs/\xEF\xBF\xBD.pdf\0pdf", 17));
}

}  // namespace
}  // namespace tp
