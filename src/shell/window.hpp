// The window "main": a GTK window holding, from top to bottom, an area for the
// menu bar and the WebKit view that shows the page from the compiled page files.
//
// The view serves trawlpelican://app/ from the page-file table (secure and
// CORS-enabled scheme, strict Content-Security-Policy, 404 for unknown paths),
// keeps its website data (local storage) in a fixed folder so it survives
// restarts, refuses every navigation away from the app origin (web, mail and
// telephone links go to the default handler), and carries the bridge: the
// `trawlpelican` script-message handler with reply, and events pushed into the
// page with `window.__tpBridge.dispatch`.
//
// Everything here runs on the GTK main thread, except replies and `post_event`,
// which may come from any thread and are marshalled to it.
#pragma once

#include "app/answer.hpp"
#include "app/events.hpp"
#include "common/json.hpp"
#include "shell/context.hpp"

#include <gtk/gtk.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tp::shell {

// Runs a command of the page other than the window's own (the core's bridge dispatch).
using CommandHandler = std::function<void(std::string command, std::string args_json, app::Reply reply)>;

struct WindowOptions {
  const GeneratedContext* context = nullptr;
  CommandHandler commands;                // null: every core command is unknown
  std::filesystem::path website_data_dir;  // persistent local storage and caches
  bool developer_extras = false;
};

class MainWindow;

// Creates the window "main", loads the page and shows it. Call after gtk_init,
// once per process; closing the window ends gtk_main.
MainWindow& create_main_window(const WindowOptions& options);

// The window "main", or null before it exists.
MainWindow* main_window();

// Sends an event to the page from any thread. Events for a name the page has not
// listened to yet (since it last loaded) are held back, at most 64, and delivered
// in order when it does.
void post_event(std::string name, Json payload);

// The event channel of the core (second launches, menu commands): `post_event`.
app::EventSink& window_events();

class MainWindow {
 public:
  GtkWindow* window() const { return window_; }
  // The empty area above the view where a menu bar belongs.
  GtkBox* top_area() const { return top_area_; }
  GtkWidget* view() const { return view_; }

  // Restores the window from the minimised state, shows it and gives it the focus.
  void present(guint32 timestamp = GDK_CURRENT_TIME);

  // Main thread only; see post_event.
  void emit(std::string_view name, const Json& payload);

  struct State;  // what the signal handlers share

 private:
  friend MainWindow& create_main_window(const WindowOptions& options);
  GtkWindow* window_ = nullptr;
  GtkBox* top_area_ = nullptr;
  GtkWidget* view_ = nullptr;
  State* state_ = nullptr;
};

}  // namespace tp::shell
