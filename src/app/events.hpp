// Events from the core to the page: `cli-launch`, `cli-launch-error` and one
// event per menu command. The core emits through an `EventSink`; each transport
// (the window's web view, the development harness) implements it.
#pragma once

#include "common/json.hpp"

#include <string_view>

namespace tp::app {

class EventSink {
 public:
  virtual ~EventSink() = default;
  // Delivers one event with its payload to every page listening. May be called
  // from any thread; never blocks on the page. An event nobody listens to is dropped.
  virtual void emit(std::string_view name, const Json& payload) = 0;
};

}  // namespace tp::app
