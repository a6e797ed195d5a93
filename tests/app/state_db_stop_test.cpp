// A data folder whose state database cannot be opened stops start-up with one
// line naming the cause and status 101, in the application and in the harness.
#include "support/run_process.hpp"
#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

namespace tp {
namespace {

namespace fs = std::filesystem;
using testing::bin_path;
using testing::run_process;

class StateDbStop : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tp-dbstop-XXXXXX";
    root_ = ::mkdtemp(tmpl);
    ::chmod(root_.c_str(), 0755);  // the unprivileged run below must reach it
    fs::create_directories(root_ / "run");
    ::chmod((root_ / "run").c_str(), 0777);
    env_.set("XDG_RUNTIME_DIR", (root_ / "run").native()).set("XDG_DATA_HOME", (root_ / "data").native());
  }
  void TearDown() override {
    std::error_code ec;
    fs::permissions(root_ / "data" / "Trawlpelican", fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(root_, ec);
  }

  // Both programs, run as `prefix...` (e.g. as an unprivileged user).
  void expect_stop(const std::vector<std::string>& prefix, const std::string& cause) {
    for (const auto& program : {std::vector<std::string>{bin_path("trawlpelican")},
                                std::vector<std::string>{bin_path("trawlpelican-devhost"), "--stdio"}}) {
      std::vector<std::string> argv = prefix;
      argv.insert(argv.end(), program.begin(), program.end());
      auto r = run_process(argv);
      EXPECT_EQ(r.status, 101) << program[0] << "\n" << r.err;
      EXPECT_NE(r.err.find("trawlpelican: plugin sqlite state database should initialize: " + cause), std::string::npos)
          << program[0] << "\n" << r.err;
    }
  }

  fs::path root_;
  testing::ScopedEnv env_;
};

TEST_F(StateDbStop, AFolderInTheDatabasesPlace) {
  const fs::path db = root_ / "data" / "Trawlpelican" / "trawlpelican.sqlite";
  fs::create_directories(db);
  expect_stop({}, "failed opening plugin sqlite database " + db.string());
}

TEST_F(StateDbStop, AReadOnlyDataFolder) {
  const fs::path folder = root_ / "data" / "Trawlpelican";
  fs::create_directories(folder);
  ::chmod((root_ / "data").c_str(), 0755);
  ::chmod(folder.c_str(), 0555);
  std::vector<std::string> prefix;
  if (::geteuid() == 0) prefix = {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--"};
  expect_stop(prefix, "failed opening plugin sqlite database " + (folder / "trawlpelican.sqlite").string());
}

}  // namespace
}  // namespace tp
