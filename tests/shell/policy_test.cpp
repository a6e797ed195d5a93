// What the page may reach: its own origin only, web/mail/phone links, and
// well-formed dialog options.
#include "shell/policy.hpp"

#include <gtest/gtest.h>

namespace tp::shell {
namespace {

TEST(Policy, OnlyTheAppOriginIsTheApp) {
  struct Case {
    std::string_view uri;
    bool app;
    std::optional<std::string> path;
  };
  const Case cases[] = {
      {"trawlpelican://app/index.html", true, "/index.html"},
      {"trawlpelican://app/", true, "/"},
      {"trawlpelican://app", true, "/"},
      {"trawlpelican://app/assets/x.js?v=1#top", true, "/assets/x.js"},
      {"trawlpelican://app.evil/index.html", false, std::nullopt},
      {"trawlpelican://apple/index.html", false, std::nullopt},
      {"trawlpelican://app@evil/index.html", false, std::nullopt},
      {"trawlpelican://app:80/index.html", false, std::nullopt},
      {"trawlpelican://other/index.html", false, std::nullopt},
      {"http://app/index.html", false, std::nullopt},
      {"https://trawlpelican.app/", false, std::nullopt},
      {"file:///trawlpelican://app/", false, std::nullopt},
      {"about:blank", false, std::nullopt},
      {"", false, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.uri));
    EXPECT_EQ(is_app_uri(c.uri), c.app);
    EXPECT_EQ(app_path(c.uri), c.path);
  }
}

TEST(Policy, OnlyWebMailAndPhoneLinksOpen) {
  for (std::string_view url : {"https://example.org/releases", "http://example.org", "HTTPS://EXAMPLE.ORG",
                               "mailto:someone@example.org", "tel:+4912345", "Tel:123"}) {
    EXPECT_TRUE(is_openable_url(url)) << url;
  }
  for (std::string_view url : {"file:///etc/passwd", "javascript:alert(1)", "data:text/html,x", "ftp://example.org",
                               "trawlpelican://app/index.html", " https://example.org", "https:/example.org",
                               "httpx://example.org", "/home/user/x.desktop", "smb://host/share", ""}) {
    EXPECT_FALSE(is_openable_url(url)) << url;
  }
  // parse_open_url reads a JSON object's "url" member; a refused URL fails with an error whose
  // message quotes that URL, and a non-string or absent "url" also fails.
  EXPECT_EQ(parse_open_url(R"({"url":"https://example.org"})").value(), "https://example.org");
  auto refused = parse_open_url(R"({"url":"file:///etc/passwd"})");
  ASSERT_FALSE(refused.ok());
  EXPECT_NE(refused.error().message().find("file:///etc/passwd"), std::string::npos);
  EXPECT_FALSE(parse_open_url(R"({"url":7})").ok());
  EXPECT_FALSE(parse_open_url("{}").ok());
}

TEST(Policy, DialogOptions) {
  // An absent "options" member is not an error: it yields the defaults, which are not a directory
  // and no filters.
  auto none = parse_dialog_options("{}");
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(none->directory);
  EXPECT_TRUE(none->filters.empty());

  auto full = parse_dialog_options(
      R"({"options":{"directory":false,"multiple":true,"title":"Choose application or executable",
          "defaultPath":"/home","filters":[{"name":"Trawlpelican Plugin","extensions":["tpplugin"]}]}})");
  ASSERT_TRUE(full.ok()) << full.error().message();
  EXPECT_TRUE(full->multiple);
  EXPECT_EQ(full->title, "Choose application or executable");
  EXPECT_EQ(full->default_path, "/home");
  ASSERT_EQ(full->filters.size(), 1u);
  EXPECT_EQ(full->filters[0].name, "Trawlpelican Plugin");
  EXPECT_EQ(full->filters[0].extensions, std::vector<std::string>{"tpplugin"});

  // Each bad input breaks the expected shape in one place: a string for a bool, an object for the
  // filter array, a filter without "extensions", a number among extensions, an array for
  // "options", and an array at the top level.
  for (std::string_view bad : {R"({"options":{"directory":"yes"}})", R"({"options":{"filters":{}}})",
                               R"({"options":{"filters":[{"name":"x"}]}})",
                               R"({"options":{"filters":[{"name":"x","extensions":[1]}]}})", R"({"options":[]})",
                               "[]"}) {
    EXPECT_FALSE(parse_dialog_options(bad).ok()) << bad;
  }
}

TEST(Policy, EventsTravelAsOneStringLiteral) {
  // A payload that tries to close the literal or the call stays data.
  const std::string script = event_script("cli-launch", Json{{"query", "\"); alert(1); (\"\u2028</script>"}});
  EXPECT_TRUE(script.starts_with("window.__tpBridge && window.__tpBridge.dispatch(\""));
  EXPECT_TRUE(script.ends_with("\");"));
  // The literal runs from just after the first '(' up to, but not including, the trailing ");", so
  // it keeps both of its quote marks. For a script of length n with '(' at index p, it has n - p -
  // 3 characters and ends at index n - 3.
  const std::string literal = script.substr(script.find('(') + 1, script.size() - script.find('(') - 3);
  // Two parses are needed because the event object is first serialised to JSON text and that text
  // is then written out as a JSON string literal. Quotes, the U+2028 separator and "</script>" all
  // come back unchanged, so they never ended the literal.
  Json event = Json::parse(Json::parse(literal).get<std::string>());
  EXPECT_EQ(event["event"], "cli-launch");
  EXPECT_EQ(event["payload"]["query"], "\"); alert(1); (\"\u2028</script>");
}

}  // namespace
}  // namespace tp::shell
