// The command bridge: the core's single front door for the page.
//
// `dispatch(command, args_json_text, reply)` finds the command by its exact name
// and runs it where its row says (src/app/command_table.hpp); `reply` is answered
// exactly once, possibly before `dispatch` returns, possibly later from another
// thread. Transports (the window's web view, the development harness) call
// `dispatch` from any thread and never wait in it: it only queues work.
//
// Threads:
//   - the serial command thread runs synchronous commands one at a time, in the
//     order their calls reached `dispatch`;
//   - the polled lane does the same for the cheap reads the page polls, so they
//     never wait behind a slow synchronous command;
//   - the runtime pool (a few threads) decodes the arguments of asynchronous
//     commands, runs the searches' tasks and answers finished works;
//   - every blocking work runs on a thread of its own, so a work that never ends
//     holds only that thread and delays no other call.
//
// Answers:
//   - unknown command:      command `NAME` not found
//   - bad argument text:    invalid args for command `NAME`: ...
//   - missing state:        state `KEY` is not managed for command `NAME`
//   - argument complaints:  see Args in command_table.hpp
//   - a body's error:       its outermost message, unchanged
//   - a work that throws:   task failed abnormally: MESSAGE
//
//     tp::app::Bridge bridge(state, tp::app::app_commands());
//     bridge.dispatch("home_dir", "{}", tp::app::Reply([](tp::app::Answer a) {
//       std::puts(a.envelope().c_str());
//     }));
#pragma once

#include "app/answer.hpp"
#include "app/command_table.hpp"
#include "app/managed_state.hpp"

#include <memory>
#include <string>

namespace tp::app {

struct BridgeOptions {
  size_t runtime_threads = 0;  // 0: between 2 and 4, from the machine's parallelism
};

class Bridge {
 public:
  Bridge(std::shared_ptr<ManagedState> state, CommandTable table, BridgeOptions options = {});
  // Waits for queued synchronous and runtime work; works still running on their
  // own threads are abandoned (their answers are dropped).
  ~Bridge();
  Bridge(const Bridge&) = delete;
  Bridge& operator=(const Bridge&) = delete;

  // `args_json_text` is the JSON object of arguments; empty text counts as {}.
  void dispatch(std::string command, std::string args_json_text, Reply reply);

 private:
  struct Core;
  std::shared_ptr<Core> core_;
};

}  // namespace tp::app
