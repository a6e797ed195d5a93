// A child's time limit: a snapshot of its tree at each look, each stretch
// counted by the time count.
#include "platform/time_limit.hpp"

#include "platform/tree_snapshot.hpp"

#include <algorithm>

namespace tp::platform {

TimeLimit::TimeLimit(std::chrono::milliseconds limit)
    : limit_(limit), ceiling_(limit * kTimeLimitCeiling), start_(Clock::now()), last_look_(start_ - kTimeLimitLook) {}

void TimeLimit::start(pid_t root) {
  root_ = root;
  start_ = Clock::now();
  last_look_ = start_ - kTimeLimitLook;
  counted_ = 0;
  count_ = TimeCount();
}

bool TimeLimit::reached() {
  const auto now = Clock::now();
  if (now - start_ >= ceiling_) return true;
  if (now - last_look_ >= kTimeLimitLook) {
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(now - std::max(last_look_, start_));
    counted_ += count_.stretch(take_tree_snapshot(root_, count_.processes()), static_cast<uint64_t>(since.count()));
    last_look_ = now;
  }
  return counted_ >= static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::nanoseconds>(limit_).count());
}

std::chrono::milliseconds TimeLimit::next_look() const {
  // The count changes only at a look, so nothing is learnt before the next one,
  // or before the ceiling, whichever comes first.
  using std::chrono::milliseconds;
  const auto now = Clock::now();
  const auto look_due = std::chrono::duration_cast<milliseconds>(last_look_ + kTimeLimitLook - now);
  const auto ceiling_due = std::chrono::duration_cast<milliseconds>(start_ + ceiling_ - now);
  return std::clamp(std::min(look_due, ceiling_due), milliseconds(1), kTimeLimitLook);
}

}  // namespace tp::platform
