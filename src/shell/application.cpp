// Start-up steps after the command line, the event loop, and the end of the process.
#include "shell/application.hpp"

#include "app/bridge.hpp"
#include "app/managed_state.hpp"
#include "app/menu.hpp"
#include "app/second_instance.hpp"
#include "common/env.hpp"
#include "common/fatal.hpp"
#include "pages/page_files.hpp"
#include "platform/data_dirs.hpp"
#include "platform/process.hpp"
#include "plugins/discovery.hpp"
#include "shell/clipboard.hpp"
#include "shell/context.hpp"
#include "shell/menu_bar.hpp"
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

// A later launch's command line, on the main thread: its event, then the window to the front.
gboolean on_hand_over(gpointer data) {
  std::unique_ptr<HandOver> h(static_cast<HandOver*>(data));
  handle_second_instance(h->argv, h->cwd, window_events());
  if (auto* window = main_window()) window->present();
  return G_SOURCE_REMOVE;
}

void open_in_browser(const std::string& url) {
  // Asynchronous: the menu never waits for the browser; a failure is dropped.
  g_app_info_launch_default_for_uri_async(url.c_str(), nullptr, nullptr, nullptr, nullptr);
}

}  // namespace

[[noreturn]] void run_application(StartupLaunch launch, std::unique_ptr<InstanceServer> instance) {
  // Managed state the commands share, and the bridge that runs them. Both live
  // until the process ends (it ends with _exit, never destroying them).
  auto state = app::make_managed_state(std::move(launch.request));

  // Installed plugins for the Plugins menu, from the runtime's plugin folders; a
  // failed discovery is an empty registry.
  auto discovered = discover_plugins_in_roots(state->plugin_index->plugin_roots());
  std::optional<PluginDiscovery> registry;
  if (discovered) registry = std::move(discovered).value();
  std::vector<PluginMenuEntry> plugin_entries;
  if (registry) plugin_entries = plugin_menu_entries(*registry);
  sort_plugin_menu_entries(plugin_entries);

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
  MainWindow& window = create_main_window(options);
  GtkWidget* bar = create_menu_bar(app_menu_model(plugin_entries), window.window(), window.view(),
                                   [](const std::string& id) { handle_menu_event(id, window_events(), open_in_browser); });
  gtk_box_pack_start(window.top_area(), bar, FALSE, FALSE, 0);
  install_clipboard_hook();

  // Later launches waited in the server's queue until now, when the window exists.
  if (instance) {
    instance->set_handler([](HandOver h) {
      g_main_context_invoke(nullptr, on_hand_over, new HandOver(std::move(h)));
    });
  }
  gtk_main();

  // Runtime threads may still be running: end without static destructors, and
  // end what they started (a search still running, a plugin job).
  platform::end_child_groups();
  std::fflush(stdout);
  std::fflush(stderr);
  ::_exit(0);
}

}  // namespace tp::shell
