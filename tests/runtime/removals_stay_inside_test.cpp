// Removals by the plugin commands stay inside the folders they were meant for:
// resetting a plugin's cache, disabling it and forgetting a file remove outputs in
// the index, uninstalling removes a version's folder, and none of them removes a
// file of a user's folder when a folder on the way is swapped for a link to it
// while they run.
//
// A thread of the test swaps the folder and the link back and forth as fast as it
// can while the command runs, round after round; whatever moment a removal meets,
// the user's files behind the link must survive every round.
#include "plugins/cache/cache_paths.hpp"
#include "plugins/runtime/forget_file.hpp"
#include "plugins/runtime/plugin_control.hpp"
#include "runtime/runtime_fixture.hpp"
#include "support/eventually.hpp"

#include <fcntl.h>
#include <stdio.h>

#include <atomic>
#include <functional>
#include <thread>

namespace tp {
namespace {

namespace fs = std::filesystem;
using testing::files_below;
using testing::meta_document;
using testing::write_file;

// Exchanges the names `a` and `b` (one a real folder, the other a link) on a
// thread of its own, over and over, until it goes; it stops and joins its thread.
class NameSwapper {
 public:
  NameSwapper(fs::path a, fs::path b) : a_(std::move(a)), b_(std::move(b)) {
    thread_ = std::thread([this] {
      while (!stop_.load()) {
        if (::renameat2(AT_FDCWD, a_.c_str(), AT_FDCWD, b_.c_str(), RENAME_EXCHANGE) == 0) swaps_.fetch_add(1);
      }
    });
    // The command must start with the names already moving.
    EXPECT_TRUE(testing::eventually([&] { return swaps_.load() > 0; }, std::chrono::seconds(60),
                                    std::chrono::milliseconds(1)));
  }
  ~NameSwapper() {
    stop_.store(true);
    thread_.join();
  }
  NameSwapper(const NameSwapper&) = delete;
  NameSwapper& operator=(const NameSwapper&) = delete;

 private:
  const fs::path a_, b_;
  std::atomic<bool> stop_{false};
  std::atomic<uint64_t> swaps_{0};
  std::thread thread_;
};

// Rounds per command. A removal that goes by name met the link within the first
// 17 rounds in every trial (most often in the first), so this is a margin, while
// each round of a removal that goes by descriptor costs tens of milliseconds.
constexpr int kRounds = 50;

class RemovalsStayInside : public testing::RuntimeFixture {
 protected:
  struct Row {
    const char* command;
    // The folder whose name is given to a link to `user()` while the command runs.
    std::function<fs::path()> swapped;
    // Puts back what the command removes, with the real folder in its place.
    std::function<void()> restore;
    std::function<void()> run;
  };

  fs::path user() const { return tmp_ / "user"; }
  fs::path source() const { return docs() / "a.pdf"; }
  fs::path mirror() const { return *cache::cache_mirror_path(index(), docs()); }

  // The outputs of the source and its failure state, where the cache keeps them.
  void restore_outputs() {
    write_file(mirror() / "a.pdf.tp.txt", "text");
    write_file(mirror() / "a.pdf.tp.meta", meta_document("pdf", source().string(), "a.pdf.tp.txt"));
    write_file(mirror() / "a.pdf.tp.state", "{}");
    write_file(mirror() / "a.pdf.tp.txt.tmp", "text");
    write_file(mirror() / "a.pdf.tp.meta.tmp", "{}");
  }
  void restore_row() {
    ASSERT_TRUE(upsert_indexed_file_ready(runtime_->state_db(),
                                          {source(), "pdf", 3, "2024-01-01T00:00:00Z", 1, "1.0"}));
  }

  std::shared_ptr<PluginIndexRuntime> runtime_;
};

TEST_F(RemovalsStayInside, AFolderSwappedForALinkDuringARemoval) {
  const std::vector<Row> rows = {
      {"reset", [&] { return mirror(); },
       [&] {
         restore_outputs();
         restore_row();
       },
       [&] { (void)reset_plugin_cache(*runtime_, "pdf"); }},
      {"disable", [&] { return mirror(); },
       [&] {
         restore_outputs();
         restore_row();
       },
       [&] { (void)set_plugin_enabled(*runtime_, "pdf", false); }},
      {"forget", [&] { return mirror(); }, [&] { restore_outputs(); },
       [&] { (void)forget_indexed_file(*runtime_, FileKey{source(), "pdf"}); }},
      {"uninstall", [&] { return plugins() / "pdf"; }, [&] { install("pdf", "1.0", "[\".pdf\"]"); },
       [&] { (void)uninstall_plugin_version(*runtime_, "pdf", "1.0"); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    runtime_.reset();
    fs::remove_all(tmp_.path());
    fs::create_directories(tmp_.path());
    write_file(source(), "pdf");
    install("pdf", "1.0", "[\".pdf\"]");
    runtime_ = open_runtime();
    ASSERT_TRUE(runtime_);
    // The user's folder holds files of every name the command removes.
    for (const char* name : {"a.pdf.tp.txt", "a.pdf.tp.meta", "a.pdf.tp.state", "a.pdf.tp.txt.tmp",
                             "a.pdf.tp.meta.tmp", "1.0/plugin.toml", "1.0/bin/tool"})
      write_file(user() / name, "user data");
    const auto kept = files_below(user());
    const fs::path swapped = row.swapped();
    const fs::path spare = tmp_ / "spare";
    fs::create_directory_symlink(user(), spare);

    for (int round = 0; round < kRounds; ++round) {
      row.restore();
      {
        NameSwapper swapping(swapped, spare);
        row.run();
      }
      // The real folder back in its place for the next round.
      if (fs::is_symlink(swapped)) {
        ASSERT_EQ(::renameat2(AT_FDCWD, swapped.c_str(), AT_FDCWD, spare.c_str(), RENAME_EXCHANGE), 0);
      }
      const auto now = files_below(user());
      EXPECT_EQ(now, kept) << "round " << round << ": a file behind the link was removed";
      if (now != kept) break;
    }
  }
}

}  // namespace
}  // namespace tp
