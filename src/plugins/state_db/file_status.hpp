// The status of an `indexed_files` or `plugin_runs` row, and the one mapping
// between it and the text the database stores.
#pragma once

#include <optional>
#include <string_view>

namespace tp {

enum class FileStatus { Queued, Processing, Ready, Failed, Missing, Skipped, Ignored, Stale };

// "queued", "processing", "ready", "failed", "missing", "skipped", "ignored", "stale".
std::string_view file_status_text(FileStatus status);
// The status a stored text names; none for any other text.
std::optional<FileStatus> parse_file_status(std::string_view text);

}  // namespace tp
