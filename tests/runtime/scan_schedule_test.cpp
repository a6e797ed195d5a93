// Scan scheduling without disk: which queue a request joins, merging, a
// priority request overtaking a background one, a priority rescan of the root
// being walked, and the re-queue of every root after a plugin change.
#include "plugins/runtime/runtime_state.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace tp {
namespace {

namespace fs = std::filesystem;
using P = QueuePriority;
using Roots = std::deque<fs::path>;

// One scheduling request, applied to the board in table order: the root and the priority it is
// asked at.
struct Step {
  const char* root;
  P priority;
};

// A table row. `scanning` optionally names a root already taken by the scanner before the steps
// run, with the priority it was requested at. `priority` and `background` hold the expected queue
// contents after every step, front first.
struct Case {
  const char* what;
  std::optional<std::pair<const char*, P>> scanning;  // the root being walked, and at what
  std::vector<Step> steps;
  Roots priority;
  Roots background;
};

TEST(ScanSchedule, Rules) {
  const std::vector<Case> cases = {
      {"background twice: one entry, first place kept", std::nullopt,
       {{"/a", P::Background}, {"/b", P::Background}, {"/a", P::Background}}, {}, {"/a", "/b"}},
      {"background while waiting at priority: nothing", std::nullopt,
       {{"/a", P::UserRequested}, {"/a", P::Background}}, {"/a"}, {}},
      {"user while waiting in background: moves to the front of the priority queue", std::nullopt,
       {{"/a", P::Background}, {"/b", P::Background}, {"/c", P::Background}, {"/b", P::UserRequested}},
       {"/b"}, {"/a", "/c"}},
      {"two priority roots: newest first; a waiting one keeps its place", std::nullopt,
       {{"/a", P::UserRequested}, {"/b", P::Immediate}, {"/a", P::Immediate}}, {"/b", "/a"}, {}},
      {"immediate while walked at background: a priority rescan, once", std::pair{"/a", P::Background},
       {{"/a", P::Immediate}, {"/a", P::UserRequested}, {"/a", P::Background}}, {"/a"}, {}},
      {"anything while walked at priority: covered", std::pair{"/a", P::UserRequested},
       {{"/a", P::Immediate}, {"/a", P::Background}}, {}, {}},
  };
  // Each case builds a fresh WorkBoard, so no queue or scanning state leaks from one case into the
  // next.
  for (const auto& c : cases) {
    WorkBoard board;
    if (c.scanning) {  // requested at that priority, then taken by the scanner
      board.schedule_root_scan(c.scanning->first, c.scanning->second);
      // ASSERT rather than EXPECT: if the root cannot be taken, the case's "being walked" premise
      // is false and the remaining expectations would mislead.
      ASSERT_TRUE(board.take_scan(false)) << c.what;
    }
    for (const auto& step : c.steps) {
      board.schedule_root_scan(step.root, step.priority);
      // The invariant is checked after every single step, not just at the end, so a transient
      // broken state is reported with the case's name.
      EXPECT_EQ(broken_invariant(board), std::nullopt) << c.what;
    }
    EXPECT_EQ(board.priority_root_queue(), c.priority) << c.what;
    EXPECT_EQ(board.background_root_queue(), c.background) << c.what;
  }
}

TEST(ScanSchedule, AfterAPluginChangeEveryStoredRootWaitsInTheBackground) {
  RuntimeState state;
  WorkBoard& board = state.board;
  board.schedule_root_scan("/m", P::Background);
  // /m is now walked; after the re-queue it must still be listed in scanning_roots while also
  // waiting in the background queue.
  ASSERT_TRUE(board.take_scan(false));  // /m is walked
  board.schedule_root_scan("/p", P::UserRequested);
  board.schedule_root_scan("/z", P::Background);
  ASSERT_TRUE(board.request_refresh({"/z", "alpha"}));
  // Three jobs for /z are placed, one at Immediate; take_next_job then takes one, which becomes
  // the running job whose key is checked below.
  board.place_job(PluginJob{"/z/a.pdf", "alpha", "plugin-run-1", 1}, P::Immediate, false);
  board.place_job(PluginJob{"/z/b.pdf", "alpha", "plugin-run-2", 1}, P::Background, false);
  board.place_job(PluginJob{"/z/c.pdf", "alpha", "plugin-run-3", 1}, P::Background, false);
  auto running = board.take_next_job();  // a.pdf runs
  ASSERT_TRUE(running);
  // Set before the re-queue so the test can show that re-queuing leaves the pause flag as it was.
  state.paused = true;

  // /a was never scheduled and /p waited at priority, yet all four end up in the background queue
  // in argument order.
  board.requeue_all_roots({"/a", "/m", "/p", "/z"});
  EXPECT_EQ(broken_invariant(board), std::nullopt);
  EXPECT_EQ(board.background_root_queue(), (Roots{"/a", "/m", "/p", "/z"}));
  EXPECT_TRUE(board.priority_root_queue().empty());
  EXPECT_TRUE(board.refresh_requests().empty());
  // Waiting jobs and refresh requests are dropped, but the job already taken stays running and
  // counted in active_jobs.
  EXPECT_FALSE(board.jobs_waiting());
  EXPECT_TRUE(board.running_job_keys().count(running->key));
  EXPECT_EQ(board.active_jobs(), 1u);
  EXPECT_TRUE(board.scanning_roots().count("/m"));
  EXPECT_TRUE(state.paused);
}

}  // namespace
}  // namespace tp
