// The held-events queue and the listened names of one transport.
#include "app/event_gate.hpp"

namespace tp::app {

void EventGate::emit(std::string_view name, const Json& payload) {
  std::lock_guard lk(mu_);
  // Sent directly only when nothing is held, so it can never overtake an older held event.
  if (open_ && held_.empty() && listened_.contains(name)) return deliver_(std::string(name), payload);
  // Drops one before appending, keeping at most `cap_`: with cap 2 holding A, B, emitting C leaves
  // B, C.
  if (held_.size() >= cap_) held_.pop_front();
  held_.emplace_back(std::string(name), payload);
  // The new event still goes out at once if it is listened to and open while other names' events
  // are held.
  deliver_due_locked();
}

void EventGate::listen(const std::string& name, bool listening) {
  std::lock_guard lk(mu_);
  if (listening) listened_.insert(name);
  else listened_.erase(name);
  deliver_due_locked();
}

void EventGate::follow_call(std::string_view cmd, std::string_view args_text) {
  const bool listening = cmd == "plugin:event|listen";
  if (!listening && cmd != "plugin:event|unlisten") return;
  // The bridge has checked the arguments: `event` is a string.
  auto args = Json::parse(args_text, nullptr, false);
  if (args.is_object() && args.contains("event") && args["event"].is_string())
    listen(args["event"].get<std::string>(), listening);
}

void EventGate::set_open(bool open) {
  std::lock_guard lk(mu_);
  open_ = open;
  deliver_due_locked();
}

void EventGate::page_loaded() {
  std::lock_guard lk(mu_);
  // Delivers nothing: held events wait for the new page's `listen` calls.
  listened_.clear();
}

// Needs `mu_` held. Events still unlistened keep their relative order.
void EventGate::deliver_due_locked() {
  if (!open_) return;
  std::deque<std::pair<std::string, Json>> still_held;
  // When the answer to a call is routed by its id, the id is recorded before `cmd` and `args` are
  // checked. A call with a readable id but a bad `cmd` or `args` is then answered under that id.
  for (auto& event : held_) {
    if (listened_.contains(event.first)) deliver_(event.first, event.second);
    else still_held.push_back(std::move(event));
  }
  held_ = std::move(still_held);
}

}  // namespace tp::app
