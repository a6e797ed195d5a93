// A handed-over command line as a page event.
#include "app/second_instance.hpp"

#include "app/cli.hpp"

namespace tp {

// Parses against the later launch's working folder, so its relative paths resolve where that
// launch started. Help and version outcomes, and a launch without a request, produce no event.
std::optional<HandOverEvent> second_instance_event(const std::vector<std::string>& argv, std::string_view cwd) {
  const auto outcome = parse_cli_argv(argv, cwd);
  if (const auto* launch = std::get_if<CliLaunch>(&outcome)) {
    if (!launch->request) return std::nullopt;
    return HandOverEvent{"cli-launch", cli_launch_request_json(*launch->request)};
  }
  if (const auto* usage = std::get_if<CliUsageError>(&outcome)) return HandOverEvent{"cli-launch-error", Json(usage->message)};
  return std::nullopt;  // help or version text: dropped
}

void handle_second_instance(const std::vector<std::string>& argv, std::string_view cwd, app::EventSink& events) {
  // Emits at most one event per hand-over.
  if (auto event = second_instance_event(argv, cwd)) events.emit(event->name, event->payload);
}

}  // namespace tp
