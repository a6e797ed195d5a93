// A subset of the WHATWG URL parser, enough to tell whether a manifest's
// `homepage` is an absolute URL.
//
// Covered: input trimming of C0 controls and spaces and removal of tab/LF/CR;
// the scheme; for special schemes (http, https, ws, wss, ftp, file) the
// authority with user info, host and port; hosts as bracketed IPv6, IPv4 when
// the last label is numeric, or domains through UTS 46 ToASCII (ICU) and the
// forbidden code point check; opaque hosts of non-special schemes. Paths,
// queries and fragments are accepted as they stand, as are opaque paths
// (mailto:, urn:). The parsed URL is not built: only success or the error.
#pragma once

#include "common/error.hpp"

#include <string_view>

namespace tp {

// Success when `input` parses as an absolute URL with no base; otherwise the
// parser's failure (for example "relative URL without a base").
Status check_absolute_url(std::string_view input);

}  // namespace tp
