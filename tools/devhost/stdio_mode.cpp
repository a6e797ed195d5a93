// --stdio: one invocation per input line, one line per answer (in completion
// order) and per event on standard output. At the end of input the answers still
// due are awaited before the process ends.
#include "devhost.hpp"

#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace tp::devhost {

StdioHost::StdioHost() = default;

void StdioHost::write_line(const std::string& line) {
  std::lock_guard lock(out_mutex_);
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fputc('\n', stdout);
  std::fflush(stdout);
}

void StdioHost::emit(std::string_view name, const Json& payload) { write_line(event_line(name, payload)); }

int StdioHost::run(app::Bridge& bridge) {
  std::string line;
  while (std::getline(std::cin, line)) {
    if (line.find_first_not_of(" \t\r") == std::string::npos) continue;  // blank lines carry nothing
    app::Envelope invocation;
    std::string error;
    if (!app::decode_envelope(line, invocation, error)) {
      write_line(answer_line(invocation.id_text, app::Answer::rejection(error)));
      continue;
    }
    {
      std::lock_guard lock(pending_mutex_);
      ++pending_;
    }
    bridge.dispatch(std::move(invocation.cmd), std::move(invocation.args_text),
                    app::Reply([this, id = invocation.id_text](app::Answer answer) {
                      write_line(answer_line(id, answer));
                      std::lock_guard lock(pending_mutex_);
                      --pending_;
                      all_answered_.notify_all();
                    }));
  }
  std::unique_lock lock(pending_mutex_);
  all_answered_.wait(lock, [this] { return pending_ == 0; });
  return 0;
}

}  // namespace tp::devhost
