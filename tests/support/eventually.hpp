// Waiting for a condition that nothing announces (a row written by another
// process, a process gone): `done` is checked every `step` until it holds or
// `limit` has passed, a guard against a hanging test, not a measurement.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tp::testing {

// Whether `done` held within `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(60),
                       std::chrono::milliseconds step = std::chrono::milliseconds(10)) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(step);
  }
  return true;
}

}  // namespace tp::testing
