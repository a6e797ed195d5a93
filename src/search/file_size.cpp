// ripgrep's size notation.
#include "search/file_size.hpp"

namespace tp {

Result<uint64_t> parse_file_size(const std::string& text) {
  auto bad = [&] {
    return err("invalid format for size '{}', which should be a sequence of digits followed by an optional "
               "'K', 'M' or 'G' suffix",
               text);
  };
  size_t digits = 0;
  while (digits < text.size() && text[digits] >= '0' && text[digits] <= '9') ++digits;
  // Only one suffix character may follow the digits. "10K" passes, while "10KB", "", "K" and "-1"
  // all fail here.
  if (digits == 0 || text.size() - digits > 1) return bad();
  uint64_t multiplier = 1;
  if (digits < text.size()) {
    switch (text[digits]) {
      // Only upper-case suffixes count, so "10k" is rejected by the default case below.
      case 'K': multiplier = 1ull << 10; break;
      case 'M': multiplier = 1ull << 20; break;
      case 'G': multiplier = 1ull << 30; break;
      default: return bad();
    }
  }
  uint64_t value = 0;
  for (size_t i = 0; i < digits; ++i) {
    uint64_t d = static_cast<uint64_t>(text[i] - '0');
    // This check runs before the multiply. value*10+d fits exactly when value <=
    // (UINT64_MAX-d)/10, so the digits can never wrap.
    if (value > (UINT64_MAX - d) / 10) return err("number too large to fit in target type");
    value = value * 10 + d;
  }
  // A suffix can still overflow a number that fits. "17179869184G" is 2^34 * 2^30 = 2^64, so it is
  // rejected here.
  if (value > UINT64_MAX / multiplier) return err("number too large to fit in target type");
  return value * multiplier;
}

}  // namespace tp
