// Full Unicode lower-casing (not just ASCII), for comparisons that ignore
// letter case: "ÄB" -> "äb", "İ" -> "i̇" (the locale-independent mapping).
#pragma once

#include <string>
#include <string_view>

namespace tp {

// The lower-case form of UTF-8 `text` by the Unicode default (root locale)
// mapping; invalid UTF-8 becomes U+FFFD first.
std::string lowercase_unicode(std::string_view text);

}  // namespace tp
