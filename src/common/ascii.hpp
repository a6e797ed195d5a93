// ASCII-only case folding, for names and codes whose rules fold A-Z and nothing else
// (extension keys, failure texts, digests). Full Unicode folding is in lowercase.hpp.
#pragma once

#include <string>
#include <string_view>

namespace tp {

constexpr char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `text` with A-Z turned to a-z; every other byte unchanged.
inline std::string ascii_lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

// Same length and equal when A-Z and a-z are taken as the same letter.
constexpr bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
  }
  return true;
}

}  // namespace tp
