// The environment as the application reads it: the home folder, "~" expansion of
// paths typed by the user, and the debug switch. Nothing is cached: every call reads
// the environment afresh, so a change is seen by the next call. Production code
// never writes the environment.
#pragma once

#include "common/error.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tp {

// The value of an environment variable when it is set and valid UTF-8.
std::optional<std::string> env_text(const char* name);

// HOME when set and valid UTF-8 (the empty text included), else USERPROFILE likewise,
// else "Could not resolve the current user's home directory".
Result<std::string> home_dir();

// "" -> ""; "~" -> home; "~/rest" -> home joined with rest (an empty rest leaves a
// trailing separator, an absolute rest replaces the home folder); anything else as
// typed ("~\x", "~bob/x", "a/~/b"). Fails with the message of `home_dir`, or
// that of `check_path_text` for a text holding a NUL byte.
Result<std::filesystem::path> expand_tilde_path(std::string_view text);

// True only when TRAWLPELICAN_DEBUG is exactly "1", "on", "ON", "yes", "YES", "true"
// or "TRUE".
bool debug_enabled();

}  // namespace tp
