// Lines on standard error: `trace` only when the debug switch (TRAWLPELICAN_DEBUG)
// is on, `warn` always (a failure worth seeing in a terminal that changes no
// answer). Every line starts with "trawlpelican"; the caller writes the rest.
//
//     tp::trace("trawlpelican search {}: rg exited: {}\n", id, exit_text);
#pragma once

#include "common/env.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <utility>

namespace tp {

template <typename... Args>
void trace(fmt::format_string<Args...> format, Args&&... args) {
  if (debug_enabled()) fmt::print(stderr, format, std::forward<Args>(args)...);
}

template <typename... Args>
void warn(fmt::format_string<Args...> format, Args&&... args) {
  fmt::print(stderr, format, std::forward<Args>(args)...);
}

}  // namespace tp
