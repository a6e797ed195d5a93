// The runtime's one lock and its one condition variable, with the stops a
// broken lock calls for.
//
// C++ mutexes are not poisoned by a failure, so this one is: a `StateGuard`
// left by an exception (its holder failed half-way through a change) marks the
// lock poisoned, and every later attempt to take it stops the program with
// "plugin runtime lock poisoned"; a wait that wakes to a poisoned lock stops
// with "plugin runtime condvar poisoned". The lock is not re-entrant: a thread
// that asks for it while holding it stops at once ("plugin runtime lock taken
// again by its holder") instead of hanging.
//
// Waking: every change of a queue, a key set or a flag is followed by
// `notify_all`; notify-one is never used. A thread that changes something the
// waiters read outside the lock (the running-search count) takes and releases
// the lock before notifying (`RuntimeLock::wake_all`), so a waiter that checked
// just before the change and is about to sleep cannot miss it.
//
//     auto guard = lock.lock();
//     guard.wait([&] { return guard.state().board.jobs_waiting(); });
//     ... change guard.state() ...
//     guard.notify_all();
#pragma once

#include "plugins/runtime/runtime_state.hpp"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace tp {

class StateGuard;

class RuntimeLock {
 public:
  RuntimeLock() = default;
  RuntimeLock(const RuntimeLock&) = delete;
  RuntimeLock& operator=(const RuntimeLock&) = delete;

  // Takes the lock; stops the program on a poisoned lock or a second take by its holder.
  StateGuard lock();
  // Takes and releases the lock, then wakes every waiter.
  void wake_all();
  // Wakes every waiter, for a change made under the lock just released.
  void notify_all() { wakeup_.notify_all(); }

 private:
  friend class StateGuard;
  void check_not_poisoned(const char* message) const;

  std::mutex mutex_;
  std::condition_variable wakeup_;
  RuntimeState state_;
  std::atomic<bool> poisoned_{false};
  std::atomic<std::thread::id> owner_{};
};

// The held lock: the only way to reach `RuntimeState`. Released when it goes out
// of scope; poisons the lock when that happens during stack unwinding.
class [[nodiscard]] StateGuard {
 public:
  ~StateGuard();
  StateGuard(const StateGuard&) = delete;
  StateGuard& operator=(const StateGuard&) = delete;
  StateGuard(StateGuard&&) = delete;

  RuntimeState& state() { return lock_.state_; }
  const RuntimeState& state() const { return lock_.state_; }

  // Waits until `ready()` holds (checked under the lock, before the first wait
  // and after every wake-up).
  template <typename Ready>
  void wait(Ready ready) {
    while (!ready()) wait_once(std::nullopt);
  }
  // As `wait`, giving up after `timeout`; answers whether `ready()` holds.
  template <typename Ready>
  bool wait_for(std::chrono::steady_clock::duration timeout, Ready ready) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    while (!ready()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      wait_once(until);
    }
    return true;
  }

  // Wakes every waiter; they run once this guard is released.
  void notify_all() { lock_.wakeup_.notify_all(); }

 private:
  friend class RuntimeLock;
  explicit StateGuard(RuntimeLock& lock);
  void wait_once(std::optional<std::chrono::steady_clock::time_point> until);

  RuntimeLock& lock_;
  std::unique_lock<std::mutex> held_;
  int exceptions_at_entry_;
};

}  // namespace tp
