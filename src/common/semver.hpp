// The one order of plugin version texts: Semantic Versioning 2.0.0 precedence when
// both texts are strict semantic versions, byte order otherwise.
//
//     compare_versions("1.0.0-rc.1", "1.0.0") < 0    // pre-release ranks lower
//     compare_versions("1.0", "1.0.0")        < 0    // "1.0" does not parse: bytes
//     version_at_least("1.2.3", "1.2.4")      == true
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

struct SemVer {
  uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string> pre;    // pre-release identifiers
  std::vector<std::string> build;  // build-metadata identifiers
};

// Strict parse: MAJOR.MINOR.PATCH[-pre][+build]; no "v", no blanks, no leading zeros
// in numbers or numeric pre-release identifiers, no empty identifiers.
std::optional<SemVer> parse_semver(std::string_view text);

// Precedence of a and b, then build metadata as a last resort: none below any;
// identifier by identifier, all-digit below other, all-digit by value and then fewer
// leading zeros first, others in ASCII order, a shorter list first.
std::strong_ordering compare_semver(const SemVer& a, const SemVer& b);

// Semantic order when both parse, else byte order (a prefix is less).
std::strong_ordering compare_versions(std::string_view a, std::string_view b);

// Whether `actual` is the `required` version or newer; when either does not parse,
// whether the two texts are equal byte for byte.
bool version_at_least(std::string_view required, std::string_view actual);

}  // namespace tp
