// FNV-1a (64 bits): a short hash that is the same across runs, builds and
// machines (the instance key of a data folder, the check of a page file).
// Not for anything an attacker chooses to collide.
#pragma once

#include <cstdint>
#include <string_view>

namespace tp {

constexpr uint64_t fnv1a64(std::string_view bytes) {
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (const char c : bytes) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
  return hash;
}

}  // namespace tp
