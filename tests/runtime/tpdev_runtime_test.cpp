// `tpdev runtime-queues` shows, from outside, the queues a start builds from
// the state database: the unfinished rows of active plugins, nothing else.
#include "runtime_fixture.hpp"

#include "common/json.hpp"
#include "support/run_process.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

using testing::RuntimeFixture;

using TpdevRuntime = RuntimeFixture;

TEST_F(TpdevRuntime, PrintsTheQueuesAStartWouldBuild) {
  install("alpha", "1.0.0", "[\".pdf\"]");
  const auto a = doc("a.pdf");
  const auto b = doc("b.pdf");
  {
    auto runtime = open_runtime();
    ASSERT_TRUE(runtime);
    runtime->enqueue_job(a, "alpha", 1, QueuePriority::Background);
    runtime->enqueue_job(b, "alpha", 3, QueuePriority::Immediate);
    // A row of a plugin that is not installed stays where it is.
    ASSERT_TRUE(upsert_indexed_file_queued(runtime->state_db(),
                                           FileFacts{docs() / "c.doc", "gone", 0, "2020-01-01T00:00:00Z", 0, "1"},
                                           FileStatus::Queued));
  }
  auto r = testing::run_process({testing::bin_path("tpdev"), "runtime-queues", data().string()});
  ASSERT_EQ(r.status, 0) << r.err;
  const Json view = Json::parse(r.out);
  EXPECT_TRUE(view["immediate"].empty());  // a start re-queues everything at Background
  const Json& jobs = view["background"]["plugins"][0]["jobs"];
  ASSERT_EQ(jobs.size(), 2u);
  EXPECT_EQ(jobs[0]["source_path"], a.string());
  EXPECT_EQ(jobs[0]["attempts"], 1);
  EXPECT_EQ(jobs[1]["source_path"], b.string());
  EXPECT_EQ(jobs[1]["attempts"], 2);  // the waiting row stored 3 - 1
  EXPECT_EQ(view["background_job_keys"].size(), 2u);

  auto bad = testing::run_process({testing::bin_path("tpdev"), "runtime-queues"});
  EXPECT_EQ(bad.status, 1);
}

}  // namespace
}  // namespace tp
