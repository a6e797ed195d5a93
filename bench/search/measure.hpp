// What the search benchmarks measure with: elapsed time, medians, and ripgrep
// alone with the arguments a search gives it.
#pragma once

#include "search/records.hpp"
#include "search/plugin_context.hpp"

#include <chrono>
#include <cstdint>
#include <vector>

namespace tp::bench {

using Clock = std::chrono::steady_clock;

// Milliseconds from `t` to now.
double ms_since(Clock::time_point t);

// The median of `v`; 0 when it is empty.
double median(std::vector<double> v);

// ripgrep alone with the search's own arguments for `r`, its JSON to /dev/null;
// with a `cap` above 0, until it has printed that many match lines (counted, not
// parsed), through the same pipe size as the search's own reader. Answers the
// milliseconds it took.
double ripgrep_alone(const SearchRequest& r, const SearchPluginContextPtr& ctx, uint64_t cap);

}  // namespace tp::bench
