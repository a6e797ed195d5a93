// Building the managed objects at start-up, which are present, and their parameter keys.
#include "app/managed_state.hpp"

namespace tp::app {

using K = StateKey;

std::string_view state_key_name(StateKey key) {
  switch (key) {
    case K::kSessions: return "sessions";
    case K::kPluginIndex: return "pluginIndex";
    case K::kCliLaunch: return "state";
  }
  return "state";
}

std::shared_ptr<ManagedState> make_managed_state(std::optional<CliLaunchRequest> launch) {
  auto state = std::make_shared<ManagedState>();
  state->cli_launch = std::make_shared<InitialCliLaunch>(std::move(launch));
  return state;
}

bool ManagedState::has(StateKey key) const {
  switch (key) {
    case K::kSessions: return false;
    case K::kPluginIndex: return false;
    case K::kCliLaunch: return cli_launch != nullptr;
  }
  return false;
}

}  // namespace tp::app
