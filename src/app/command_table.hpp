// The command table: one row per command the page can call, saying how its
// call is run and what its body is.
//
// A row is one of four kinds:
//   - serial: the body runs on the serial command thread, one call at a time in
//     arrival order (never the window's thread);
//   - polled: the same on a lane of its own, for the cheap reads the page polls
//     (search status and pages, cancel, clear, the index status): a slow serial
//     command (a plugin check of 20 seconds) never holds them up;
//   - runtime task: the body runs on a worker of the runtime pool (the searches);
//   - blocking task: `prepare` runs on a runtime worker, decodes the arguments and
//     makes the checks, and returns the work; the work runs on a thread of its
//     own, so a work that never ends delays no other call.
// Bodies read their page arguments through `Args`, in the row's order, and
// return at the first failure (TP_TRY); the complaint texts name the command and
// the key. Every argument is read before the body asks for its managed state
// (`require_state`) or checks a value, so `describe` sees them all:
//
//     table.add(polled("get_results", {}, [](const Call& c) -> Result<Json> {
//       const uint64_t id = TP_TRY(c.args.u64("searchId"));
//       TP_TRY(require_state(c, StateKey::kSessions));
//       ...
//     }));
#pragma once

#include "app/managed_state.hpp"
#include "common/error.hpp"
#include "common/json.hpp"
#include "common/json_decode.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tp::app {

// One argument as a body reads it: its key, what it accepts, whether it may be
// absent, and a record's fields in their table order.
struct ArgShape {
  std::string key;
  json::Shape shape;
  bool required = true;
  std::vector<ArgShape> fields;
};

// The argument object of one call, with readers that word the bridge's complaints:
//   command `get_results` missing required key `limit`
//   invalid args `limit` for command `get_results`: invalid type: floating point `1000.0`, expected u64
class Args {
 public:
  Args(std::string_view command, const json::JsonValue& object) : command_(command), object_(object) {}
  // Arguments that are only noted: every reader appends what it reads to `read`
  // and yields an empty value.
  Args(std::string_view command, std::vector<ArgShape>& read);

  Result<std::string> text(std::string_view key) const { return get(key, json::read_text, false); }
  Result<bool> boolean(std::string_view key) const { return get(key, json::read_bool, false); }
  Result<uint64_t> u64(std::string_view key) const { return get(key, json::read_u64, false); }
  Result<std::optional<std::string>> optional_text(std::string_view key) const {
    return get(key, json::Reader<std::optional<std::string>>::read, true);
  }
  Result<std::optional<uint64_t>> optional_u64(std::string_view key) const {
    return get(key, json::Reader<std::optional<uint64_t>>::read, true);
  }
  // Bytes sent as base64 text (the `path_bytes` of a hit whose file name is not
  // UTF-8, sent back unchanged); none when absent or null.
  Result<std::optional<std::string>> optional_base64(std::string_view key) const {
    return get(key, read_optional_base64, true);
  }
  // A record argument: an object, or an array of its fields in order.
  template <typename R>
  Result<R> record(std::string_view key, const json::Record<R>& spec) const {
    if (read_) {
      std::vector<ArgShape> fields;
      for (const auto& f : spec.fields()) fields.push_back({std::string(f.name), f.shape, !f.has_default, {}});
      note(key, {spec.name()}, true, std::move(fields));
      return R{};
    }
    return get(key, [&spec](const json::JsonValue& v) { return spec.decode(v); }, false);
  }
  // The raw value of a required key, for a reader written elsewhere.
  Result<const json::JsonValue*> raw(std::string_view key) const;

  std::string_view command() const { return command_; }

 private:
  // Reads `key` with `reader` (Result<T>(const JsonValue&)). An absent key is
  // "no value" when `absent_ok` (T is then an optional), else a rejection.
  template <typename F>
  auto get(std::string_view key, F reader, bool absent_ok) const
      -> decltype(reader(std::declval<const json::JsonValue&>())) {
    using R = decltype(reader(std::declval<const json::JsonValue&>()));
    if (read_) {
      using T = std::decay_t<decltype(*std::declval<R&>())>;
      note(key, json::ShapeOf<T>::get(), !absent_ok);
      return T{};
    }
    if (object_.count_members(key) > 1) return invalid(key, json::duplicate_field(key));
    const json::JsonValue* v = object_.find(key);
    if (!v) {
      if (absent_ok) return reader(json::JsonValue{});  // absent reads like null
      return missing(key);
    }
    R r = reader(*v);
    if (!r) return invalid(key, r.error());
    return r;
  }
  static Result<std::optional<std::string>> read_optional_base64(const json::JsonValue& v);
  void note(std::string_view key, json::Shape shape, bool required, std::vector<ArgShape> fields = {}) const;
  Error missing(std::string_view key) const;
  Error invalid(std::string_view key, const Error& complaint) const;

  std::string_view command_;
  const json::JsonValue& object_;
  std::vector<ArgShape>* read_ = nullptr;  // set when only noting what is read
};

// What a body gets for one call.
struct Call {
  std::string_view command;
  ManagedState& state;
  const Args& args;
};

using Body = std::function<Result<Json>(const Call&)>;
// A result the body has already written as compact JSON text (a page of hits:
// building a JSON value first would cost more than the whole page).
struct JsonText {
  std::string text;
};
using TextBody = std::function<Result<JsonText>(const Call&)>;
using BlockingWork = std::function<Result<Json>()>;
using Prepare = std::function<Result<BlockingWork>(const Call&)>;

enum class Runs { kSerial, kPolled, kRuntimeTask, kBlockingTask };

struct Command {
  std::string name;
  Runs runs = Runs::kSerial;
  std::vector<StateKey> state;  // resolved in this order, before the page arguments
  Body body = {};               // kSerial, kPolled and kRuntimeTask: one of these two
  TextBody text_body = {};
  Prepare prepare = {};         // kBlockingTask
};

inline Command serial(std::string name, std::vector<StateKey> state, Body body) {
  return {.name = std::move(name), .runs = Runs::kSerial, .state = std::move(state), .body = std::move(body)};
}
inline Command serial(std::string name, std::vector<StateKey> state, TextBody body) {
  return {.name = std::move(name), .runs = Runs::kSerial, .state = std::move(state), .text_body = std::move(body)};
}
inline Command polled(std::string name, std::vector<StateKey> state, Body body) {
  return {.name = std::move(name), .runs = Runs::kPolled, .state = std::move(state), .body = std::move(body)};
}
inline Command polled(std::string name, std::vector<StateKey> state, TextBody body) {
  return {.name = std::move(name), .runs = Runs::kPolled, .state = std::move(state), .text_body = std::move(body)};
}
inline Command runtime_task(std::string name, std::vector<StateKey> state, Body body) {
  return {.name = std::move(name), .runs = Runs::kRuntimeTask, .state = std::move(state), .body = std::move(body)};
}
inline Command runtime_task(std::string name, std::vector<StateKey> state, TextBody body) {
  return {.name = std::move(name), .runs = Runs::kRuntimeTask, .state = std::move(state),
          .text_body = std::move(body)};
}
inline Command blocking_task(std::string name, std::vector<StateKey> state, Prepare prepare) {
  return {.name = std::move(name), .runs = Runs::kBlockingTask, .state = std::move(state),
          .prepare = std::move(prepare)};
}

// The check the bridge makes for a row's state, for a body that must decode its
// arguments first (the searches: `request` before `sessions` and `pluginIndex`).
Status require_state(const Call& call, StateKey key);

// Commands by exact name (bytes, case-sensitive, no trimming).
class CommandTable {
 public:
  // Adds a row; a row with the same name replaces the earlier one.
  void add(Command command);
  const Command* find(std::string_view name) const;
  size_t size() const { return rows_.size(); }
  std::vector<std::string> names() const;

 private:
  std::unordered_map<std::string, Command> rows_;
};

// The commands the application's page can call.
CommandTable app_commands();

// The rows of `table` by name, each with how it runs and the arguments its
// decoders read, in order ({"name", "runs", "args": [{"key", "type", "nullable",
// "required", "fields"?}]}). Each body is called with noted arguments and no
// managed state, so it stops at its first `require_state`; a row that resolves
// its state before its arguments cannot be described and is an error.
Result<Json> describe(const CommandTable& table);
// The description of `app_commands()` and of the module commands the window
// answers itself (named, "runs": "window", their arguments read by the window).
// The page's command map is checked against it.
Result<Json> describe_page_commands();

}  // namespace tp::app
