// What a failed ripgrep said, as the search's failure text. ripgrep writes a
// fatal error (bad pattern, option, size or encoding) to stderr; the reader
// turns it into the search's message when ripgrep exits 2 with no match line.
//
//     ripgrep_error_text("regex parse error:\n    hel(lo\n       ^\nerror: unclosed group\n")
//       -> "ripgrep: regex parse error: unclosed group"
//     ripgrep_error_text("regex parse error:\n    (?=a)\n    ^^^\nerror: look-around, including look-ahead "
//                        "and look-behind, is not supported\n\nConsider enabling PCRE2 ...\nand look-around.\n")
//       -> "ripgrep: regex parse error: look-around, including look-ahead and look-behind, is not supported"
#pragma once

#include <optional>
#include <string>

namespace tp {

// The first line of ripgrep's stderr as a failure text: "ripgrep: <line>". When
// that line only introduces the detail (ends with ':'), the reason is added: the
// first later line that starts with "error:" (the pattern and its marks stand
// indented or numbered between, and a hint may follow) without that word, which
// the first line has said already, else the last line. None when stderr holds
// only blank lines.
std::optional<std::string> ripgrep_error_text(const std::string& stderr_text);

}  // namespace tp
