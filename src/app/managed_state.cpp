// Building the managed objects at start-up, which are present, and their parameter keys.
#include "app/managed_state.hpp"

#include "platform/data_dirs.hpp"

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
  state->sessions = std::make_shared<SearchSessions>();
  state->cli_launch = std::make_shared<InitialCliLaunch>(std::move(launch));
  // Opens the state database (or stops the program with status 101) and starts
  // the runtime's threads, before any window exists.
  state->plugin_index = PluginIndexRuntime::start(plugin_roots(), index_root_candidates());
  if (auto held = StateDbKeepAlive::open(state->plugin_index->state_db()))
    state->state_db_keep_alive = std::make_shared<StateDbKeepAlive>(std::move(*held));
  return state;
}

bool ManagedState::has(StateKey key) const {
  switch (key) {
    case K::kSessions: return sessions != nullptr;
    case K::kPluginIndex: return plugin_index != nullptr;
    case K::kCliLaunch: return cli_launch != nullptr;
  }
  return false;
}

}  // namespace tp::app
