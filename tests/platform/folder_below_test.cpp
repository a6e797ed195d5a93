// Opening a folder below a root one name at a time: a symbolic link anywhere on
// the way stops it (and is reported as one), whether the folders are made or only
// opened, and nothing is made beyond the link.
#include "platform/folder_below.hpp"
#include "support/temp_dir.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>

namespace tp::platform {
namespace {

namespace fs = std::filesystem;

// Whether `fd` is the folder at `path`.
bool is_folder(int fd, const fs::path& path) {
  struct stat a {}, b {};
  return ::fstat(fd, &a) == 0 && ::stat(path.c_str(), &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

TEST(FolderBelow, OpensPlainFoldersAndStopsAtALinkOrAFile) {
  testing::TempDir tmp;
  const fs::path root = tmp.path() / "index";
  const fs::path outside = tmp.path() / "user";
  fs::create_directories(root / "a/b/c");
  fs::create_directories(outside / "c");
  fs::create_directory_symlink(outside, root / "a/linked");
  fs::create_directory_symlink(outside, root / "a/b/last");
  std::ofstream(root / "a/file") << "x";

  struct Row {
    const char* below;
    bool create;
    int error;           // 0: opened
    bool link;
    const char* stopped;  // below the root
  };
  const Row rows[] = {
      {"a/b/c", false, 0, false, ""},
      {"", false, 0, false, ""},
      {"./a/./b/", false, 0, false, ""},
      {"a/linked/c", false, ELOOP, true, "a/linked"},
      {"a/linked/new", true, ELOOP, true, "a/linked"},
      {"a/b/last", true, ELOOP, true, "a/b/last"},
      {"a/file/x", true, ENOTDIR, false, "a/file"},
      {"a/missing/x", false, ENOENT, false, "a/missing"},
      {"a/../a/b", false, EINVAL, false, "a/.."},
      {"n/m", true, 0, false, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.below);
    const FolderBelow folder = open_folder_below(root, row.below, {.create = row.create});
    EXPECT_EQ(folder.error, row.error);
    EXPECT_EQ(folder.link, row.link);
    if (row.error == 0) {
      EXPECT_TRUE(is_folder(folder.fd.get(), root / row.below));
    } else {
      EXPECT_FALSE(folder.fd);
      EXPECT_EQ(folder.stopped_at, root / row.stopped);
    }
  }
  EXPECT_FALSE(fs::exists(outside / "new")) << "nothing is made through a link";
  EXPECT_EQ(open_folder_below(root, "/etc").error, EINVAL);
}

}  // namespace
}  // namespace tp::platform
