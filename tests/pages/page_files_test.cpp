// The compiled page-file table: every entry decodes to its recorded size, lookups
// are exact, and corrupt or mis-sized data is refused rather than served.
#include "pages/page_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>

namespace tp::pages {
namespace {

// The lookup must hand back the table's own entry, so `find_page_file(file.path)` is compared by
// address with the element being iterated. That only holds if `page_files()` exposes the stored
// entries rather than copies of them.
TEST(PageFiles, EveryEntryDecodesToItsPlainSize) {
  auto files = page_files();
  ASSERT_FALSE(files.empty());
  // The table is kept in ascending path order.
  EXPECT_TRUE(std::is_sorted(files.begin(), files.end(),
                             [](const PageFile& a, const PageFile& b) { return a.path < b.path; }));
  for (const auto& file : files) {
    SCOPED_TRACE(std::string(file.path));
    EXPECT_EQ(file.path.front(), '/');
    EXPECT_FALSE(file.content_type.empty());
    auto body = decode(file);
    ASSERT_TRUE(body.ok()) << body.error().message();
    EXPECT_EQ(body->size(), file.plain_size);
    EXPECT_EQ(find_page_file(file.path), &file);
  }
}

TEST(PageFiles, ServesTheBootstrapDocumentAndItsModules) {
  auto index = respond("/index.html");
  ASSERT_EQ(index.status, 200);
  EXPECT_EQ(index.content_type, "text/html; charset=utf-8");
  EXPECT_NE(index.body.find("<title>Trawlpelican</title>"), std::string::npos);
  // The root path answers with the same body as `/index.html`.
  EXPECT_EQ(respond("/").body, index.body);

  // Module scripts load only with a JavaScript type; the favicon is the one image.
  bool saw_script = false;
  for (const auto& file : page_files()) {
    if (file.path.ends_with(".js")) {
      saw_script = true;
      EXPECT_EQ(file.content_type, "text/javascript") << file.path;
    }
  }
  EXPECT_TRUE(saw_script);
  EXPECT_EQ(respond("/favicon.png").content_type, "image/png");
}

TEST(PageFiles, UnknownPathsAreNotFoundAndNeverReachTheDisk) {
  // Each path differs from a real entry by one detail: a missing slash, a trailing slash, letter
  // case, a dot segment, a doubled slash or a query. Since lookups are exact, none of them
  // resolves.
  for (std::string_view path : {"/nonexistent", "", "index.html", "/index.html/", "/INDEX.HTML",
                                "/../index.html", "/./index.html", "//index.html", "/index.html?x=1",
                                "/etc/passwd"}) {
    SCOPED_TRACE(std::string(path));
    EXPECT_EQ(find_page_file(path), nullptr);
    auto answer = respond(path);
    EXPECT_EQ(answer.status, 404);
    // A not-found answer carries no body at all.
    EXPECT_TRUE(answer.body.empty());
  }
}

TEST(PageFiles, CorruptOrMisSizedDataIsRefused) {
  const PageFile& real = *find_page_file("/index.html");
  // The stored bytes are copied so that one byte can be altered without touching the table.
  // `flipped.data` points into `garbled`, so `garbled` must outlive the decode of `flipped`.
  std::string bytes(reinterpret_cast<const char*>(real.data), real.size);

  PageFile shorter = real;
  shorter.plain_size -= 1;
  PageFile longer = real;
  longer.plain_size += 1;
  std::string garbled = bytes;
  // XOR with a nonzero value always changes the byte. For example, with 1000 stored bytes, index
  // 500 is altered.
  garbled[garbled.size() / 2] ^= 0x5a;
  PageFile flipped = real;
  flipped.data = reinterpret_cast<const unsigned char*>(garbled.data());
  PageFile truncated = real;
  // Halving the stored size cuts the stream off. For example, 1001 bytes become 500.
  truncated.size /= 2;

  // `shorter` and `longer` keep intact data but claim a plain size one off. Decoding them fails
  // only if `decode` checks its output length against `plain_size`.
  for (const PageFile* file : {&shorter, &longer, &truncated}) {
    auto body = decode(*file);
    EXPECT_FALSE(body.ok());
  }
  // Brotli carries no checksum: a flipped byte inside literal data can decode to the
  // right size, but never to the original text.
  const auto original = decode(real);
  ASSERT_TRUE(original.ok());
  const auto garbled_body = decode(flipped);
  EXPECT_TRUE(!garbled_body.ok() || *garbled_body != *original);
}

TEST(PageFiles, PolicyAllowsOnlyTheOwnOrigin) {
  auto csp = content_security_policy();
  for (std::string_view part : {"default-src 'self'", "script-src 'self'", "object-src 'none'",
                                "base-uri 'none'", "frame-ancestors 'none'"}) {
    EXPECT_NE(csp.find(part), std::string_view::npos) << part;
  }
  EXPECT_EQ(csp.find("unsafe-eval"), std::string_view::npos);
  // Only `'unsafe-inline'` added directly after `'self'` in `script-src` is searched for here.
  EXPECT_EQ(csp.find("script-src 'self' 'unsafe-inline'"), std::string_view::npos);
  // Development and test builds have no service: the page connects to itself only.
  EXPECT_EQ(service_base(), "");
  EXPECT_NE(csp.find("connect-src 'self';"), std::string_view::npos);
}

TEST(PageFiles, PolicyNamesTheServiceOriginOnlyWhenOneIsSet) {
  struct Row {
    std::string_view base;
    std::string_view connect;
  };
  // A usable base is cut down to scheme, host and port, dropping any path. A base with a
  // semicolon, a user part, another scheme or no host leaves `'self'` alone.
  for (const Row& row : {Row{"", "connect-src 'self';"},
                         Row{"https://trawlpelican.app", "connect-src 'self' https://trawlpelican.app;"},
                         Row{"https://svc.example:8443/v1/", "connect-src 'self' https://svc.example:8443;"},
                         Row{"http://127.0.0.1:4567", "connect-src 'self' http://127.0.0.1:4567;"},
                         Row{"https://a.example; script-src *", "connect-src 'self';"},
                         Row{"https://user@a.example", "connect-src 'self';"},
                         Row{"ftp://a.example", "connect-src 'self';"},
                         Row{"https://", "connect-src 'self';"}}) {
    const std::string csp = content_security_policy_for(row.base);
    EXPECT_NE(csp.find(row.connect), std::string::npos) << row.base << " -> " << csp;
    // No base, however crafted, may add a wildcard script source.
    EXPECT_EQ(csp.find("script-src *"), std::string::npos) << row.base;
  }
}

}  // namespace
}  // namespace tp::pages
