// Windows-1250, UTF-16 and byte-order-mark sniffing, after the WHATWG Encoding
// Standard. The Windows-1250 table is written out here rather than taken from
// iconv: glibc's CP1250 rejects the five unassigned bytes, where the WHATWG
// index maps them to the C1 controls of the same value.
#include "actions/legacy_decoding.hpp"

#include "common/text.hpp"

#include <cstdint>

namespace tp {
namespace {

// Characters of the bytes 0x80 to 0xFF (the WHATWG index windows-1250).
constexpr char16_t kWindows1250High[128] = {
    // 0x80
    0x20AC, 0x0081, 0x201A, 0x0083, 0x201E, 0x2026, 0x2020, 0x2021,
    0x0088, 0x2030, 0x0160, 0x2039, 0x015A, 0x0164, 0x017D, 0x0179,
    // 0x90
    0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
    0x0098, 0x2122, 0x0161, 0x203A, 0x015B, 0x0165, 0x017E, 0x017A,
    // 0xA0
    0x00A0, 0x02C7, 0x02D8, 0x0141, 0x00A4, 0x0104, 0x00A6, 0x00A7,
    0x00A8, 0x00A9, 0x015E, 0x00AB, 0x00AC, 0x00AD, 0x00AE, 0x017B,
    // 0xB0
    0x00B0, 0x00B1, 0x02DB, 0x0142, 0x00B4, 0x00B5, 0x00B6, 0x00B7,
    0x00B8, 0x0105, 0x015F, 0x00BB, 0x013D, 0x02DD, 0x013E, 0x017C,
    // 0xC0
    0x0154, 0x00C1, 0x00C2, 0x0102, 0x00C4, 0x0139, 0x0106, 0x00C7,
    0x010C, 0x00C9, 0x0118, 0x00CB, 0x011A, 0x00CD, 0x00CE, 0x010E,
    // 0xD0
    0x0110, 0x0143, 0x0147, 0x00D3, 0x00D4, 0x0150, 0x00D6, 0x00D7,
    0x0158, 0x016E, 0x00DA, 0x0170, 0x00DC, 0x00DD, 0x0162, 0x00DF,
    // 0xE0
    0x0155, 0x00E1, 0x00E2, 0x0103, 0x00E4, 0x013A, 0x0107, 0x00E7,
    0x010D, 0x00E9, 0x0119, 0x00EB, 0x011B, 0x00ED, 0x00EE, 0x010F,
    // 0xF0
    0x0111, 0x0144, 0x0148, 0x00F3, 0x00F4, 0x0151, 0x00F6, 0x00F7,
    0x0159, 0x016F, 0x00FA, 0x0171, 0x00FC, 0x00FD, 0x0163, 0x02D9,
};

constexpr char32_t kReplacement = 0xFFFD;

}  // namespace

std::optional<ByteOrderMark> sniff_byte_order_mark(std::string_view bytes) {
  if (bytes.substr(0, 3) == "\xEF\xBB\xBF") return ByteOrderMark{TextEncoding::Utf8, 3};
  if (bytes.substr(0, 2) == "\xFF\xFE") return ByteOrderMark{TextEncoding::Utf16Le, 2};
  if (bytes.substr(0, 2) == "\xFE\xFF") return ByteOrderMark{TextEncoding::Utf16Be, 2};
  return std::nullopt;
}

std::string decode_windows_1250(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    if (b < 0x80)
      out += c;
    else
      append_utf8(out, kWindows1250High[b - 0x80]);
  }
  return out;
}

std::string decode_utf16(std::string_view bytes, bool big_endian) {
  std::string out;
  out.reserve(bytes.size());
  std::optional<char16_t> lead;  // a high surrogate waiting for its pair
  const size_t units = bytes.size() / 2;
  for (size_t i = 0; i < units; ++i) {
    const auto b0 = static_cast<unsigned char>(bytes[2 * i]);
    const auto b1 = static_cast<unsigned char>(bytes[2 * i + 1]);
    const auto unit = static_cast<char16_t>(big_endian ? (b0 << 8) | b1 : (b1 << 8) | b0);
    if (lead) {
      if (unit >= 0xDC00 && unit <= 0xDFFF) {
        append_utf8(out, 0x10000 + ((char32_t(*lead) - 0xD800) << 10) + (unit - 0xDC00));
        lead.reset();
        continue;
      }
      // The lead stays unpaired; this unit is decoded on its own below.
      append_utf8(out, kReplacement);
      lead.reset();
    }
    if (unit >= 0xD800 && unit <= 0xDBFF)
      lead = unit;
    else if (unit >= 0xDC00 && unit <= 0xDFFF)
      append_utf8(out, kReplacement);
    else
      append_utf8(out, unit);
  }
  // A pending lead and an odd last byte are one error at the end, as in WHATWG.
  if (lead || bytes.size() % 2 != 0) append_utf8(out, kReplacement);
  return out;
}

std::string decode_text(std::string_view bytes, TextEncoding encoding) {
  switch (encoding) {
    case TextEncoding::Utf8:
      return utf8_lossy(bytes);
    case TextEncoding::Utf16Le:
      return decode_utf16(bytes, false);
    case TextEncoding::Utf16Be:
      return decode_utf16(bytes, true);
    case TextEncoding::Windows1250:
      return decode_windows_1250(bytes);
  }
  return utf8_lossy(bytes);
}

std::string decode_bom_or_windows_1250(std::string_view bytes) {
  if (auto bom = sniff_byte_order_mark(bytes)) return decode_text(bytes.substr(bom->length), bom->encoding);
  return decode_windows_1250(bytes);
}

}  // namespace tp
