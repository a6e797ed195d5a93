// The page files compiled into the program, and how any server answers a request for one.
//
// The build compresses every file of the built page with Brotli into a table
// sorted by path (tools/pages/make_page_table.mjs). Both the window's custom
// scheme and the development harness serve from this table, with the same
// content types and the same Content-Security-Policy, so tests see the bytes
// that ship. Nothing is ever read from disk: a path missing from the table is
// answered 404, a file that does not decode to its recorded size 500.
//
//     auto answer = tp::pages::respond("/index.html");
//     // answer.status 200, answer.content_type "text/html; charset=utf-8"
#pragma once

#include "common/error.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tp::pages {

struct PageFile {
  std::string_view path;          // under the page's origin, starting with "/"
  std::string_view content_type;  // sent as Content-Type
  const unsigned char* data;      // Brotli-compressed bytes
  std::size_t size;               // compressed size
  std::size_t plain_size;         // size once decoded
  std::uint64_t plain_fnv1a;      // FNV-1a (64 bits) of the decoded bytes
};

// Every page file, sorted by path (byte order).
std::span<const PageFile> page_files();

// The entry for an exact request path; "/" stands for "/index.html". Null when absent.
const PageFile* find_page_file(std::string_view path);

// The decoded bytes of an entry; fails when the data is corrupt or not of the recorded size.
Result<std::string> decode(const PageFile& file);

// The release and consent service the page was built for ("" when none).
std::string_view service_base();

// The origin ("https://host[:port]") of a service base; "" when it is empty or not
// a plain http(s) address, so nothing else can reach the policy text.
std::string service_origin(std::string_view base);

// The policy every page file is served with: the page may load from its own
// origin only, and connect to it and to the service's origin when one is set.
std::string content_security_policy();
// The same with `connect_origin` (an origin, checked as above) allowed instead.
std::string content_security_policy_for(std::string_view connect_origin);

struct Response {
  int status = 200;               // 200, 404 or 500
  std::string_view content_type;  // empty unless 200
  std::string body;               // empty unless 200
};

// The answer to a request for `path` (no query or fragment).
Response respond(std::string_view path);

}  // namespace tp::pages
