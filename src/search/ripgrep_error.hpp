// What a failed ripgrep said, as the search's failure text. ripgrep writes a
// fatal error (bad pattern, option, size or encoding) to stderr; the reader
// turns it into the search's message when ripgrep exits 2 with no match line.
//
//     ripgrep_error_text("regex parse error:\n    hel(lo\n...\nerror: unclosed group\n")
//       -> "ripgrep: regex parse error: error: unclosed group"
#pragma once

#include <optional>
#include <string>

namespace tp {

// The first line of ripgrep's stderr as a failure text: "ripgrep: <line>". When
// that line only introduces the detail (ends with ':'), the last line is added.
// None when stderr holds only blank lines.
std::optional<std::string> ripgrep_error_text(const std::string& stderr_text);

}  // namespace tp
