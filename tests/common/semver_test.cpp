// Version order: Semantic Versioning 2.0.0 precedence, build metadata as the last
// resort, byte order when either text is not a strict semantic version.
#include "common/semver.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

// The good texts include hyphens inside prerelease identifiers, leading zeros in build metadata,
// and a major equal to the largest 64-bit unsigned value. The bad texts reject leading zeros in
// numbers and in numeric prerelease identifiers, empty identifiers, surrounding blanks, a prefix,
// a fourth number, and a major one past that largest value.
TEST(ParseSemver, IsStrict) {
  const char* good[] = {"0.0.0", "1.2.3", "1.2.3-alpha", "1.2.3-alpha.1", "1.2.3-0.3.7", "1.2.3-x-y-z.--",
                        "1.2.3+build", "1.2.3+001", "1.2.3-rc.1+exp.sha.5114f85", "18446744073709551615.0.0"};
  const char* bad[] = {"", "1", "1.0", "v1.2.3", " 1.2.3", "1.2.3 ", "01.2.3", "1.02.3", "1.2.03",
                       "1.2.3-", "1.2.3+", "1.2.3-01", "1.2.3-a..b", "1.2.3+a..b", "1.2.3-a_b", "1.2.3.4",
                       "18446744073709551616.0.0", "1.2.-3", "a.b.c"};
  // Streaming the text names the failing input in the report.
  for (const char* v : good) EXPECT_TRUE(parse_semver(v).has_value()) << v;
  for (const char* v : bad) EXPECT_FALSE(parse_semver(v).has_value()) << v;
}

// Every pair is checked in both directions, so the list must be a strict ascending order. The
// build rows show numeric metadata ordered by value, with 1.0.0+1 placed before 1.0.0+01 although
// both hold one. The prerelease rows put beta.2 before beta.11.
TEST(CompareVersions, OrdersAscending) {
  // Each text is less than the next.
  const char* ascending[] = {
      "1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta", "1.0.0-beta.2", "1.0.0-beta.11",
      "1.0.0-rc.1", "1.0.0", "1.0.0+0", "1.0.0+00", "1.0.0+1", "1.0.0+01", "1.0.0+10", "1.0.0+a",
      "1.0.0+a.0", "1.0.0+b", "1.0.1", "1.2.0", "1.10.0", "2.0.0", "10.0.0",
  };
  const size_t n = std::size(ascending);
  for (size_t i = 0; i < n; ++i) {
    // Each text must also compare equal to itself.
    EXPECT_TRUE(compare_versions(ascending[i], ascending[i]) == 0) << ascending[i];
    for (size_t j = i + 1; j < n; ++j) {
      EXPECT_TRUE(compare_versions(ascending[i], ascending[j]) < 0) << ascending[i] << " < " << ascending[j];
      EXPECT_TRUE(compare_versions(ascending[j], ascending[i]) > 0) << ascending[j] << " > " << ascending[i];
    }
  }
}

TEST(CompareVersions, FallsBackToBytesWhenEitherDoesNotParse) {
  struct Row { const char* a; const char* b; int sign; };
  const Row rows[] = {
      {"1.0", "1.0.0", -1},      // prefix is less
      {"10.0", "9.0.0", -1},     // bytes, not numbers
      {"v2.0.0", "1.0.0", 1},
      {"abc", "abc", 0},
      {"\xC3\xA9", "z", 1},      // unsigned bytes
      {"", "0.0.0", -1},
  };
  for (const auto& r : rows) {
    const auto c = compare_versions(r.a, r.b);
    // Only the sign of compare_versions is specified, so the result is reduced to -1, 0 or 1
    // before comparing.
    EXPECT_EQ((c < 0) ? -1 : (c > 0) ? 1 : 0, r.sign) << r.a << " vs " << r.b;
  }
}

// When either text does not parse, only identical texts pass. The byte fallback ranks "1.0.0"
// above "1.0", yet the last row is still refused.
TEST(VersionAtLeast, AcceptsEqualOrNewerAndIdenticalNonVersions) {
  struct Row { const char* required; const char* actual; bool ok; };
  const Row rows[] = {
      {"1.2.3", "1.2.3", true},
      {"1.2.3", "1.2.4", true},
      {"1.2.3", "1.2.2", false},
      {"1.2.3", "1.2.3-rc.1", false},
      {"1.2.3-rc.1", "1.2.3", true},
      {"1.2.3", "1.2.3+build", true},  // build metadata breaks the tie upwards
      {"1.2.3+build", "1.2.3", false},
      {"latest", "latest", true},
      {"latest", "1.2.3", false},
      {"1.0", "1.0.0", false},
  };
  for (const auto& r : rows) EXPECT_EQ(version_at_least(r.required, r.actual), r.ok) << r.required << " / " << r.actual;
}

}  // namespace
}  // namespace tp
