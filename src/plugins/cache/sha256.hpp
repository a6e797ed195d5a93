// SHA-256 digests of files in the cache's digest form, "sha256:" and 64 hex digits.
//
// Plugins record digests of the source and of the extracted text in their
// metadata documents; the cache check recomputes them only when a cheaper size
// and time comparison has failed. Files are streamed in 8192-byte chunks.
#pragma once

#include "common/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tp::cache {

// "sha256:" followed by the 64 lower-case hex digits of the file's SHA-256.
// Errors: "failed to open file for hashing: {}", "failed reading file for hashing: {}".
Result<std::string> file_sha256_digest(const std::filesystem::path& path);

// "sha256:" followed by the lower-case hex SHA-256 of `bytes`.
std::string sha256_digest(std::string_view bytes);

// True when the file's digest equals `recorded` (same length, ASCII letters
// compared without case). A file that cannot be read never matches.
bool file_hash_matches(const std::filesystem::path& path, std::string_view recorded);

}  // namespace tp::cache
