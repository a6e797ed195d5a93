// UTF-8 decoding by the Unicode "maximal subpart" rule, shared by validation,
// lossy conversion, trimming and UTF-16 lengths so they can never disagree.
#include "common/text.hpp"

#include <cstring>

namespace tp {
namespace {

constexpr char32_t kInvalid = 0xFFFFFFFF;

// Decodes one code point at `s[i]`; advances `i` past it, or past the maximal
// invalid subpart (at least one byte) and returns kInvalid.
char32_t decode_one(std::string_view s, size_t& i) {
  const auto b0 = static_cast<unsigned char>(s[i]);
  if (b0 < 0x80) {
    ++i;
    return b0;
  }
  int need;
  char32_t cp;
  unsigned char lo = 0x80, hi = 0xBF;  // allowed range of the second byte
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
    cp = b0 & 0x1F;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    cp = b0 & 0x0F;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    cp = b0 & 0x07;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;
  } else {
    ++i;
    return kInvalid;
  }
  size_t j = i + 1;
  for (int k = 0; k < need; ++k, ++j) {
    if (j >= s.size()) {
      i = j;
      return kInvalid;
    }
    const auto b = static_cast<unsigned char>(s[j]);
    const unsigned char min = k == 0 ? lo : 0x80;
    const unsigned char max = k == 0 ? hi : 0xBF;
    if (b < min || b > max) {
      i = j;
      return kInvalid;
    }
    cp = (cp << 6) | (b & 0x3F);
  }
  i = j;
  return cp;
}

}  // namespace

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
}

bool is_ascii(std::string_view bytes) {
  // Eight bytes at a time: every line of a search goes through here.
  const char* p = bytes.data();
  size_t n = bytes.size();
  uint64_t high = 0;
  for (; n >= 32; p += 32, n -= 32) {
    uint64_t w[4];
    std::memcpy(w, p, sizeof w);
    if ((w[0] | w[1] | w[2] | w[3]) & 0x8080808080808080ull) return false;
  }
  for (; n >= 8; p += 8, n -= 8) {
    uint64_t w;
    std::memcpy(&w, p, sizeof w);
    high |= w;
  }
  for (; n > 0; ++p, --n) high |= static_cast<unsigned char>(*p);
  return (high & 0x8080808080808080ull) == 0;
}

size_t incomplete_utf8_tail(std::string_view bytes) {
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    const auto b = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((b & 0xC0) == 0x80) continue;  // continuation byte: look further back
    const size_t need = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

bool is_valid_utf8(std::string_view bytes) {
  size_t i = 0;
  while (i < bytes.size())
    if (decode_one(bytes, i) == kInvalid) return false;
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  if (is_ascii(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size() + 8);
  size_t i = 0;
  while (i < bytes.size()) {
    const size_t start = i;
    const char32_t cp = decode_one(bytes, i);
    if (cp == kInvalid)
      out += "\xEF\xBF\xBD";
    else
      out.append(bytes.substr(start, i - start));
  }
  return out;
}

bool is_unicode_white_space(char32_t cp) {
  // The complete White_Space property list of the Unicode Character Database.
  switch (cp) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20: case 0x85: case 0xA0:
    case 0x1680: case 0x2000: case 0x2001: case 0x2002: case 0x2003: case 0x2004: case 0x2005:
    case 0x2006: case 0x2007: case 0x2008: case 0x2009: case 0x200A: case 0x2028: case 0x2029:
    case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return false;
  }
}

std::string_view trim_unicode_start(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    size_t next = i;
    const char32_t cp = decode_one(text, next);
    if (cp == kInvalid || !is_unicode_white_space(cp)) break;
    i = next;
  }
  return text.substr(i);
}

std::string_view trim_unicode_end(std::string_view text) {
  // Walk forward remembering where the trailing white-space run starts.
  size_t i = 0, keep = 0;
  while (i < text.size()) {
    const char32_t cp = decode_one(text, i);
    if (cp == kInvalid || !is_unicode_white_space(cp)) keep = i;
  }
  return text.substr(0, keep);
}

std::string_view trim_unicode(std::string_view text) { return trim_unicode_end(trim_unicode_start(text)); }

size_t utf16_length(std::string_view text) {
  size_t units = 0, i = 0;
  while (i < text.size()) {
    const char32_t cp = decode_one(text, i);
    units += (cp != kInvalid && cp >= 0x10000) ? 2 : 1;
  }
  return units;
}

void utf8_offsets_to_utf16(std::string_view text, std::span<uint64_t> offsets) {
  size_t k = 0, i = 0;
  uint64_t units = 0;
  while (k < offsets.size() && i < text.size()) {
    // Every offset up to this character's first byte lands on it.
    while (k < offsets.size() && offsets[k] <= i) offsets[k++] = units;
    const char32_t cp = decode_one(text, i);
    units += (cp != kInvalid && cp >= 0x10000) ? 2 : 1;
  }
  for (; k < offsets.size(); ++k) offsets[k] = units;
}

}  // namespace tp
