// Files beside the running executable: ripgrep lies beside the test programs.
#include "platform/sibling_executable.hpp"

#include <gtest/gtest.h>

#include <filesystem>

namespace tp {
namespace {

TEST(SiblingExecutable, BesideTheRunningExecutable) {
  auto rg = resolve_sibling_executable("rg");
  ASSERT_TRUE(rg);
  EXPECT_EQ(rg->parent_path(), std::filesystem::path(TP_BUILD_BIN_DIR));
  EXPECT_EQ(rg->filename(), "rg");
}

}  // namespace
}  // namespace tp
