// Start-up steps after the command line, the event loop, and the end of the process.
#include "shell/application.hpp"

#include "app/bridge.hpp"
#include "app/managed_state.hpp"
#include "common/env.hpp"
#include "common/fatal.hpp"
#include "pages/page_files.hpp"
#include "platform/data_dirs.hpp"
#include "plugins/discovery.hpp"
#include "shell/clipboard.hpp"
#include "shell/context.hpp"
#include "shell/window.hpp"

#include <gtk/gtk.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <optional>

namespace tp::shell {
namespace {

// The page's website data lives inside the data folder, so local storage survives restarts.
std::filesystem::path website_data_dir() {
  auto base = app_data_dir();
  if (!base) fatal_stop("running the application failed: no data folder (set XDG_DATA_HOME or HOME)");
  auto dir = *base / "webview";
  if (auto made = create_private_dirs(dir); !made) {
    fatal_stop("running the application failed: " + made.error().message());
  }
  return dir;
}

}  // namespace

[[noreturn]] void run_application(StartupLaunch launch) {
  // Installed plugins for the Plugins menu; a failed discovery is an empty registry.
  auto discovered = discover_installed_plugins();
  std::optional<PluginDiscovery> registry;
  if (discovered) registry = std::move(discovered).value();

  // Managed state the commands share, and the bridge that runs them. Both live
  // until the process ends (it ends with _exit, never destroying them).
  auto state = app::make_managed_state(std::move(launch.request));
  auto* bridge = new app::Bridge(state, app::app_commands());
  CommandHandler commands = [bridge](std::string command, std::string args_json, app::Reply reply) {
    bridge->dispatch(std::move(command), std::move(args_json), std::move(reply));
  };

  // The context is built on a thread of its own with an 8 MiB stack, never here.
  const GeneratedContext context =
      build_context_on_thread([] { return generate_context(pages::page_files()); });

  if (!gtk_init_check(nullptr, nullptr)) {
    fatal_stop("running the application failed: cannot open a display (DISPLAY or WAYLAND_DISPLAY)");
  }
  WindowOptions options;
  options.context = &context;
  options.commands = std::move(commands);
  options.website_data_dir = website_data_dir();
  options.developer_extras = debug_enabled();
  create_main_window(options);
  install_clipboard_hook();
  gtk_main();

  // Runtime threads may still be running: end without static destructors.
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace tp::shell
