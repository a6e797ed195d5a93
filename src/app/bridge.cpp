// Dispatch of command calls onto the serial command thread, the runtime pool and
// per-work threads, and the turning of outcomes into answers.
#include "app/bridge.hpp"

#include "common/fatal.hpp"

#include <asio/post.hpp>
#include <asio/thread_pool.hpp>
#include <fmt/format.h>

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace tp::app {

struct Bridge::Core {
  Core(std::shared_ptr<ManagedState> s, CommandTable t, size_t runtime_threads)
      : state(std::move(s)), table(std::move(t)), runtime(runtime_threads) {}

  const std::shared_ptr<ManagedState> state;
  const CommandTable table;  // never changes after construction: rows can be shared by pointer
  asio::thread_pool serial{1};
  asio::thread_pool polled{1};  // the polled reads: never behind a slow serial command
  asio::thread_pool runtime;
};

namespace {

// A handler for the pools and work threads. Bodies and works have their failures
// answered already; anything escaping here is a broken invariant of the bridge
// itself, and ends the program as one line and status 101, not an abort.
template <typename F>
auto guarded(F f) {
  return [f = std::move(f)]() mutable {
    try {
      f();
    } catch (const std::exception& e) {
      fatal_stop(fmt::format("command bridge thread failed: {}", e.what()));
    } catch (...) {
      fatal_stop("command bridge thread failed");
    }
  };
}

std::string failure_text(std::string_view prefix, std::exception_ptr e) {
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& ex) {
    return fmt::format("{}: {}", prefix, ex.what());
  } catch (...) {
    return std::string(prefix);
  }
}

// The argument object of a call, or the rejection of text that is not one.
std::optional<json::JsonValue> parse_args(std::string_view command, const std::string& text, Reply& reply) {
  if (text.find_first_not_of(" \t\r\n") == std::string::npos) {
    json::JsonValue empty;
    empty.kind = json::JsonValue::Kind::Object;
    return empty;
  }
  auto parsed = json::parse_strict(text);
  if (!parsed) {
    reply.reject(fmt::format("invalid args for command `{}`: {}", command, parsed.error().message()));
    return std::nullopt;
  }
  if (!parsed->is_object()) {
    reply.reject(fmt::format("invalid args for command `{}`: {}", command,
                             json::invalid_type(*parsed, "a map").message()));
    return std::nullopt;
  }
  return std::move(*parsed);
}

bool resolve_state(const Command& row, ManagedState& state, const Args& args, Reply& reply) {
  for (StateKey key : row.state) {
    auto present = require_state(Call{row.name, state, args}, key);
    if (!present) {
      reply.reject(present.error().message());
      return false;
    }
  }
  return true;
}

void answer(Reply& reply, Result<Json> result) {
  if (result) reply.resolve(*result);
  else reply.reject(result.error().message());
}

// Serial commands and runtime tasks: arguments, state, body, answer, on this thread.
void run_body(const Command& row, ManagedState& state, const std::string& args_text, Reply& reply) {
  auto args = parse_args(row.name, args_text, reply);
  if (!args) return;
  const Args reader(row.name, *args);
  if (!resolve_state(row, state, reader, reply)) return;
  try {
    const Call call{row.name, state, reader};
    if (row.text_body) {
      Result<JsonText> result = row.text_body(call);
      if (result) reply.answer(Answer::success(std::move(result->text)));
      else reply.reject(result.error().message());
    } else {
      answer(reply, row.body(call));
    }
  } catch (...) {
    reply.reject(failure_text(fmt::format("command `{}` failed abnormally", row.name), std::current_exception()));
  }
}

}  // namespace

Bridge::Bridge(std::shared_ptr<ManagedState> state, CommandTable table, BridgeOptions options) {
  size_t threads = options.runtime_threads;
  if (threads == 0) threads = std::clamp<size_t>(std::thread::hardware_concurrency(), 2, 4);
  core_ = std::make_shared<Core>(std::move(state), std::move(table), threads);
}

Bridge::~Bridge() {
  core_->serial.join();
  core_->polled.join();
  core_->runtime.join();
}

void Bridge::dispatch(std::string command, std::string args_json_text, Reply reply) {
  const Command* row = core_->table.find(command);
  if (!row) {
    reply.reject(fmt::format("command `{}` not found", command));
    return;
  }
  switch (row->runs) {
    case Runs::kSerial:
      asio::post(core_->serial, guarded([core = core_, row, args = std::move(args_json_text),
                                         reply = std::move(reply)]() mutable {
        run_body(*row, *core->state, args, reply);
      }));
      return;
    case Runs::kPolled:
      asio::post(core_->polled, guarded([core = core_, row, args = std::move(args_json_text),
                                         reply = std::move(reply)]() mutable {
        run_body(*row, *core->state, args, reply);
      }));
      return;
    case Runs::kRuntimeTask:
      asio::post(core_->runtime, guarded([core = core_, row, args = std::move(args_json_text),
                                          reply = std::move(reply)]() mutable {
        run_body(*row, *core->state, args, reply);
      }));
      return;
    case Runs::kBlockingTask:
      asio::post(core_->runtime, guarded([core = core_, row, args_text = std::move(args_json_text),
                                          reply = std::move(reply)]() mutable {
        auto args = parse_args(row->name, args_text, reply);
        if (!args) return;
        const Args reader(row->name, *args);
        if (!resolve_state(*row, *core->state, reader, reply)) return;
        std::optional<Result<BlockingWork>> prepared;
        try {
          prepared.emplace(row->prepare(Call{row->name, *core->state, reader}));
        } catch (...) {
          reply.reject(failure_text(fmt::format("command `{}` failed abnormally", row->name), std::current_exception()));
          return;
        }
        if (!*prepared) {
          reply.reject(prepared->error().message());
          return;
        }
        // Shared so that a thread that cannot start leaves the answer to us.
        auto held = std::make_shared<Reply>(std::move(reply));
        try {
          std::thread(guarded([core, work = std::move(**prepared), held]() mutable {
            std::optional<Result<Json>> result;
            std::string failure;
            try {
              result.emplace(work());
            } catch (...) {
              failure = failure_text("task failed abnormally", std::current_exception());
            }
            work = nullptr;  // the work's arguments end with the work
            asio::post(core->runtime, guarded([held, result = std::move(result), failure = std::move(failure)]() mutable {
              if (result) answer(*held, std::move(*result));
              else held->reject(std::move(failure));
            }));
          })).detach();
        } catch (const std::system_error&) {
          held->reject("task failed abnormally: failed to spawn thread");
        }
      }));
      return;
  }
}

}  // namespace tp::app
