// The answer to one command call and the channel that carries it back.
//
// Every call of the page is answered exactly once: with a result (compact JSON
// text) or a rejection (one message string, shown to the user unchanged).
// `Reply` makes "exactly once" structural: it is move-only, its first answer
// consumes it, and a reply dropped unanswered (a bug) answers a rejection itself
// so the page never waits for ever.
#pragma once

#include "common/json.hpp"

#include <array>
#include <functional>
#include <string>
#include <string_view>

namespace tp::app {

struct Answer {
  bool ok = false;
  std::string text;  // ok: the result as compact JSON text; otherwise the rejection message

  static Answer success(std::string json_text) { return {true, std::move(json_text)}; }
  static Answer rejection(std::string message) { return {false, std::move(message)}; }

  // The answer as one JSON object: {"ok":true,"value":VALUE} or {"ok":false,"error":"MESSAGE"}.
  std::string envelope() const;
  // The envelope of a success in its three parts, for writing it out without joining them.
  std::array<std::string_view, 3> success_envelope() const { return {"{\"ok\":true,\"value\":", text, "}"}; }
};

// The answer channel of one call. May be answered from any thread; the sink is
// called on the answering thread and must marshal to its own thread itself.
class Reply {
 public:
  using Sink = std::function<void(Answer)>;

  explicit Reply(Sink sink) : sink_(std::move(sink)) {}
  Reply(Reply&& other) noexcept : sink_(std::move(other.sink_)) { other.sink_ = nullptr; }
  Reply& operator=(Reply&& other) noexcept;
  Reply(const Reply&) = delete;
  Reply& operator=(const Reply&) = delete;
  ~Reply();

  void answer(Answer a);
  void resolve(const Json& value) { answer(Answer::success(to_json_text(value))); }
  void reject(std::string message) { answer(Answer::rejection(std::move(message))); }

  // False once answered (or moved from).
  bool pending() const { return static_cast<bool>(sink_); }

 private:
  Sink sink_;
};

}  // namespace tp::app
