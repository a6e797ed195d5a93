// Unicode lower-casing: beyond ASCII, multi-unit results, invalid input.
#include "common/lowercase.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

TEST(Lowercase, FullUnicodeMapping) {
  struct Case {
    std::string in, out;
  };
  const Case cases[] = {
      {"", ""},
      {"Readme.MD", "readme.md"},
      {"ÄÖÜ Straße", "äöü straße"},
      {"ŠKODA", "škoda"},
      {"ΣΑΣ", "σας"},             // final sigma by context
      {"İ", "i\xCC\x87"},         // one character becomes two
      {"A\xFFz", "a\uFFFDz"},     // invalid byte replaced
  };
  for (const auto& c : cases) EXPECT_EQ(lowercase_unicode(c.in), c.out) << c.in;
}

}  // namespace
}  // namespace tp
