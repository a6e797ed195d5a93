// What the running instance does with a command line handed over by a later launch:
// parse it against the later launch's working folder and turn it into at most one
// page event. Restoring, showing and focusing the window is the shell's part.
#pragma once

#include "app/events.hpp"
#include "common/json.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

struct HandOverEvent {
  std::string name;  // "cli-launch" or "cli-launch-error"
  Json payload;      // the request's JSON form, or the bare usage-error message
};

// `cli-launch` with the request; nothing for no arguments or for help/version;
// `cli-launch-error` with the message alone (no "trawlpelican: " prefix, no hint).
std::optional<HandOverEvent> second_instance_event(const std::vector<std::string>& argv, std::string_view cwd);

// Sends that event, if any, to every page listening. The caller then restores,
// shows and focuses the window (after every hand-over, with or without an event).
void handle_second_instance(const std::vector<std::string>& argv, std::string_view cwd, app::EventSink& events);

}  // namespace tp
