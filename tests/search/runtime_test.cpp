// What searches use of the indexing runtime: scan roots (kept and recorded in
// the state database), queued paths, and the running-search count.
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/state_db/plugin_state.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <thread>

using namespace tp;
namespace fs = std::filesystem;

TEST(SearchRuntime, ScanRootsQueuedPathsAndCount) {
  const fs::path dir = fs::temp_directory_path() / ("tp-runtime-" + std::to_string(::getpid()));
  fs::create_directories(dir / "data" / "index");
  fs::create_directories(dir / "src" / "sub");
  PluginIndexRuntime rt({}, {dir / "data" / "index"});
  ASSERT_TRUE(rt.state_db());

  ASSERT_TRUE(rt.add_scan_root(dir / "src" / "sub" / "..", QueuePriority::Background));
  ASSERT_TRUE(rt.add_scan_root(dir / "src", QueuePriority::Background));
  EXPECT_EQ(rt.scan_roots(), std::vector<fs::path>{fs::canonical(dir / "src")});
  EXPECT_EQ(*scan_root_paths(*rt.state_db()), std::vector<fs::path>{fs::canonical(dir / "src")});
  EXPECT_FALSE(rt.add_scan_root(dir / "missing", QueuePriority::Background));

  ASSERT_TRUE(rt.queue_path(dir / "src"));
  ASSERT_TRUE(rt.queue_path(dir / "src" / "sub"));
  ASSERT_TRUE(rt.queue_path(dir / "src"));
  EXPECT_EQ(rt.queued_paths(), (std::vector<fs::path>{fs::canonical(dir / "src"), fs::canonical(dir / "src/sub")}));

  // A thread waiting for the count to drop wakes when the search ends.
  rt.search_started();
  std::thread waiter([&] {
    std::unique_lock lk(rt.mutex());
    rt.wakeup.wait(lk, [&] { return rt.active_searches.load() == 0; });
  });
  rt.search_ended();
  waiter.join();
  EXPECT_EQ(rt.active_searches.load(), 0u);
  fs::remove_all(dir);
}
