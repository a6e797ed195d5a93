// Envelope text of an answer and the exactly-once rules of `Reply`.
#include "app/answer.hpp"

namespace tp::app {

std::string Answer::envelope() const {
  if (ok) {
    const auto [head, value, tail] = success_envelope();
    std::string out;
    out.reserve(head.size() + value.size() + tail.size());
    out.append(head).append(value).append(tail);
    return out;
  }
  return "{\"ok\":false,\"error\":" + to_json_text(Json(text)) + "}";
}

Reply& Reply::operator=(Reply&& other) noexcept {
  if (this != &other) {
    if (sink_) answer(Answer::rejection("the command was not answered"));
    sink_ = std::move(other.sink_);
    other.sink_ = nullptr;
  }
  return *this;
}

Reply::~Reply() {
  if (sink_) answer(Answer::rejection("the command was not answered"));
}

void Reply::answer(Answer a) {
  if (!sink_) return;  // already answered: a second answer is dropped
  Sink sink = std::move(sink_);
  sink_ = nullptr;
  sink(std::move(a));
}

}  // namespace tp::app
