// File preview: a window of lines of a file, decoded to text, with the page
// breaks of extracted text marked on the lines they fall in.
//
//     auto preview = read_file_preview("/srv/notes.txt", 10, 30, "utf-8");
//     if (preview) send(to_json(*preview));
//
// The file is streamed from its start and reading stops right after the
// window, or fails once more than `kPreviewMaxLines` lines would be read. Only
// regular files are read, a line keeps at most `kPreviewMaxLineBytes` bytes and
// an answer at most about `kPreviewMaxAnswerBytes` of text, so a device, a pipe,
// a file without line feeds or a window of huge lines cannot hang or exhaust us.
#pragma once

#include "common/error.hpp"
#include "common/json.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

inline constexpr uint64_t kPreviewMaxLines = 250'000;
inline constexpr size_t kPreviewMaxLineBytes = 256 * 1024;
// Bytes of line text in one answer, over all its lines and counted as written in
// JSON (escapes included): once it is reached, the window ends at the line that
// reached it, as if the file went on beyond the window.
inline constexpr size_t kPreviewMaxAnswerBytes = 4 * 1024 * 1024;
inline constexpr std::string_view kPreviewTooDeepMessage =
    "Preview skipped because the match is too deep in a large file.";
inline constexpr std::string_view kPreviewRangeInvalidMessage = "Preview line range is invalid.";

struct PageBreak {
  std::optional<uint64_t> page;
  std::optional<std::string> label;
};

struct PreviewLine {
  uint64_t number = 0;
  std::string text;  // without its terminator
  std::vector<PageBreak> page_breaks;
};

struct FilePreview {
  std::string path;  // as requested
  uint64_t start_line = 0;
  uint64_t end_line = 0;  // last line returned, else start_line
  std::vector<PreviewLine> lines;
  bool truncated = false;  // the window starts after line 1 or lines follow it (or were cut by the text cap)
};

// A `page_break` range of a file's metadata: where in the text's bytes it starts.
struct PageBreakRange {
  uint64_t start = 0;
  std::optional<uint64_t> page;
  std::optional<std::string> label;
};

// The page breaks of a file, looked up by line.
class PageBreakIndex {
 public:
  // `ranges` in the order of the metadata document.
  explicit PageBreakIndex(std::vector<PageBreakRange> ranges);

  // The page breaks starting in the line whose bytes (terminator excluded) are
  // [line_start, line_start + length): sorted by page, a missing page counting
  // as 0, equal pages in metadata order.
  std::vector<PageBreak> in_line(uint64_t line_start, uint64_t length) const;

 private:
  std::vector<PageBreakRange> ranges_;  // metadata order
  std::vector<size_t> by_start_;        // indexes into ranges_, sorted by start
};

// Lines `start_line`..`end_line` (1-based, inclusive) of the file at `path`.
// The caller has checked 1 <= start_line <= end_line. `encoding` "windows-1250"
// selects the WHATWG decoding with that fallback for files without metadata;
// everything else is read as UTF-8. Errors carry the system's text.
Result<FilePreview> read_file_preview(std::string_view path, uint64_t start_line, uint64_t end_line,
                                      std::string_view encoding);

// The argument check made before any file is touched.
Status check_preview_range(uint64_t start_line, uint64_t end_line);

Json to_json(const PageBreak& page_break);
Json to_json(const PreviewLine& line);
Json to_json(const FilePreview& preview);

}  // namespace tp
