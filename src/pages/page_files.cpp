// Lookup and decoding of the compiled page-file table (the table itself is generated).
#include "pages/page_files.hpp"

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
  return out;
}

std::string_view content_security_policy() {
  return "default-src 'self'; script-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
         "font-src 'self'; connect-src 'self'; object-src 'none'; base-uri 'none'; form-action 'none'; "
         "frame-ancestors 'none'";
}

Response respond(std::string_view path) {
  const PageFile* file = find_page_file(path);
  if (!file) return {404, {}, {}};
  auto body = decode(*file);
  if (!body) return {500, {}, {}};
  return {200, file->content_type, std::move(body).value()};
}

}  // namespace tp::pages
