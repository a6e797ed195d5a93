// Standard base64 (RFC 4648, with padding): how ripgrep writes bytes that are not
// UTF-8, and how a hit hands such a file name to the page and back.
//
//     encode_base64("n\xe9.txt")   // "bukudHh0"
//     decode_base64("bukudHh0")     // "n\xe9.txt"; none for malformed text
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tp {

std::string encode_base64(std::string_view bytes);
// The same, appended to `out` (no string of its own).
void append_base64(std::string& out, std::string_view bytes);
// None for malformed input (a length not a multiple of 4, a foreign character,
// data after padding).
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tp
