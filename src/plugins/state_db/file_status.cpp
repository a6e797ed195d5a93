// The row status words.
#include "plugins/state_db/file_status.hpp"

#include <array>
#include <utility>

namespace tp {
namespace {

// The one mapping both functions below walk in order, eight rows for the eight enumerators; a
// status added to the enum without a row here gets an empty text and can never be parsed back.
constexpr std::array<std::pair<FileStatus, std::string_view>, 8> kWords = {{
    {FileStatus::Queued, "queued"},
    {FileStatus::Processing, "processing"},
    {FileStatus::Ready, "ready"},
    {FileStatus::Failed, "failed"},
    {FileStatus::Missing, "missing"},
    {FileStatus::Skipped, "skipped"},
    {FileStatus::Ignored, "ignored"},
    {FileStatus::Stale, "stale"},
}};

}  // namespace

std::string_view file_status_text(FileStatus status) {
  for (const auto& [value, text] : kWords)
    if (value == status) return text;
  return {};
}

// Matching is exact and byte for byte, so "Ready" or "ready " names no status and yields none.
std::optional<FileStatus> parse_file_status(std::string_view text) {
  for (const auto& [value, text_of] : kWords)
    if (text_of == text) return value;
  return std::nullopt;
}

}  // namespace tp
