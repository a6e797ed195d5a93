// Home folder, tilde expansion and the debug switch, read from the environment.
#include "common/env.hpp"

#include "support/scoped_env.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

using testing::ScopedEnv;
using Opt = std::optional<std::string>;

// Each row sets HOME and USERPROFILE, with nullopt meaning unset; out nullopt means an error is
// expected. HOME wins whenever it is set, even when empty. USERPROFILE is used when HOME is unset
// or not UTF-8. Only a leading "~" that stands alone or is followed by "/" expands. For "~//etc"
// the rest is joined as an absolute path, which replaces the home and gives "/etc". Input that
// needs no expansion succeeds with no home at all.
TEST(ExpandTildePath, FollowsHomeThenUserProfile) {
  const std::string kErr = "Could not resolve the current user's home directory";
  struct Row { Opt home; Opt profile; const char* in; Opt out; };  // out none = error
  const Row rows[] = {
      {std::nullopt, std::nullopt, "~", std::nullopt},
      {std::nullopt, std::nullopt, "~/a", std::nullopt},
      {std::nullopt, std::nullopt, "plain", "plain"},  // no lookup needed
      {"", "/u", "~", ""},                            // empty HOME is used as is
      {std::nullopt, "/u", "~", "/u"},
      {"/h", std::nullopt, "~/", "/h/"},
      {"/h", std::nullopt, "~/a", "/h/a"},
      {"/h", std::nullopt, "~//etc", "/etc"},
      {"/h", std::nullopt, "~\\a", "~\\a"},
      {"/h", std::nullopt, "~bob/a", "~bob/a"},
      {"/h", std::nullopt, "a/~/b", "a/~/b"},
      {"/h", std::nullopt, "", ""},
      {"/bad\xFF", "/u", "~/x", "/u/x"},                // HOME not UTF-8
  };
  for (const auto& r : rows) {
    // Declared inside the loop, so each row's settings live in their own scope.
    ScopedEnv env;
    env.set("HOME", r.home).set("USERPROFILE", r.profile);
    auto got = expand_tilde_path(r.in);
    if (r.out) {
      ASSERT_TRUE(got.ok()) << r.in;
      EXPECT_EQ(got->native(), *r.out) << r.in;
    } else {
      ASSERT_FALSE(got.ok()) << r.in;
      EXPECT_EQ(got.error().message(), kErr);
    }
  }
}

// A relative HOME is returned unchanged, with no check on its form.
TEST(HomeDir, AnswersTheRawValue) {
  ScopedEnv env;
  env.set("HOME", "relative/home").set("USERPROFILE", std::nullopt);
  EXPECT_EQ(home_dir().value(), "relative/home");
}

// Only the exact spellings in the first line of rows turn debugging on; mixed case, surrounding
// spaces and empty do not. The variable changes between calls in one process, so debug_enabled
// must read it on every call.
TEST(DebugEnabled, IsCaseExactAndReadEachTime) {
  struct Row { Opt value; bool on; };
  const Row rows[] = {
      {"1", true}, {"on", true}, {"ON", true}, {"yes", true}, {"YES", true}, {"true", true}, {"TRUE", true},
      {std::nullopt, false}, {"", false}, {"0", false}, {"True", false}, {"On", false}, {"Yes", false},
      {"yes ", false}, {" 1", false},
  };
  for (const auto& r : rows) {
    ScopedEnv env;
    env.set("TRAWLPELICAN_DEBUG", r.value);
    EXPECT_EQ(debug_enabled(), r.on) << r.value.value_or("<unset>");
  }
}

}  // namespace
}  // namespace tp
