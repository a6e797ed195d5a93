// Scan scheduling without disk: which queue a request joins, merging, a
// priority request overtaking a background one, a priority rescan of the root
// being walked, and the re-queue of every root after a plugin change.
#include "plugins/runtime/job_queues.hpp"
#include "plugins/runtime/scan_schedule.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <vector>

namespace tp {
namespace {

namespace fs = std::filesystem;
using P = QueuePriority;
using Roots = std::deque<fs::path>;

struct Step {
  const char* root;
  P priority;
};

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
  for (const auto& c : cases) {
    RuntimeState state;
    if (c.scanning) state.scanning_roots[c.scanning->first] = c.scanning->second;
    for (const auto& step : c.steps) {
      schedule_root_scan_locked(state, step.root, step.priority);
      EXPECT_EQ(broken_invariant(state), std::nullopt) << c.what;
    }
    EXPECT_EQ(state.priority_root_queue, c.priority) << c.what;
    EXPECT_EQ(state.background_root_queue, c.background) << c.what;
  }
}

TEST(ScanSchedule, AfterAPluginChangeEveryStoredRootWaitsInTheBackground) {
  RuntimeState state;
  schedule_root_scan_locked(state, "/p", P::UserRequested);
  schedule_root_scan_locked(state, "/z", P::Background);
  state.scanning_roots["/m"] = P::Background;
  state.refresh_requests.push_back({"/z", "alpha"});
  state.queued_refresh_keys.insert(refresh_key("/z", "alpha"));
  place_job_locked(state, PluginJob{"/z/a.pdf", "alpha", "plugin-run-1", 1}, P::Immediate, false);
  place_job_locked(state, PluginJob{"/z/b.pdf", "alpha", "plugin-run-2", 1}, P::Background, false);
  place_job_locked(state, PluginJob{"/z/c.pdf", "alpha", "plugin-run-3", 1}, P::Background, false);
  auto running = take_next_job_locked(state);  // a.pdf runs
  ASSERT_TRUE(running);
  state.paused = true;

  requeue_all_roots_locked(state, {"/a", "/m", "/p", "/z"});
  EXPECT_EQ(broken_invariant(state), std::nullopt);
  EXPECT_EQ(state.background_root_queue, (Roots{"/a", "/m", "/p", "/z"}));
  EXPECT_TRUE(state.priority_root_queue.empty());
  EXPECT_TRUE(state.refresh_requests.empty());
  EXPECT_FALSE(state.jobs_waiting());
  EXPECT_TRUE(state.running_job_keys.count(running->key));
  EXPECT_EQ(state.active_jobs, 1u);
  EXPECT_TRUE(state.scanning_roots.count("/m"));
  EXPECT_TRUE(state.paused);
}

}  // namespace
}  // namespace tp
