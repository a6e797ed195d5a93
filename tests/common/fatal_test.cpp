// A fatal stop is one line on standard error and exit status 101.
#include "common/fatal.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

TEST(FatalStop, WritesOneLineAndExits101) {
  EXPECT_EXIT(fatal_stop("plugin runtime lock poisoned"), testing::ExitedWithCode(101),
              "^trawlpelican: plugin runtime lock poisoned\n$");
  EXPECT_EXIT(fatal_stop("first\nsecond\r\nthird"), testing::ExitedWithCode(101),
              "^trawlpelican: first second  third\n$");
}

}  // namespace
}  // namespace tp
