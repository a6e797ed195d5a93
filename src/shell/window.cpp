// The window "main" and its WebKit view: page-file scheme, navigation lock, the
// bridge's message handler, module commands and event delivery.
#include "shell/window.hpp"

#include "app/envelope.hpp"
#include "app/event_gate.hpp"
#include "common/json.hpp"
#include "pages/page_files.hpp"
#include "platform/owned_fd.hpp"
#include "platform/sibling_executable.hpp"
#include "platform/write_all.hpp"
#include "shell/dialog.hpp"
#include "shell/policy.hpp"

#include <fcntl.h>
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gio/gunixfdlist.h>
#include <libsoup/soup.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <utility>

namespace tp::shell {

struct MainWindow::State {
  MainWindow* self = nullptr;
  const GeneratedContext* context = nullptr;
  CommandHandler commands;
  WebKitWebView* view = nullptr;
  // Events held back until the page listens to their name; reset when a new page loads.
  std::unique_ptr<app::EventGate> events;
  bool probe_started = false;
  // The window's end of the socket pair large answers travel through to the web
  // process module, once the page's web process asked for it; numbered in send order.
  platform::OwnedFd answers;
  std::uint64_t next_answer = 1;
};

namespace {

constexpr size_t kHeldEventsCap = 64;
// The user message the web process module sends for its end of the answers' channel.
constexpr const char* kAnswersChannelMessage = "trawlpelican-answers";
MainWindow* g_main_window = nullptr;
// Events posted before the window exists (main thread only), handed to it on creation.
std::deque<std::pair<std::string, Json>> g_early_events;

void hold(std::deque<std::pair<std::string, Json>>& held, std::string_view name, const Json& payload) {
  if (held.size() == kHeldEventsCap) held.pop_front();
  held.emplace_back(std::string(name), payload);
}

// The answer of a call, and the event gate following a listen or unlisten call
// the bridge accepted (on the main thread, where events are delivered).
app::Reply following_events(MainWindow::State& state, std::string cmd, std::string args, app::Reply reply) {
  struct Follow {
    MainWindow::State* state;
    std::string cmd, args;
  };
  auto held = std::make_shared<app::Reply>(std::move(reply));
  return app::Reply([&state, cmd = std::move(cmd), args = std::move(args), held](app::Answer answer) {
    if (answer.ok) {
      g_main_context_invoke(nullptr, [](gpointer p) -> gboolean {
        std::unique_ptr<Follow> f(static_cast<Follow*>(p));
        f->state->events->follow_call(f->cmd, f->args);
        return G_SOURCE_REMOVE;
      }, new Follow{&state, cmd, args});
    }
    held->answer(std::move(answer));
  });
}

// ---- service base ---------------------------------------------------------------

// The release and consent service the page talks to: the one it was built for, or,
// in test builds, a loopback stub named by TRAWLPELICAN_TEST_SERVICE_BASE.
std::string test_service_base() {
#ifdef TP_TEST_HOOKS
  const char* base = std::getenv("TRAWLPELICAN_TEST_SERVICE_BASE");
  const std::string value = base ? base : "";
  if (value.starts_with("http://127.0.0.1:") || value.starts_with("https://")) {
    if (!pages::service_origin(value).empty()) return value;
  }
#endif
  return {};
}

#ifdef TP_TEST_HOOKS
// Window tests start the page on local storage of their choosing (a JSON object of
// keys and text values named by TRAWLPELICAN_TEST_LOCAL_STORAGE), written before any
// page script runs: the consent answer, so the first-run question stays out of the
// way of what a test looks at.
std::string test_storage_seed_script() {
  const char* seed = std::getenv("TRAWLPELICAN_TEST_LOCAL_STORAGE");
  if (!seed || !*seed) return {};
  return "for (const [key, value] of Object.entries(JSON.parse(" + to_json_text(Json(std::string(seed))) +
         "))) localStorage.setItem(key, String(value));";
}
#endif

std::string page_policy() {
  static const std::string policy = [] {
    const std::string test_base = test_service_base();
    return test_base.empty() ? pages::content_security_policy() : pages::content_security_policy_for(test_base);
  }();
  return policy;
}

// ---- page-file scheme ---------------------------------------------------------

void finish_scheme_request(WebKitURISchemeRequest* request, int status, std::string_view type, std::string body) {
  auto* owned = new std::string(std::move(body));
  GBytes* bytes = g_bytes_new_with_free_func(owned->data(), owned->size(),
                                             [](gpointer p) { delete static_cast<std::string*>(p); }, owned);
  GInputStream* stream = g_memory_input_stream_new_from_bytes(bytes);
  WebKitURISchemeResponse* response = webkit_uri_scheme_response_new(stream, static_cast<gint64>(g_bytes_get_size(bytes)));
  webkit_uri_scheme_response_set_status(response, status, status == 200 ? "OK" : status == 404 ? "Not Found" : "Error");
  webkit_uri_scheme_response_set_content_type(response, std::string(type).c_str());
  // The header set replaces the response's headers, so it carries the type too.
  SoupMessageHeaders* headers = soup_message_headers_new(SOUP_MESSAGE_HEADERS_RESPONSE);
  soup_message_headers_append(headers, "Content-Type", std::string(type).c_str());
  soup_message_headers_append(headers, "Content-Security-Policy", page_policy().c_str());
  soup_message_headers_append(headers, "X-Content-Type-Options", "nosniff");
  soup_message_headers_append(headers, "Cache-Control", "no-store");
  webkit_uri_scheme_response_set_http_headers(response, headers);
  webkit_uri_scheme_request_finish_with_response(request, response);
  g_object_unref(response);
  g_object_unref(stream);
  g_bytes_unref(bytes);
}

#ifdef TP_TEST_HOOKS
// Window tests hold the page's stylesheets back by TRAWLPELICAN_TEST_LATE_STYLES
// milliseconds, as a loaded machine may, to see the page start before they arrive.
guint test_late_styles_ms() {
  const char* late = std::getenv("TRAWLPELICAN_TEST_LATE_STYLES");
  return late ? static_cast<guint>(std::strtoul(late, nullptr, 10)) : 0;
}

struct LateAnswer {
  WebKitURISchemeRequest* request;
  std::string type;
  std::string body;
};

void finish_late(guint ms, WebKitURISchemeRequest* request, std::string type, std::string body) {
  g_object_ref(request);
  g_timeout_add(
      ms,
      [](gpointer data) -> gboolean {
        std::unique_ptr<LateAnswer> late(static_cast<LateAnswer*>(data));
        finish_scheme_request(late->request, 200, late->type, std::move(late->body));
        g_object_unref(late->request);
        return G_SOURCE_REMOVE;
      },
      new LateAnswer{request, std::move(type), std::move(body)});
}
#endif

void on_scheme_request(WebKitURISchemeRequest* request, gpointer) {
  // Only the app origin is served; nothing outside the compiled table, ever.
  auto path = app_path(webkit_uri_scheme_request_get_uri(request));
  if (!path) return finish_scheme_request(request, 404, "text/plain", {});
  auto answer = pages::respond(*path);
  if (answer.status != 200) return finish_scheme_request(request, answer.status, "text/plain", {});
#ifdef TP_TEST_HOOKS
  if (const guint late = test_late_styles_ms(); late > 0 && answer.content_type.starts_with("text/css"))
    return finish_late(late, request, std::string(answer.content_type), std::move(answer.body));
#endif
  finish_scheme_request(request, 200, answer.content_type, std::move(answer.body));
}

// ---- navigation lock -----------------------------------------------------------

void open_externally(const char* uri) {
  GError* error = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &error)) {
    std::fprintf(stderr, "trawlpelican: cannot open %s: %s\n", uri, error ? error->message : "unknown error");
    g_clear_error(&error);
  }
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type != WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && type != WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
    return FALSE;  // responses: WebKit's default handling
  }
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  const std::string target = uri ? uri : "";
  if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && is_app_uri(target)) {
    webkit_policy_decision_use(decision);
    return TRUE;
  }
  // Everything else stays out of the window. A link the user followed to the web,
  // a mail or a phone number goes to the default handler instead.
  const bool followed = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED ||
                        webkit_navigation_action_is_user_gesture(action);
  if (followed && is_openable_url(target)) open_externally(target.c_str());
  webkit_policy_decision_ignore(decision);
  return TRUE;
}

GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction*, gpointer) {
  return nullptr;  // the page never gets a second view
}

// ---- replies -------------------------------------------------------------------

// Answers from this size on travel through the web process module: a reply's text
// is converted, serialised, sent and rebuilt on its way into the page, a memory
// file's text is read once into the page's string. Below it the reply is as quick.
constexpr size_t kLargeAnswerBytes = 32 * 1024;

// A large answer's envelope (see app::Answer::envelope) in a sealed memory file,
// written on the answering thread; none when it could not be made.
platform::OwnedFd answer_file(const app::Answer& answer) {
  platform::OwnedFd file(memfd_create("trawlpelican-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING));
  if (!file) return {};
  for (std::string_view part : answer.success_envelope()) {
    if (platform::write_all(file.get(), part) != 0) return {};
  }
  if (fcntl(file.get(), F_ADD_SEALS, F_SEAL_SHRINK | F_SEAL_GROW | F_SEAL_WRITE | F_SEAL_SEAL) != 0) return {};
  return file;
}

// Hands `file` to the web process module as answer `number`; false when it could not go.
bool send_answer_file(int channel, std::uint64_t number, const platform::OwnedFd& file) {
  iovec part{&number, sizeof number};
  alignas(cmsghdr) char control[CMSG_SPACE(sizeof(int))] = {};
  msghdr message{};
  message.msg_iov = &part;
  message.msg_iovlen = 1;
  message.msg_control = control;
  message.msg_controllen = sizeof control;
  cmsghdr* rights = CMSG_FIRSTHDR(&message);
  rights->cmsg_level = SOL_SOCKET;
  rights->cmsg_type = SCM_RIGHTS;
  rights->cmsg_len = CMSG_LEN(sizeof(int));
  const int fd = file.get();
  std::memcpy(CMSG_DATA(rights), &fd, sizeof fd);
  return sendmsg(channel, &message, MSG_DONTWAIT | MSG_NOSIGNAL) == static_cast<ssize_t>(sizeof number);
}

// The reply channel of one call of the page. The answer may come from any
// thread; WebKit objects are touched on the main thread only. A large answer
// goes through the web process module when the page's web process has it: the
// reply is then the answer's number, which the page hands to the module.
app::Reply reply_to_page(MainWindow::State& state, WebKitScriptMessageReply* message_reply, JSCContext* js_context) {
  struct Delivery {
    MainWindow::State* state;
    WebKitScriptMessageReply* reply;
    JSCContext* context;
    app::Answer answer;
    platform::OwnedFd file;
  };
  auto* held =
      new Delivery{&state, webkit_script_message_reply_ref(message_reply), JSC_CONTEXT(g_object_ref(js_context)), {}, {}};
  // app::Reply calls this exactly once (a reply dropped unanswered answers a rejection).
  return app::Reply([held](app::Answer answer) {
    if (answer.ok && answer.text.size() >= kLargeAnswerBytes) held->file = answer_file(answer);
    held->answer = std::move(answer);
    g_main_context_invoke(nullptr, [](gpointer p) -> gboolean {
      std::unique_ptr<Delivery> d(static_cast<Delivery*>(p));
      MainWindow::State& state = *d->state;
      JSCValue* value = nullptr;
      if (d->file && state.answers) {
        const std::uint64_t number = state.next_answer++;
        if (send_answer_file(state.answers.get(), number, d->file))
          value = jsc_value_new_number(d->context, static_cast<double>(number));
      }
      if (!value) value = jsc_value_new_string(d->context, d->answer.envelope().c_str());
      webkit_script_message_reply_return_value(d->reply, value);
      g_object_unref(value);
      webkit_script_message_reply_unref(d->reply);
      g_object_unref(d->context);
      return G_SOURCE_REMOVE;
    }, held);
  });
}

// The page's web process module asks for its end of the answers' socket pair; a
// new page or web process asks again and the pair before is dropped.
gboolean on_user_message(WebKitWebView*, WebKitUserMessage* message, gpointer data) {
  auto& state = *static_cast<MainWindow::State*>(data);
  if (std::string_view(webkit_user_message_get_name(message)) != kAnswersChannelMessage) return FALSE;
  int pair[2];
  if (socketpair(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0, pair) != 0) return FALSE;  // no answer: replies carry all
  state.answers.reset(pair[0]);
  GUnixFDList* fds = g_unix_fd_list_new_from_array(&pair[1], 1);  // takes the descriptor
  webkit_user_message_send_reply(message, webkit_user_message_new_with_fd_list(kAnswersChannelMessage, nullptr, fds));
  g_object_unref(fds);
  return TRUE;
}

// ---- bridge messages -------------------------------------------------------------

// The module commands that need the window; true when `which` was one of them.
bool run_window_command(MainWindow::State& state, app::ModuleCommand which, const std::string& args_json,
                        app::Reply& reply) {
  using app::ModuleCommand;
  switch (which) {
    case ModuleCommand::kAppVersion:
    case ModuleCommand::kEventListen:
    case ModuleCommand::kEventUnlisten:
      return false;  // the bridge's own rows
    case ModuleCommand::kOpenUrl: {
      auto url = parse_open_url(args_json);
      if (!url) {
        reply.reject(url.error().message());
        return true;
      }
      GError* error = nullptr;
      if (!g_app_info_launch_default_for_uri(url->c_str(), nullptr, &error)) {
        reply.reject(error ? error->message : "the link could not be opened");
        g_clear_error(&error);
        return true;
      }
      reply.resolve(nullptr);
      return true;
    }
    case ModuleCommand::kDialogOpen: {
      auto options = parse_dialog_options(args_json);
      if (!options) reply.reject(options.error().message());
      else run_open_dialog(state.self->window(), *options, std::move(reply));
      return true;
    }
  }
  return false;
}

gboolean on_script_message(WebKitUserContentManager*, JSCValue* value, WebKitScriptMessageReply* reply, gpointer data) {
  auto& state = *static_cast<MainWindow::State*>(data);
  app::Reply answer = reply_to_page(state, reply, jsc_value_get_context(value));

  // Only the application's own page reaches the bridge.
  const char* uri = webkit_web_view_get_uri(state.view);
  if (!uri || !is_app_uri(uri)) {
    answer.reject("bridge refused: the page is not the application's");
    return TRUE;
  }
  if (!jsc_value_is_string(value)) {
    answer.reject("bridge message is not text");
    return TRUE;
  }
  char* text = jsc_value_to_string(value);
  app::Envelope call;
  std::string error;
  const bool decoded = app::decode_envelope(text ? text : "", call, error);
  g_free(text);
  if (!decoded) {
    answer.reject(error);
    return TRUE;
  }
  // Of the shell's modules only the listed commands exist.
  if (app::is_module_command_name(call.cmd)) {
    auto which = app::find_module_command(call.cmd);
    if (!which) {
      answer.reject(app::module_refusal(call.cmd));
      return TRUE;
    }
    if (run_window_command(state, *which, call.args_text, answer)) return TRUE;
  }
  if (!state.commands) {
    answer.reject("command `" + call.cmd + "` not found");
    return TRUE;
  }
  if (call.cmd == "plugin:event|listen" || call.cmd == "plugin:event|unlisten")
    answer = following_events(state, call.cmd, call.args_text, std::move(answer));
  state.commands(std::move(call.cmd), std::move(call.args_text), std::move(answer));
  return TRUE;
}

// ---- page life -------------------------------------------------------------------

#ifdef TP_TEST_HOOKS
// Window tests run a script of their own in the loaded page and read its result
// (JSON text) from a file, since nothing outside the process can see into the view.
void run_test_probe(WebKitWebView* view) {
  const char* script_path = std::getenv("TRAWLPELICAN_TEST_PROBE");
  const char* out_path = std::getenv("TRAWLPELICAN_TEST_PROBE_OUT");
  if (!script_path || !out_path) return;
  std::ifstream in(script_path);
  std::string body((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  webkit_web_view_call_async_javascript_function(
      view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::string> out(static_cast<std::string*>(data));
        GError* error = nullptr;
        JSCValue* value = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        std::string text;
        if (value && jsc_value_is_string(value)) {
          char* s = jsc_value_to_string(value);
          text = s;
          g_free(s);
        } else {
          text = to_json_text(Json{{"error", error ? error->message : "probe did not answer with text"}});
        }
        if (value) g_object_unref(value);
        g_clear_error(&error);
        const std::string partial = *out + ".part";
        std::ofstream(partial) << text;
        std::rename(partial.c_str(), out->c_str());
      },
      new std::string(out_path));
}
#endif

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto& state = *static_cast<MainWindow::State*>(data);
  if (event == WEBKIT_LOAD_COMMITTED) state.events->page_loaded();  // a new page listens afresh
#ifdef TP_TEST_HOOKS
  if (event == WEBKIT_LOAD_FINISHED && !state.probe_started) {
    state.probe_started = true;
    run_test_probe(view);
  }
#endif
}

void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer data) {
  static_cast<MainWindow::State*>(data)->answers.reset();
  // A crashed page would leave the window blank: load it again.
  if (reason != WEBKIT_WEB_PROCESS_TERMINATED_BY_API) webkit_web_view_load_uri(view, std::string(kAppEntryUri).c_str());
}

// ---- construction ----------------------------------------------------------------

WebKitWebContext* make_web_context(const std::filesystem::path& data_dir) {
  const std::string data = (data_dir / "data").string();
  const std::string cache = (data_dir / "cache").string();
  WebKitWebsiteDataManager* manager = webkit_website_data_manager_new(
      "base-data-directory", data.c_str(), "base-cache-directory", cache.c_str(), nullptr);
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(manager);
  g_object_unref(manager);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The web process module, from its folder beside the program's; it sets itself up
  // for the page on the origin it is given. Without it every answer comes in its reply.
  if (auto folder = resolve_sibling_executable(TP_WEB_PROCESS_DIR_FROM_BIN)) {
    webkit_web_context_set_web_extensions_directory(context, folder->lexically_normal().c_str());
    webkit_web_context_set_web_extensions_initialization_user_data(
        context, g_variant_new_string(std::string(kAppOrigin).c_str()));
  }
  webkit_web_context_register_uri_scheme(context, std::string(kAppScheme).c_str(), on_scheme_request, nullptr, nullptr);
  WebKitSecurityManager* security = webkit_web_context_get_security_manager(context);
  webkit_security_manager_register_uri_scheme_as_secure(security, std::string(kAppScheme).c_str());
  webkit_security_manager_register_uri_scheme_as_cors_enabled(security, std::string(kAppScheme).c_str());
  return context;
}

void set_window_icon(GtkWindow* window) {
  const pages::PageFile* file = pages::find_page_file("/favicon.png");
  if (!file) return;
  auto png = pages::decode(*file);
  if (!png) return;
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return;
  gdk_pixbuf_loader_set_size(loader, 32, 32);
  if (gdk_pixbuf_loader_write(loader, reinterpret_cast<const guchar*>(png->data()), png->size(), nullptr) &&
      gdk_pixbuf_loader_close(loader, nullptr)) {
    if (GdkPixbuf* icon = gdk_pixbuf_loader_get_pixbuf(loader)) gtk_window_set_icon(window, icon);
  } else {
    gdk_pixbuf_loader_close(loader, nullptr);
  }
  g_object_unref(loader);
}

}  // namespace

void MainWindow::present(guint32 timestamp) {
  gtk_window_deiconify(window_);
  gtk_widget_show(GTK_WIDGET(window_));
  gtk_window_present_with_time(window_, timestamp);
}

void MainWindow::emit(std::string_view name, const Json& payload) { state_->events->emit(name, payload); }

MainWindow& create_main_window(const WindowOptions& options) {
  auto* self = new MainWindow();  // lives as long as the process
  auto* state = new MainWindow::State();
  state->self = self;
  state->context = options.context;
  state->commands = options.commands;
  // Only the application's page can listen (the bridge refuses every other), so
  // the gate stays open: a listened name means the app page is shown.
  state->events = std::make_unique<app::EventGate>(kHeldEventsCap, [state](const std::string& name,
                                                                           const Json& payload) {
    const std::string script = event_script(name, payload);
    webkit_web_view_evaluate_javascript(state->view, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                        nullptr, nullptr, nullptr, nullptr);
  });
  state->events->set_open(true);
  for (auto& [name, payload] : std::exchange(g_early_events, {})) state->events->emit(name, payload);
  self->state_ = state;

  const WindowConfig& config = options.context->window;
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  self->window_ = GTK_WINDOW(window);
  gtk_widget_set_name(window, std::string(config.label).c_str());
  gtk_window_set_title(self->window_, std::string(config.title).c_str());
  gtk_window_set_default_size(self->window_, config.width, config.height);
  set_window_icon(self->window_);
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);

  GtkWidget* column = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  gtk_container_add(GTK_CONTAINER(window), column);
  GtkWidget* top = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
  self->top_area_ = GTK_BOX(top);
  gtk_box_pack_start(GTK_BOX(column), top, FALSE, FALSE, 0);

  WebKitWebContext* web_context = make_web_context(options.website_data_dir);
  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler_with_reply(content, "trawlpelican", nullptr);
  const auto add_start_script = [content](const std::string& source) {
    WebKitUserScript* script =
        webkit_user_script_new(source.c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME, WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START,
                               nullptr, nullptr);
    webkit_user_content_manager_add_script(content, script);
    webkit_user_script_unref(script);
  };
  if (const std::string test_base = test_service_base(); !test_base.empty())
    add_start_script("window.__TP_SERVICE_BASE__ = " + to_json_text(Json(test_base)) + ";");
#ifdef TP_TEST_HOOKS
  if (const std::string seed = test_storage_seed_script(); !seed.empty()) add_start_script(seed);
#endif
  g_signal_connect(content, "script-message-with-reply-received::trawlpelican", G_CALLBACK(on_script_message), state);

  GtkWidget* view = GTK_WIDGET(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", web_context, "user-content-manager", content, nullptr));
  g_object_unref(content);
  g_object_unref(web_context);
  self->view_ = view;
  state->view = WEBKIT_WEB_VIEW(view);
  WebKitSettings* settings = webkit_web_view_get_settings(state->view);
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, options.developer_extras);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  // Without a GPU render node (virtual displays, some remote sessions) accelerated
  // drawing leaves the view blank: draw in software there.
  if (!std::filesystem::exists("/dev/dri")) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), state);
  g_signal_connect(view, "create", G_CALLBACK(on_create), state);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), state);
  g_signal_connect(view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), state);
  g_signal_connect(view, "user-message-received", G_CALLBACK(on_user_message), state);
  gtk_box_pack_start(GTK_BOX(column), view, TRUE, TRUE, 0);

  webkit_web_view_load_uri(state->view, std::string(kAppEntryUri).c_str());
  gtk_widget_show_all(window);
  gtk_widget_grab_focus(view);
  self->present();
  g_main_window = self;
  return *self;
}

MainWindow* main_window() { return g_main_window; }

app::EventSink& window_events() {
  struct Sink : app::EventSink {
    void emit(std::string_view name, const Json& payload) override { post_event(std::string(name), payload); }
  };
  static Sink sink;
  return sink;
}

void post_event(std::string name, Json payload) {
  struct Event {
    std::string name;
    Json payload;
  };
  g_main_context_invoke(nullptr, [](gpointer p) -> gboolean {
    std::unique_ptr<Event> e(static_cast<Event*>(p));
    if (MainWindow* w = main_window()) w->emit(e->name, e->payload);
    else hold(g_early_events, e->name, e->payload);
    return G_SOURCE_REMOVE;
  }, new Event{std::move(name), std::move(payload)});
}

}  // namespace tp::shell
