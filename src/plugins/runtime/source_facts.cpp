// A source file's facts from one stat.
#include "plugins/runtime/source_facts.hpp"

#include "common/time.hpp"

namespace tp {

std::optional<SourceFacts> source_facts(const std::filesystem::path& source) {
  struct stat st;
  if (::stat(source.c_str(), &st) != 0) return std::nullopt;
  return source_facts(st);
}

std::optional<SourceFacts> source_facts(const struct stat& st) {
  if (!S_ISREG(st.st_mode)) return std::nullopt;
  // The time straight from the stat, as the cache check reads it: no second
  // look at the file, and no time the file clock cannot hold (past 2262).
  const Instant mtime{static_cast<int64_t>(st.st_mtim.tv_sec), static_cast<uint32_t>(st.st_mtim.tv_nsec)};
  auto text = format_rfc3339(mtime);
  if (!text) return std::nullopt;
  return SourceFacts{static_cast<int64_t>(st.st_size), std::move(*text)};
}

}  // namespace tp
