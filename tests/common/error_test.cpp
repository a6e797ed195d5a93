// The error chain and Result: outermost message shown, causes kept beneath, TP_TRY;
// operating-system error texts.
#include "common/error.hpp"
#include "common/os_error.hpp"

#include <cerrno>

#include <gtest/gtest.h>

namespace tp {
namespace {

Result<int> parse_digit(char c) {
  if (c < '0' || c > '9') return err("not a digit: {}", c);
  return c - '0';
}

Result<int> sum_digits(std::string_view s) {
  int total = 0;
  for (char c : s) total += TP_TRY(parse_digit(c).context("failed reading number"));
  return total;
}

Status check_positive(int n) {
  if (n <= 0) return Error("not positive");
  return {};
}

TEST(ErrorChain, ContextWrapsOutermostFirst) {
  const Error inner("missing field `handles`");
  const Error outer = inner.context("failed to parse plugin.toml as TOML");
  EXPECT_EQ(outer.message(), "failed to parse plugin.toml as TOML");
  EXPECT_EQ(outer.chain(), (std::vector<std::string>{"failed to parse plugin.toml as TOML", "missing field `handles`"}));
  EXPECT_EQ(outer.full(), "failed to parse plugin.toml as TOML: missing field `handles`");
  EXPECT_EQ(inner.message(), "missing field `handles`");  // the original is untouched
}

// A kind is told apart by what it is, not by the text: wrapping keeps it, and an
// error of another kind, or of none, with the same words is not of it.
TEST(ErrorChain, AKindSurvivesContextAndIsNotTheText) {
  static constexpr ErrorKind kOne{"one"};
  static constexpr ErrorKind kOther{"one"};
  const Error marked = Error("keeper /x: gone").with_kind(kOne).context("failed to start keeper /x: gone");
  EXPECT_TRUE(marked.is(kOne));
  EXPECT_TRUE(Result<int>(marked).context("outer").error().is(kOne));
  EXPECT_FALSE(marked.is(kOther));
  EXPECT_FALSE(Error("keeper /x: gone").is(kOne));
}

TEST(ResultAndTry, PassValuesAndPropagateErrors) {
  auto good = sum_digits("123");
  ASSERT_TRUE(good.ok());
  EXPECT_EQ(*good, 6);

  auto bad = sum_digits("1x3");
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().full(), "failed reading number: not a digit: x");

  EXPECT_TRUE(check_positive(1).ok());
  auto st = check_positive(0).context("bad count");
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().chain().size(), 2u);
  EXPECT_EQ(Result<int>(5).context("unused").value(), 5);

  Status first;
  keep_first_failure(first, check_positive(1));
  EXPECT_TRUE(first.ok());
  keep_first_failure(first, check_positive(0).context("the first"));
  keep_first_failure(first, check_positive(-1).context("the second"));
  keep_first_failure(first, check_positive(2));
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().full(), "the first: not positive");
}

}  // namespace
}  // namespace tp

namespace tp {
namespace {

TEST(OsError, NamesTheSystemMessageAndCode) {
  EXPECT_EQ(os_error_text(ENOENT), "No such file or directory (os error 2)");
  EXPECT_EQ(os_error(EACCES).message(), "Permission denied (os error 13)");
}

}  // namespace
}  // namespace tp
