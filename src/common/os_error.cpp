// Text of errno values.
#include "common/os_error.hpp"

#include <fmt/format.h>

#include <cstring>

namespace tp {

std::string os_error_message(int code) {
  char buf[256];
  // GNU strerror_r: answers a pointer that may or may not be `buf`.
  return strerror_r(code, buf, sizeof buf);
}

std::string os_error_text(int code) { return fmt::format("{} (os error {})", os_error_message(code), code); }

Error os_error(int code) { return Error(os_error_text(code)).with_os_code(code); }

std::string os_cause_text(const Error& e) { return e.os_code() ? os_error_text(e.os_code()) : e.chain().back(); }

}  // namespace tp
