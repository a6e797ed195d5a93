// Lookup and decoding of the compiled page-file table (the table itself is generated).
#include "pages/page_files.hpp"

#include "common/hash.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace tp::pages {

const PageFile* find_page_file(std::string_view path) {
  if (path == "/") path = "/index.html";
  auto files = page_files();
  auto it = std::lower_bound(files.begin(), files.end(), path,
                             [](const PageFile& f, std::string_view p) { return f.path < p; });
  if (it == files.end() || it->path != path) return nullptr;
  return &*it;
}

Result<std::string> decode(const PageFile& file) {
  // One byte more than recorded, so a stream longer than its record is caught too.
  std::string out(file.plain_size + 1, '\0');
  size_t written = out.size();
  auto rc = BrotliDecoderDecompress(file.size, file.data, &written, reinterpret_cast<uint8_t*>(out.data()));
  if (rc != BROTLI_DECODER_RESULT_SUCCESS) return err("page file {} does not decode", file.path);
  if (written != file.plain_size) {
    return err("page file {} decodes to {} bytes, not {}", file.path, written, file.plain_size);
  }
  out.resize(written);
  // Brotli streams carry no checksum: a damaged one may decode to other bytes.
  if (fnv1a64(out) != file.plain_fnv1a) return err("page file {} is damaged", file.path);
  return out;
}

#ifndef TP_SERVICE_BASE
#define TP_SERVICE_BASE ""
#endif

std::string_view service_base() { return TP_SERVICE_BASE; }

std::string service_origin(std::string_view base) {
  std::string_view rest;
  if (base.starts_with("https://")) rest = base.substr(8);
  else if (base.starts_with("http://")) rest = base.substr(7);
  else return {};
  const size_t end = rest.find('/');
  const std::string_view authority = rest.substr(0, end);
  if (authority.empty()) return {};
  for (char c : authority) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == ':' || c == '[' || c == ']';
    if (!ok) return {};  // no user info, no policy separators
  }
  return std::string(base.substr(0, base.size() - rest.size())) + std::string(authority);
}

std::string content_security_policy_for(std::string_view connect_origin) {
  std::string connect = "connect-src 'self'";
  if (const std::string origin = service_origin(connect_origin); !origin.empty()) connect += " " + origin;
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "font-src 'self'; " + connect + "; object-src 'none'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

std::string content_security_policy() { return content_security_policy_for(service_base()); }

Response respond(std::string_view path) {
  const PageFile* file = find_page_file(path);
  if (!file) return {404, {}, {}};
  auto body = decode(*file);
  if (!body) return {500, {}, {}};
  return {200, file->content_type, std::move(body).value()};
}

}  // namespace tp::pages
