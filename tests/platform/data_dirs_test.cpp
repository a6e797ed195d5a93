// Per-user data folders from the environment, private folder creation and checks.
#include "platform/data_dirs.hpp"

#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace tp {
namespace {

using testing::ScopedEnv;
using Opt = std::optional<std::string>;

std::string first(const std::vector<fs::path>& v) { return v.empty() ? "<none>" : v.front().native(); }

TEST(DataDirs, FollowXdgDataHomeThenHome) {
  struct Row { Opt xdg; Opt home; const char* base; };  // base "" = no data folder
  const Row rows[] = {
      {"/data", "/h", "/data/Trawlpelican"},
      {"/data/", "/h", "/data/Trawlpelican"},  // trailing separator does not double
      {"relative", "/h", "/h/.local/share/Trawlpelican"},
      {"", "/h", "/h/.local/share/Trawlpelican"},
      {std::nullopt, "/h/", "/h/.local/share/Trawlpelican"},
      {"/bad\xFF", "/h", "/h/.local/share/Trawlpelican"},
      {std::nullopt, std::nullopt, ""},
      {std::nullopt, "", ""},
      {std::nullopt, "rel", ""},
  };
  for (const auto& r : rows) {
    ScopedEnv env;
    env.set("XDG_DATA_HOME", r.xdg).set("HOME", r.home);
    const std::string base = r.base;
    const std::string what = r.xdg.value_or("<unset>") + " / " + r.home.value_or("<unset>");
    if (base.empty()) {
      EXPECT_TRUE(plugin_roots().empty()) << what;
      EXPECT_TRUE(index_root_candidates().empty()) << what;
      EXPECT_FALSE(state_db_path().has_value()) << what;
    } else {
      EXPECT_EQ(first(plugin_roots()), base + "/plugins") << what;
      EXPECT_EQ(first(index_root_candidates()), base + "/index") << what;
      EXPECT_EQ(state_db_path().value_or("").native(), base + "/trawlpelican.sqlite") << what;
    }
  }
}

TEST(DataDirs, SeeAChangeBetweenCalls) {
  ScopedEnv env;
  env.set("XDG_DATA_HOME", "/one");
  EXPECT_EQ(first(plugin_roots()), "/one/Trawlpelican/plugins");
  env.set("XDG_DATA_HOME", "/two");
  EXPECT_EQ(first(plugin_roots()), "/two/Trawlpelican/plugins");
}

class PrivateDirs : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tp-private-XXXXXX";
    root_ = ::mkdtemp(tmpl);
  }
  void TearDown() override { fs::remove_all(root_); }
  fs::path root_;
};

mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 07777;
}

TEST_F(PrivateDirs, CreateWithOwnerOnlyAccess) {
  const fs::path dir = root_ / "a" / "b" / "Trawlpelican";
  ASSERT_TRUE(create_private_dirs(dir).ok());
  EXPECT_EQ(mode_of(root_ / "a"), 0700u);
  EXPECT_EQ(mode_of(dir), 0700u);
  EXPECT_TRUE(create_private_dirs(dir).ok());  // existing: fine

  std::ofstream(root_ / "file") << "x";
  auto blocked = create_private_dirs(root_ / "file" / "sub");
  ASSERT_FALSE(blocked.ok());
  EXPECT_NE(blocked.error().message().find("failed creating folder"), std::string::npos);
}

TEST_F(PrivateDirs, VerifyRefusesLinksFilesAndOpenFolders) {
  fs::create_directory(root_ / "open");
  fs::permissions(root_ / "open", fs::perms::all);
  fs::create_directory_symlink(root_, root_ / "link");
  std::ofstream(root_ / "file") << "x";
  fs::create_directory(root_ / "ok");
  fs::permissions(root_ / "ok", fs::perms::owner_all);
  EXPECT_TRUE(verify_private_dir(root_ / "ok").ok());
  EXPECT_FALSE(verify_private_dir(root_ / "open").ok());
  EXPECT_FALSE(verify_private_dir(root_ / "link").ok());
  EXPECT_FALSE(verify_private_dir(root_ / "file").ok());
  EXPECT_FALSE(verify_private_dir(root_ / "missing").ok());
}

TEST_F(PrivateDirs, TempDirPrefersRuntimeDirAndAvoidsSquattedNames) {
  ScopedEnv env;
  fs::create_directory(root_ / "run");
  env.set("XDG_RUNTIME_DIR", (root_ / "run").native()).set("TMPDIR", root_.native());
  auto dir = private_temp_dir();
  ASSERT_TRUE(dir.ok()) << dir.error().full();
  EXPECT_EQ(*dir, root_ / "run" / "trawlpelican");
  EXPECT_EQ(mode_of(*dir), 0700u);

  // No runtime folder: a per-user folder under TMPDIR.
  env.set("XDG_RUNTIME_DIR", std::nullopt);
  dir = private_temp_dir();
  ASSERT_TRUE(dir.ok());
  EXPECT_EQ(*dir, root_ / ("trawlpelican-" + std::to_string(::geteuid())));

  // The name taken by something we must not trust: a fresh folder instead.
  fs::remove(*dir);
  fs::create_directory_symlink("/", *dir);
  auto other = private_temp_dir();
  ASSERT_TRUE(other.ok());
  EXPECT_NE(*other, *dir);
  EXPECT_EQ(other->parent_path(), root_);
  EXPECT_EQ(mode_of(*other), 0700u);

  auto staging = create_private_staging_dir(*private_temp_dir(), "install");
  ASSERT_TRUE(staging.ok());
  EXPECT_EQ(staging->parent_path(), *other);
  EXPECT_EQ(mode_of(*staging), 0700u);
}

}  // namespace
}  // namespace tp
