// Unicode lower-casing through ICU, with an ASCII fast path: most names and
// paths are ASCII, and this runs once per folder entry while the user types.
#include "common/lowercase.hpp"

#include "common/text.hpp"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace tp {

std::string lowercase_unicode(std::string_view text) {
  if (is_ascii(text)) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
  }
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

}  // namespace tp
