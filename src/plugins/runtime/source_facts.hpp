// What a row records of its source file: its size and modification time, from
// one stat of the file (links followed).
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tp {

// The size and the modification time as `format_mtime` writes it.
struct SourceFacts {
  int64_t size = 0;
  std::string mtime;
  bool operator==(const SourceFacts&) const = default;
};

// None when the file cannot be examined, is not a regular file, or its time
// lies outside the years 0 to 9999.
std::optional<SourceFacts> source_facts(const std::filesystem::path& source);
// The same from a status already taken.
std::optional<SourceFacts> source_facts(const struct stat& status);

}  // namespace tp
