// The product name and version that the command line, the page and the window show.
#pragma once

#include <string_view>

namespace tp {

inline constexpr std::string_view kAppName = "Trawlpelican";
inline constexpr std::string_view kAppVersion = "0.4.1";

}  // namespace tp
