// The one JSON writer of Trawlpelican.
//
// Records sent to the page keep their keys in declaration order, so they are
// built as `tp::Json` (nlohmann's ordered_json). Everything written out goes
// through `to_json_text`, which never throws: text that is not valid UTF-8
// (common in Linux file names) is written with U+FFFD in its place.
#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>
#include <string_view>

namespace tp {

using Json = nlohmann::ordered_json;

// Compact JSON text of `value`; invalid UTF-8 is replaced, never an exception.
inline std::string to_json_text(const Json& value) {
  return value.dump(-1, ' ', false, nlohmann::detail::error_handler_t::replace);
}

// For writers of large records straight to text (a page of hits): `text` as a JSON
// string and `n` as a JSON number, byte for byte what `to_json_text` writes.
// `append_json_string` answers false when `text` was not UTF-8 (and so was written
// with U+FFFD in place of its invalid bytes).
bool append_json_string(std::string& out, std::string_view text);
void append_json_number(std::string& out, uint64_t n);

}  // namespace tp
