// The poison-aware lock and condition variable of the runtime.
#include "plugins/runtime/runtime_lock.hpp"

#include "common/fatal.hpp"

#include <exception>

namespace tp {

void RuntimeLock::check_not_poisoned(const char* message) const {
  if (poisoned_.load()) fatal_stop(message);
}

StateGuard RuntimeLock::lock() {
  check_not_poisoned("plugin runtime lock poisoned");
  // Tested before blocking on the mutex: a holder taking its own std::mutex again would hang, not
  // stop.
  if (owner_.load() == std::this_thread::get_id()) fatal_stop("plugin runtime lock taken again by its holder");
  return StateGuard(*this);
}

void RuntimeLock::wake_all() {
  { auto guard = lock(); }
  wakeup_.notify_all();
}

StateGuard::StateGuard(RuntimeLock& lock)
    : lock_(lock), held_(lock.mutex_), exceptions_at_entry_(std::uncaught_exceptions()) {
  lock_.check_not_poisoned("plugin runtime lock poisoned");
  lock_.owner_.store(std::this_thread::get_id());
}

StateGuard::~StateGuard() {
  // More uncaught exceptions than at construction means this destructor runs during unwinding.
  if (std::uncaught_exceptions() > exceptions_at_entry_) lock_.poisoned_.store(true);
  lock_.owner_.store(std::thread::id{});
}

void StateGuard::wait_once(std::optional<std::chrono::steady_clock::time_point> until) {
  // The wait releases the mutex, so the owner is cleared for its duration.
  lock_.owner_.store(std::thread::id{});
  if (until) {
    lock_.wakeup_.wait_until(held_, *until);
  } else {
    lock_.wakeup_.wait(held_);
  }
  lock_.owner_.store(std::this_thread::get_id());
  lock_.check_not_poisoned("plugin runtime condvar poisoned");
}

}  // namespace tp
