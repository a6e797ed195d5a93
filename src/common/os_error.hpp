// Operating-system failures as text: the system's own message plus " (os error N)",
// the form the page shows for a folder that cannot be read or a tool that cannot start.
#pragma once

#include "common/error.hpp"

#include <string>

namespace tp {

// "No such file or directory (os error 2)".
std::string os_error_text(int code);

// "No such file or directory": the system's message alone, where a text is
// worded without the code (process start, pipe reads, thread start).
std::string os_error_message(int code);

// An Error carrying `os_error_text(code)`.
Error os_error(int code);

// The innermost cause of `e` in the standard form: "Permission denied (os error 13)"
// when it kept the number of its operating-system failure, else its own text.
std::string os_cause_text(const Error& e);

}  // namespace tp
