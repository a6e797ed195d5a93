// The application's managed state: the long-lived objects that command bodies
// share, created once at start-up before the bridge and living until the process
// ends. Each object does its own locking; the bridge takes no lock.
//
// To add an object: add its member below, build it in `make_managed_state`, give
// it a `StateKey` and name it in `has()`, then ask for it with `require_state` in
// the rows of the commands that use it (src/app/commands.cpp), after their page
// arguments: a call is rejected when an object is missing.
#pragma once

#include "app/initial_launch.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "search/sessions.hpp"

#include <memory>
#include <optional>
#include <string_view>

namespace tp::app {

enum class StateKey {
  kSessions,     // "sessions": the search sessions store
  kPluginIndex,  // "pluginIndex": the plugin indexing runtime
  kCliLaunch,    // "state": the launch request of the command line
};

// The parameter key the bridge names in its messages.
std::string_view state_key_name(StateKey key);

struct ManagedState {
  // Members are added here as their subsystems land. Each is set once at start-up.

  // "sessions": the streaming searches.
  std::shared_ptr<SearchSessions> sessions;
  // "state": the launch request of this process's command line.
  std::shared_ptr<InitialCliLaunch> cli_launch;
  // "pluginIndex": the plugin indexing runtime (shared with the search readers).
  std::shared_ptr<PluginIndexRuntime> plugin_index;
  // Keeps the runtime's state database open between statements (no key: no command uses it).
  std::shared_ptr<StateDbKeepAlive> state_db_keep_alive;

  bool has(StateKey key) const;
};

// Every managed object, built in start-up order (the search sessions, the launch
// request, the plugin indexing runtime). The application and the development
// harness both start from this.
std::shared_ptr<ManagedState> make_managed_state(std::optional<CliLaunchRequest> launch);

}  // namespace tp::app
