// Home folder, tilde expansion and the debug switch, read from the environment.
#include "common/env.hpp"

#include "common/paths.hpp"
#include "common/text.hpp"

#include <array>
#include <cstdlib>

namespace tp {

std::optional<std::string> env_text(const char* name) {
  const char* v = std::getenv(name);
  // An unset variable and one whose text is not UTF-8 are treated alike.
  if (v == nullptr || !is_valid_utf8(v)) return std::nullopt;
  return std::string(v);
}

Result<std::string> home_dir() {
  // An empty HOME still wins over USERPROFILE.
  if (auto home = env_text("HOME")) return *home;
  if (auto profile = env_text("USERPROFILE")) return *profile;
  return Error("Could not resolve the current user's home directory");
}

Result<std::filesystem::path> expand_tilde_path(std::string_view text) {
  TP_TRY(check_path_text(text));
  if (text.empty()) return std::filesystem::path();
  const bool alone = text == "~";
  const bool slash = text.size() >= 2 && text[0] == '~' && text[1] == '/';
  // Only "~" and "~/..." reach the home lookup, so every other text, and the empty one above,
  // succeeds even without a home folder.
  if (!alone && !slash) return std::filesystem::path(std::string(text));
  std::string home = TP_TRY(home_dir());
  if (alone) return std::filesystem::path(home);
  // operator/ with an absolute rest discards home: "~//etc" gives "/etc".
  return std::filesystem::path(home) / std::string(text.substr(2));
}

bool debug_enabled() {
  static constexpr std::array<std::string_view, 7> kOn = {"1", "on", "ON", "yes", "YES", "true", "TRUE"};
  const auto value = env_text("TRAWLPELICAN_DEBUG");
  if (!value) return false;
  // Exact comparison only: "On" or " 1" leaves debugging off.
  for (auto on : kOn)
    if (*value == on) return true;
  return false;
}

}  // namespace tp
