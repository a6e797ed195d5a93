// The direct JSON text writers against the value writer.
#include "common/json.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

// The direct text writer must write exactly what the value writer writes.
TEST(JsonText, StringsAndNumbersMatchTheValueWriter) {
  const std::string cases[] = {
      "",
      "plain ascii",
      "quote \" backslash \\ slash /",
      std::string("controls \x01\x1f\x7f \b\f\n\r\t end") + std::string(1, '\0'),
      "accents é, CJK 漢字, emoji 😀",
      "invalid \xff byte",
      "truncated \xe2\x82",
      "overlong \xc0\x80 and surrogate \xed\xa0\x80",
      "mixed \"\xff\"\n😀",
  };
  for (const auto& text : cases) {
    std::string out;
    append_json_string(out, text);
    EXPECT_EQ(out, to_json_text(Json(text))) << text;
  }
  for (uint64_t n : {uint64_t{0}, uint64_t{7}, uint64_t{1234567890}, UINT64_MAX}) {
    std::string out;
    append_json_number(out, n);
    EXPECT_EQ(out, to_json_text(Json(n)));
  }
}

}  // namespace
}  // namespace tp
