// Semantic Versioning 2.0.0 parsing and precedence, written by hand: Debian ships no
// C++ library for it.
#include "common/semver.hpp"

#include <algorithm>

namespace tp {
namespace {

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool identifier_chars(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

std::optional<uint64_t> number(std::string_view s) {
  if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return std::nullopt;
  uint64_t v = 0;
  for (char c : s) {
    const uint64_t d = static_cast<uint64_t>(c - '0');
    if (v > (UINT64_MAX - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

std::optional<std::vector<std::string>> identifiers(std::string_view s, bool numeric_no_leading_zero) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    const size_t dot = s.find('.', start);
    const std::string_view id = s.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (!identifier_chars(id)) return std::nullopt;
    if (numeric_no_leading_zero && all_digits(id) && id.size() > 1 && id[0] == '0') return std::nullopt;
    out.emplace_back(id);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  return out;
}

// Two all-digit texts without leading zeros, by value, whatever their length.
std::strong_ordering compare_digit_runs(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return a.size() <=> b.size();
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_bytes(std::string_view a, std::string_view b) {
  // std::string_view compares as unsigned char, so bytes above 0x7F sort last.
  return a.compare(b) <=> 0;
}

std::strong_ordering compare_pre_identifier(const std::string& a, const std::string& b) {
  const bool da = all_digits(a), db = all_digits(b);
  if (da && db) return compare_digit_runs(a, b);
  if (da != db) return da ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_bytes(a, b);
}

std::strong_ordering compare_build_identifier(const std::string& a, const std::string& b) {
  const bool da = all_digits(a), db = all_digits(b);
  if (da && db) {
    const auto strip = [](std::string_view s) {
      const size_t nz = s.find_first_not_of('0');
      return nz == std::string_view::npos ? std::string_view{} : s.substr(nz);
    };
    if (auto c = compare_digit_runs(strip(a), strip(b)); c != 0) return c;
    return a.size() <=> b.size();  // equal value: fewer leading zeros first
  }
  if (da != db) return da ? std::strong_ordering::less : std::strong_ordering::greater;
  return compare_bytes(a, b);
}

template <typename Cmp>
std::strong_ordering compare_lists(const std::vector<std::string>& a, const std::vector<std::string>& b, Cmp cmp) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (auto c = cmp(a[i], b[i]); c != 0) return c;
  return a.size() <=> b.size();
}

}  // namespace

std::optional<SemVer> parse_semver(std::string_view text) {
  std::string_view core = text, pre, build;
  bool has_pre = false, has_build = false;
  if (const size_t plus = core.find('+'); plus != std::string_view::npos) {
    build = core.substr(plus + 1);
    core = core.substr(0, plus);
    has_build = true;
  }
  if (const size_t dash = core.find('-'); dash != std::string_view::npos) {
    pre = core.substr(dash + 1);
    core = core.substr(0, dash);
    has_pre = true;
  }
  SemVer v;
  const size_t d1 = core.find('.');
  if (d1 == std::string_view::npos) return std::nullopt;
  const size_t d2 = core.find('.', d1 + 1);
  if (d2 == std::string_view::npos) return std::nullopt;
  auto major = number(core.substr(0, d1));
  auto minor = number(core.substr(d1 + 1, d2 - d1 - 1));
  auto patch = number(core.substr(d2 + 1));
  if (!major || !minor || !patch) return std::nullopt;
  v.major = *major;
  v.minor = *minor;
  v.patch = *patch;
  if (has_pre) {
    auto ids = identifiers(pre, true);
    if (!ids) return std::nullopt;
    v.pre = std::move(*ids);
  }
  if (has_build) {
    auto ids = identifiers(build, false);
    if (!ids) return std::nullopt;
    v.build = std::move(*ids);
  }
  return v;
}

std::strong_ordering compare_semver(const SemVer& a, const SemVer& b) {
  if (auto c = a.major <=> b.major; c != 0) return c;
  if (auto c = a.minor <=> b.minor; c != 0) return c;
  if (auto c = a.patch <=> b.patch; c != 0) return c;
  if (a.pre.empty() != b.pre.empty())
    return a.pre.empty() ? std::strong_ordering::greater : std::strong_ordering::less;
  if (auto c = compare_lists(a.pre, b.pre, compare_pre_identifier); c != 0) return c;
  return compare_lists(a.build, b.build, compare_build_identifier);
}

std::strong_ordering compare_versions(std::string_view a, std::string_view b) {
  auto va = parse_semver(a);
  auto vb = parse_semver(b);
  if (va && vb) return compare_semver(*va, *vb);
  return compare_bytes(a, b);
}

bool version_at_least(std::string_view required, std::string_view actual) {
  auto vr = parse_semver(required);
  auto va = parse_semver(actual);
  if (vr && va) return compare_semver(*va, *vr) >= 0;
  return required == actual;
}

}  // namespace tp
