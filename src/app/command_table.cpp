// Argument complaints of the bridge and the name lookup of the command table.
#include "app/command_table.hpp"

#include "common/base64.hpp"
#include <algorithm>

namespace tp::app {
namespace {

json::JsonValue empty_object() {
  json::JsonValue object;
  object.kind = json::JsonValue::Kind::Object;
  return object;
}
// This is the empty object that a noting Args binds object_ to and that raw points at. It lives
// for the whole program, so neither refers to a temporary.
const json::JsonValue kNoArguments = empty_object();

std::string_view runs_name(Runs runs) {
  switch (runs) {
    case Runs::kSerial: return "serial";
    case Runs::kPolled: return "polled";
    case Runs::kRuntimeTask: return "runtime_task";
    case Runs::kBlockingTask: return "blocking_task";
  }
  // This is reached only by a value outside the four enumerators.
  return "";
}

// This recurses into record fields and adds "fields" only when there are some, so a plain argument
// has exactly four keys.
Json arg_json(const ArgShape& arg) {
  Json j = {{"key", arg.key}, {"type", arg.shape.type}, {"nullable", arg.shape.nullable}, {"required", arg.required}};
  if (!arg.fields.empty()) {
    j["fields"] = Json::array();
    for (const auto& f : arg.fields) j["fields"].push_back(arg_json(f));
  }
  return j;
}

}  // namespace

Args::Args(std::string_view command, std::vector<ArgShape>& read)
    : command_(command), object_(kNoArguments), read_(&read) {}

Result<const json::JsonValue*> Args::raw(std::string_view key) const {
  // When noting, raw records a required "custom" shape and hands back the empty object, so the
  // reader written elsewhere finds no members.
  if (read_) {
    note(key, {"custom"}, true);
    return &kNoArguments;
  }
  // A key repeated in the object is rejected before lookup instead of taking either value, the
  // same check that get makes.
  if (object_.count_members(key) > 1) return invalid(key, json::duplicate_field(key));
  const json::JsonValue* v = object_.find(key);
  if (!v) return missing(key);
  return v;
}

// Absent or null gives no value. Text that does not decode gives a bare error, which get then
// wraps with the key and the command.
Result<std::optional<std::string>> Args::read_optional_base64(const json::JsonValue& v) {
  const auto text = TP_TRY(json::Reader<std::optional<std::string>>::read(v));
  if (!text) return std::optional<std::string>{};
  auto bytes = decode_base64(*text);
  if (!bytes) return Error("invalid value: expected base64 text");
  return bytes;
}

void Args::note(std::string_view key, json::Shape shape, bool required, std::vector<ArgShape> fields) const {
  read_->push_back({std::string(key), std::move(shape), required, std::move(fields)});
}

Error Args::missing(std::string_view key) const {
  return err("command `{}` missing required key `{}`", command_, key);
}

Error Args::invalid(std::string_view key, const Error& complaint) const {
  return err("invalid args `{}` for command `{}`: {}", key, command_, complaint.message());
}

Status require_state(const Call& call, StateKey key) {
  if (call.state.has(key)) return {};
  return err("state `{}` is not managed for command `{}`", state_key_name(key), call.command);
}

void CommandTable::add(Command command) {
  // The name is copied first because the command is moved in the same call, and the order in which
  // the two arguments are evaluated is unspecified.
  std::string name = command.name;
  rows_.insert_or_assign(std::move(name), std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
  // A std::string is built for the lookup, and the match is exact in bytes.
  auto it = rows_.find(std::string(name));
  return it == rows_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, row] : rows_) out.push_back(name);
  return out;
}

Result<Json> describe(const CommandTable& table) {
  std::vector<std::string> names = table.names();
  // Sorting gives a fixed order, since the iteration order of unordered_map is unspecified.
  std::sort(names.begin(), names.end());
  Json rows = Json::array();
  for (const auto& name : names) {
    const Command& row = *table.find(name);
    // Rows listing state are refused because the bridge resolves that state before the body runs,
    // and here no state is managed.
    if (!row.state.empty()) return err("command `{}` resolves its state before its arguments", name);
    std::vector<ArgShape> read;
    const Args args(name, read);
    ManagedState none;
    const Call call{name, none, args};
    // Only the arguments are wanted: whatever the body answers is dropped.
    if (row.prepare) (void)row.prepare(call);
    else if (row.text_body) (void)row.text_body(call);
    else (void)row.body(call);
    Json described = {{"name", name}, {"runs", runs_name(row.runs)}, {"args", Json::array()}};
    for (const auto& arg : read) described["args"].push_back(arg_json(arg));
    rows.push_back(std::move(described));
  }
  return rows;
}

}  // namespace tp::app
