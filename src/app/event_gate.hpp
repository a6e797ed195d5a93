// Events held back until the page listens to them: one gate per transport (the
// window, the development harness), the same rules for both.
//
// An event goes out at once when the transport is open and the page listens to
// its name; otherwise it is held, oldest first, and the oldest is dropped once
// `cap` are held. Listening to a name sends what was held for it, in order. A new
// page listens afresh (`page_loaded`). Thread-safe: `deliver` is called under the
// gate's lock, in emit order.
//
//     tp::app::EventGate gate(64, [&](const std::string& name, const Json& payload) { send(name, payload); });
//     gate.set_open(true);
//     gate.emit("menu", payload);           // held: nobody listens yet
//     gate.listen("menu", true);            // delivered now
#pragma once

#include "common/json.hpp"

#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>

namespace tp::app {

class EventGate {
 public:
  using Deliver = std::function<void(const std::string& name, const Json& payload)>;
  EventGate(size_t cap, Deliver deliver) : cap_(cap), deliver_(std::move(deliver)) {}

  void emit(std::string_view name, const Json& payload);
  // The page starts (true) or stops listening to `name`.
  void listen(const std::string& name, bool listening);
  // After the bridge accepted `cmd` with `args_text`: a `plugin:event|listen` or
  // `unlisten` call makes the gate follow it; any other call changes nothing.
  void follow_call(std::string_view cmd, std::string_view args_text);
  // Whether the transport can deliver at all (a stream open, a page shown).
  void set_open(bool open);
  // A new page: it listens to nothing yet; held events stay held.
  void page_loaded();

 private:
  void deliver_due_locked();

  const size_t cap_;
  const Deliver deliver_;
  std::mutex mu_;
  bool open_ = false;                               // guarded by mu_
  std::set<std::string, std::less<>> listened_;     // guarded by mu_
  std::deque<std::pair<std::string, Json>> held_;   // guarded by mu_; oldest first
};

}  // namespace tp::app
