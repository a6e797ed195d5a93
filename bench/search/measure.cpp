// Timing helpers and the ripgrep baseline shared by the search benchmarks.
#include "measure.hpp"

#include "platform/process.hpp"
#include "platform/sibling_executable.hpp"
#include "search/resolved_search.hpp"
#include "search/ripgrep_args.hpp"

#include <unistd.h>

#include <algorithm>
#include <string>

namespace tp::bench {

double ms_since(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// Takes the vector by value so sorting leaves the caller's samples in order; an even count
// averages the two middle values, e.g. {7,1,5,3} sorts to {1,3,5,7} and gives (3+5)/2 = 4.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

double ripgrep_alone(const SearchRequest& r, const SearchPluginContextPtr& ctx, uint64_t cap) {
  const RipgrepCommand cmd = build_ripgrep_args(resolve_search(r, ctx).value());
  platform::ProcessOptions o{.program = *resolve_sibling_executable("rg"), .args = cmd.args, .cwd = cmd.cwd};
  // With a cap of 0 nothing is read here, and the time runs until ripgrep exits.
  o.stdout_mode = cap ? platform::Output::Pipe : platform::Output::DevNull;
  // The same pipe and read sizes as the search's own reader, so ripgrep is never
  // held back by a smaller pipe here.
  o.stdout_pipe_size = 1 << 20;
  const auto start = Clock::now();
  auto child = *platform::Process::spawn(o);
  if (cap) {
    // A line counts as a match when it begins with this exact prefix.
    static const std::string marker = R"({"type":"match")";
    uint64_t seen = 0;
    std::vector<char> buf(256 * 1024);
    std::string carry;
    while (seen < cap) {
      const ssize_t n = ::read(child->stdout_fd(), buf.data(), buf.size());
      if (n <= 0) break;
      // `carry` holds the unfinished tail of the previous read, so a line split across two reads
      // is counted once its newline arrives.
      carry.append(buf.data(), static_cast<size_t>(n));
      size_t from = 0, nl;
      while (seen < cap && (nl = carry.find('\n', from)) != std::string::npos) {
        if (carry.compare(from, marker.size(), marker) == 0) ++seen;
        from = nl + 1;
      }
      carry.erase(0, from);
    }
    // The clock stops before the kill and wait, so tearing ripgrep down is not timed.
    const double ms = ms_since(start);
    (void)child->kill_group();
    child->wait();
    return ms;
  }
  child->wait();
  return ms_since(start);
}

}  // namespace tp::bench
