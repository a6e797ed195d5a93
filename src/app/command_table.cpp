// Argument complaints of the bridge and the name lookup of the command table.
#include "app/command_table.hpp"

#include "common/base64.hpp"

namespace tp::app {

Result<const json::JsonValue*> Args::raw(std::string_view key) const {
  if (object_.count_members(key) > 1) return invalid(key, json::duplicate_field(key));
  const json::JsonValue* v = object_.find(key);
  if (!v) return missing(key);
  return v;
}

Result<std::optional<std::string>> Args::read_optional_base64(const json::JsonValue& v) {
  const auto text = TP_TRY(json::Reader<std::optional<std::string>>::read(v));
  if (!text) return std::optional<std::string>{};
  auto bytes = decode_base64(*text);
  if (!bytes) return Error("invalid value: expected base64 text");
  return bytes;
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
  std::string name = command.name;
  rows_.insert_or_assign(std::move(name), std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
  auto it = rows_.find(std::string(name));
  return it == rows_.end() ? nullptr : &it->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> out;
  for (const auto& [name, row] : rows_) out.push_back(name);
  return out;
}

}  // namespace tp::app
