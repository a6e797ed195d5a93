// Text helpers shared by every subsystem: UTF-8 validation and lossy decoding,
// Unicode white-space trimming, and UTF-16 lengths for match ranges.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace tp {

// True when `bytes` is well-formed UTF-8 (no surrogates, no overlongs, <= U+10FFFF).
bool is_valid_utf8(std::string_view bytes);

// `bytes` as UTF-8 text, each maximal invalid subsequence replaced by one U+FFFD
// (the WHATWG and Unicode "maximal subpart" rule).
std::string utf8_lossy(std::string_view bytes);

// True for a code point with the Unicode White_Space property.
bool is_unicode_white_space(char32_t cp);

// `text` without leading and trailing Unicode White_Space (not just ASCII).
// `text` must be valid UTF-8; invalid bytes are never trimmed.
std::string_view trim_unicode(std::string_view text);
std::string_view trim_unicode_start(std::string_view text);
std::string_view trim_unicode_end(std::string_view text);

// Number of UTF-16 code units of `text`; an invalid subsequence counts as its U+FFFD.
size_t utf16_length(std::string_view text);

// Converts byte offsets into `text` to UTF-16 code-unit offsets, in place.
// `offsets` must be ascending. An offset at a character's first byte becomes the
// units before it; one inside a character (or inside an invalid subsequence, which
// counts as its one U+FFFD) rounds up to the next character; one at or past the
// end becomes `utf16_length(text)`. One pass over the text.
void utf8_offsets_to_utf16(std::string_view text, std::span<uint64_t> offsets);

// Appends the UTF-8 form of the scalar value `cp`.
void append_utf8(std::string& out, char32_t cp);

// Bytes at the end of `bytes` that start a UTF-8 sequence a cut left incomplete;
// dropped so a cut text does not end in U+FFFD.
size_t incomplete_utf8_tail(std::string_view bytes);

// True when every byte is below 0x80.
bool is_ascii(std::string_view bytes);

}  // namespace tp
