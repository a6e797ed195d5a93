// How a search's trace lines write texts and lists: a text quoted as a POSIX
// shell would need it (the command line), and a list as bracketed JSON texts.
// For trace lines only; never used to build a command.
//
//     trace("rg command: {}\n", tp::shell_quote("a b"));       // 'a b'
//     trace("patterns={}\n", tp::trace_list({"*.rs", "x"}));   // ["*.rs", "x"]
#pragma once

#include <string>
#include <vector>

namespace tp {

// A text as a POSIX shell would need it.
std::string shell_quote(const std::string& text);

// `["a", "b"]`: the list form of trace lines.
std::string trace_list(const std::vector<std::string>& items);

}  // namespace tp
