// The development harness: the application's core and command bridge without a
// window, driven over standard input/output or over loopback HTTP. For tests and
// development only; never installed with the application.
//
//   trawlpelican-devhost --stdio [--test-commands] [-- APP-ARGUMENTS...]
//   trawlpelican-devhost --http  [--test-commands] [-- APP-ARGUMENTS...]
//
// APP-ARGUMENTS are read as the application's own command line (the launch
// request handed out by `take_cli_launch`). --test-commands adds commands that
// exist only for tests of the bridge itself (test_commands.cpp).
//
// Wire format, the same as the page's bridge module (JSON text):
//   invocation  {"id":ID,"cmd":"NAME","args":{...}}      (args may be left out)
//   answer      {"id":ID,"ok":true,"value":VALUE} | {"id":ID,"ok":false,"error":"MESSAGE"}
//   event       {"event":"NAME","payload":PAYLOAD}
#pragma once

#include "app/bridge.hpp"
#include "app/envelope.hpp"
#include "app/event_gate.hpp"
#include "app/events.hpp"

#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace httplib {
class Server;
}

namespace tp::devhost {

// `{"id":ID,...answer...}`.
std::string answer_line(const std::string& id_text, const app::Answer& answer);

// `{"event":"NAME","payload":PAYLOAD}`.
std::string event_line(std::string_view name, const Json& payload);

// Adds the test-only commands to `table`.
void add_test_commands(app::CommandTable& table);

// --stdio: answers and events as lines on standard output.
class StdioHost : public app::EventSink {
 public:
  StdioHost();
  void emit(std::string_view name, const Json& payload) override;
  // Serves standard input to its end; answers the exit status.
  int run(app::Bridge& bridge);

 private:
  void write_line(const std::string& line);

  std::mutex out_mutex_;  // one whole line at a time
  std::mutex pending_mutex_;
  std::condition_variable all_answered_;
  size_t pending_ = 0;  // calls dispatched and not yet answered; guarded by pending_mutex_
};

// --http: the page files, `POST /ipc` and Server-Sent Events on `GET /events`, on
// 127.0.0.1 with a random port and token (first output line: the page address).
class HttpHost : public app::EventSink {
 public:
  explicit HttpHost(bool test_endpoints);
  ~HttpHost() override;
  void emit(std::string_view name, const Json& payload) override;
  // Serves until the process is ended; answers the exit status.
  int run(app::Bridge& bridge);

 private:
  struct Listener;
  void add_listener(const std::shared_ptr<Listener>& listener);
  void remove_listener(const std::shared_ptr<Listener>& listener);
  // The routes `run` serves, in the order they are matched.
  void route_bridge(httplib::Server& server, app::Bridge& bridge);
  void route_events(httplib::Server& server);
  void route_test_doors(httplib::Server& server);
  void route_page(httplib::Server& server);

  const bool test_endpoints_;
  std::mutex listeners_mutex_;
  std::vector<std::shared_ptr<Listener>> listeners_;  // guarded by listeners_mutex_
  // Events go out once a stream is open and the page listens to their name;
  // until then they are held, as the window holds them for a page still loading.
  app::EventGate gate_;
};

}  // namespace tp::devhost
