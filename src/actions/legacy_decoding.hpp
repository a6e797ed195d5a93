// Decoders for the text encodings a preview can be asked for besides UTF-8:
// Windows-1250 (the WHATWG index, including its C1 holes), UTF-16LE/BE, and the
// WHATWG "decode" algorithm that sniffs a byte-order mark and falls back to
// Windows-1250. All of them are lossy: malformed input becomes U+FFFD and
// never fails.
//
//     decode_bom_or_windows_1250("\xEF\xBB\xBFh\xC3\xA9")  // "hé" (UTF-8, mark removed)
//     decode_bom_or_windows_1250("\x8A")                   // "Š"
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tp {

enum class TextEncoding { Utf8, Utf16Le, Utf16Be, Windows1250 };

// The encoding named by a byte-order mark at the start of `bytes`, with the
// mark's length; none when there is no mark.
struct ByteOrderMark {
  TextEncoding encoding;
  size_t length;
};
std::optional<ByteOrderMark> sniff_byte_order_mark(std::string_view bytes);

// Windows-1250 bytes as UTF-8. Every byte maps to one character.
std::string decode_windows_1250(std::string_view bytes);

// UTF-16 bytes as UTF-8. An unpaired surrogate, and an odd byte at the end,
// each become one U+FFFD.
std::string decode_utf16(std::string_view bytes, bool big_endian);

// `bytes` in `encoding` as UTF-8, lossy.
std::string decode_text(std::string_view bytes, TextEncoding encoding);

// The WHATWG decode algorithm with Windows-1250 as the fallback encoding: a
// byte-order mark picks UTF-8, UTF-16LE or UTF-16BE and is removed.
std::string decode_bom_or_windows_1250(std::string_view bytes);

}  // namespace tp
