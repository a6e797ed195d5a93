// --http: the page and the bridge over loopback HTTP for browser tests.
//
// Only this user's own browser tabs may talk to it: the server binds 127.0.0.1,
// every request must carry the random token (the `x-trawlpelican-token` header,
// a `token` query parameter, or the cookie set when the page was opened with
// `?token=`), its Host must name this server (no DNS rebinding) and an Origin,
// when sent, must be this server's (no other site's page can call in).
#include "devhost.hpp"

#include "app/menu.hpp"
#include "app/second_instance.hpp"
#include "pages/page_files.hpp"

#include <httplib.h>
#include <sys/random.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <deque>
#include <future>

namespace tp::devhost {
namespace {

constexpr size_t kMaxHeldEvents = 256;
// Bridge answers go out uncompressed: over loopback, compressing a page of hits
// costs twenty times what sending it does. The library compresses only the bare
// "application/json" type, so the charset parameter keeps answers as they are.
constexpr const char* kAnswerType = "application/json; charset=utf-8";
constexpr const char* kCookieName = "tp_token";

std::string random_token() {
  unsigned char bytes[16];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n > 0) got += static_cast<size_t>(n);
  }
  static const char* hex = "0123456789abcdef";
  std::string out;
  for (unsigned char b : bytes) {
    out += hex[b >> 4];
    out += hex[b & 15];
  }
  return out;
}

bool same_text(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < a.size(); ++i) diff |= static_cast<unsigned char>(a[i] ^ b[i]);
  return diff == 0;
}

std::string cookie_value(const std::string& header, std::string_view name) {
  size_t pos = 0;
  while (pos < header.size()) {
    size_t end = header.find(';', pos);
    if (end == std::string::npos) end = header.size();
    std::string_view part(header.data() + pos, end - pos);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    if (part.size() > name.size() && part.substr(0, name.size()) == name && part[name.size()] == '=')
      return std::string(part.substr(name.size() + 1));
    pos = end + 1;
  }
  return {};
}

void refuse(httplib::Response& res, int status, std::string_view why) {
  res.status = status;
  res.set_content(std::string(why), "text/plain; charset=utf-8");
}

// The body of a test door's request, when it is a JSON object; else refused.
std::optional<Json> object_body(const httplib::Request& req, httplib::Response& res) {
  auto body = Json::parse(req.body, nullptr, false);
  if (body.is_discarded() || !body.is_object()) {
    refuse(res, 400, "expected a JSON object");
    return std::nullopt;
  }
  return body;
}

// Who may talk to the server: a request naming this server as its Host, from
// this server's page when it names an Origin, carrying the token.
class Access {
 public:
  Access(int port, std::string token)
      : token_(std::move(token)),
        port_text_(std::to_string(port)),
        origin_("http://127.0.0.1:" + port_text_),
        origin_by_name_("http://localhost:" + port_text_) {}

  httplib::Server::HandlerResponse check(const httplib::Request& req, httplib::Response& res) const {
    const std::string host = req.get_header_value("Host");
    if (host != "127.0.0.1:" + port_text_ && host != "localhost:" + port_text_) {
      refuse(res, 403, "foreign host");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (req.has_header("Origin")) {
      const std::string from = req.get_header_value("Origin");
      if (from != origin_ && from != origin_by_name_) {
        refuse(res, 403, "foreign origin");
        return httplib::Server::HandlerResponse::Handled;
      }
    }
    const bool by_query = same_text(req.get_param_value("token"), token_);
    if (!by_query && !same_text(req.get_header_value("x-trawlpelican-token"), token_) &&
        !same_text(cookie_value(req.get_header_value("Cookie"), kCookieName), token_)) {
      refuse(res, 403, "missing or wrong token");
      return httplib::Server::HandlerResponse::Handled;
    }
    if (by_query) {
      // The page's own scripts and styles are fetched without the query: a cookie carries it.
      res.set_header("Set-Cookie", std::string(kCookieName) + "=" + token_ + "; Path=/; HttpOnly; SameSite=Strict");
    }
    return httplib::Server::HandlerResponse::Unhandled;
  }

 private:
  std::string token_;
  std::string port_text_;
  std::string origin_;
  std::string origin_by_name_;
};

}  // namespace

struct HttpHost::Listener {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<std::string> queue;  // SSE chunks not yet written; guarded by mutex
};

HttpHost::HttpHost(bool test_endpoints)
    : test_endpoints_(test_endpoints),
      gate_(kMaxHeldEvents, [this](const std::string& name, const Json& payload) {
        // Called under the gate's lock; the listeners' list has its own.
        const std::string chunk = "data: " + event_line(name, payload) + "\n\n";
        std::lock_guard lock(listeners_mutex_);
        for (const auto& l : listeners_) {
          std::lock_guard l_lock(l->mutex);
          l->queue.push_back(chunk);
          l->ready.notify_all();
        }
      }) {}
HttpHost::~HttpHost() = default;

void HttpHost::emit(std::string_view name, const Json& payload) { gate_.emit(name, payload); }

void HttpHost::add_listener(const std::shared_ptr<Listener>& listener) {
  {
    std::lock_guard lock(listeners_mutex_);
    listeners_.push_back(listener);
  }
  gate_.set_open(true);
}

void HttpHost::remove_listener(const std::shared_ptr<Listener>& listener) {
  bool none_left;
  {
    std::lock_guard lock(listeners_mutex_);
    std::erase(listeners_, listener);
    none_left = listeners_.empty();
  }
  if (none_left) gate_.set_open(false);
}

int HttpHost::run(app::Bridge& bridge) {
  httplib::Server server;
  // A call whose work never ends holds its request thread: allow plenty of them.
  server.new_task_queue = [] { return new httplib::ThreadPool(64); };
  // A connection is never closed under a browser that may still send on it: one it
  // opened ahead or kept after a call waits here longer than the browser keeps it
  // (Chromium: five minutes). At the library's 5 s a page held up that long on a
  // busy machine found its next call's connection gone ("Failed to fetch").
  server.set_keep_alive_timeout(10 * 60);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) {
    std::fprintf(stderr, "trawlpelican-devhost: cannot listen on 127.0.0.1\n");
    return 1;
  }
  const std::string token = random_token();
  server.set_pre_routing_handler([access = Access(port, token)](const httplib::Request& req,
                                                                httplib::Response& res) { return access.check(req, res); });
  route_bridge(server, bridge);
  route_events(server);
  if (test_endpoints_) route_test_doors(server);
  route_page(server);

  std::printf("http://127.0.0.1:%d/?token=%s\n", port, token.c_str());
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

// `POST /ipc`: one invocation, answered once the bridge answers it.
void HttpHost::route_bridge(httplib::Server& server, app::Bridge& bridge) {
  server.Post("/ipc", [this, &bridge](const httplib::Request& req, httplib::Response& res) {
    app::Envelope invocation;
    std::string error;
    if (!app::decode_envelope(req.body, invocation, error)) {
      res.set_content(answer_line(invocation.id_text, app::Answer::rejection(error)), kAnswerType);
      return;
    }
    const std::string cmd = invocation.cmd;
    const std::string args_text = invocation.args_text;
    auto promise = std::make_shared<std::promise<app::Answer>>();
    auto answered = promise->get_future();
    bridge.dispatch(std::move(invocation.cmd), std::move(invocation.args_text),
                    app::Reply([promise](app::Answer a) { promise->set_value(std::move(a)); }));
    app::Answer answer = answered.get();
    if (answer.ok) gate_.follow_call(cmd, args_text);
    res.set_content(answer_line(invocation.id_text, answer), kAnswerType);
  });
}

// `GET /events`: a Server-Sent Events stream of the events, one listener each.
void HttpHost::route_events(httplib::Server& server) {
  server.Get("/events", [this](const httplib::Request&, httplib::Response& res) {
    auto listener = std::make_shared<Listener>();
    add_listener(listener);
    res.set_header("Cache-Control", "no-cache");
    res.set_chunked_content_provider(
        "text/event-stream",
        [listener](size_t, httplib::DataSink& sink) {
          std::string chunk;
          {
            std::unique_lock lock(listener->mutex);
            listener->ready.wait_for(lock, std::chrono::seconds(15), [&] { return !listener->queue.empty(); });
            while (!listener->queue.empty()) {
              chunk += listener->queue.front();
              listener->queue.pop_front();
            }
          }
          if (chunk.empty()) chunk = ": keep-alive\n\n";  // finds a closed connection
          return sink.write(chunk.data(), chunk.size());
        },
        [this, listener](bool) { remove_listener(listener); });
  });
}

// Test-only doors for what only the desktop can do. Each answers the event it
// fired ({"event":NAME,"payload":PAYLOAD}) or null.
void HttpHost::route_test_doors(httplib::Server& server) {
  auto fire = [this](httplib::Response& res, std::string_view name, const Json& payload) {
    emit(name, payload);
    res.set_content(event_line(name, payload), "application/json");
  };
  // Any event: {"event":NAME,"payload":PAYLOAD}.
  server.Post("/test/emit", [fire](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    if (!body->contains("event") || !(*body)["event"].is_string()) return refuse(res, 400, "expected \"event\"");
    fire(res, (*body)["event"].get<std::string>(), body->value("payload", Json(nullptr)));
  });
  // A menu item chosen: {"id":MENU-ID}; a web page to open is answered as {"url":URL}.
  server.Post("/test/menu", [fire](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    if (!body->contains("id") || !(*body)["id"].is_string()) return refuse(res, 400, "expected \"id\"");
    const MenuAction action = menu_action((*body)["id"].get<std::string>());
    if (action.kind == MenuAction::Kind::Event) return fire(res, action.event, action.payload);
    if (action.kind == MenuAction::Kind::OpenUrl) return res.set_content(to_json_text(Json{{"url", action.url}}), "application/json");
    res.set_content("null", "application/json");
  });
  // A later launch handing over: {"cwd":FOLDER,"argv":["trawlpelican",ARGS...]}.
  server.Post("/test/second-launch", [fire](const httplib::Request& req, httplib::Response& res) {
    auto body = object_body(req, res);
    if (!body) return;
    std::vector<std::string> argv;
    const Json list = body->value("argv", Json::array());
    if (!list.is_array()) return refuse(res, 400, "\"argv\" must be a list");
    for (const auto& a : list) {
      if (!a.is_string()) return refuse(res, 400, "\"argv\" must hold strings");
      argv.push_back(a.get<std::string>());
    }
    const std::string cwd = body->value("cwd", std::string());
    auto event = second_instance_event(argv, cwd);
    if (event) return fire(res, event->name, event->payload);
    res.set_content("null", "application/json");
  });
}

// Every other `GET`: the page's files.
void HttpHost::route_page(httplib::Server& server) {
  server.Get(R"(/.*)", [](const httplib::Request& req, httplib::Response& res) {
    auto page = pages::respond(req.path);
    res.status = page.status;
    res.set_header("Content-Security-Policy", std::string(pages::content_security_policy()));
    res.set_header("X-Content-Type-Options", "nosniff");
    if (page.status == 200) res.set_content(std::move(page.body), std::string(page.content_type));
    else refuse(res, page.status, page.status == 404 ? "not found" : "page file is damaged");
  });
}

}  // namespace tp::devhost
