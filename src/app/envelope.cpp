// Reading the envelope of a call; the list of module commands.
#include "app/envelope.hpp"

#include "common/json_decode.hpp"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace tp::app {
namespace {

constexpr std::array<std::pair<std::string_view, ModuleCommand>, 5> kModuleCommands{{
    {"plugin:app|version", ModuleCommand::kAppVersion},
    {"plugin:event|listen", ModuleCommand::kEventListen},
    {"plugin:event|unlisten", ModuleCommand::kEventUnlisten},
    {"plugin:opener|open_url", ModuleCommand::kOpenUrl},
    {"plugin:dialog|open", ModuleCommand::kDialogOpen},
}};

}  // namespace

bool decode_envelope(std::string_view text, Envelope& envelope, std::string& error) {
  auto parsed = json::parse_strict(text);
  if (!parsed) {
    error = "invalid invocation: " + parsed.error().message();
    return false;
  }
  if (!parsed->is_object()) {
    error = "invalid invocation: " + json::invalid_type(*parsed, "a map").message();
    return false;
  }
  // `parse_strict` keeps repeated keys, so each envelope key is counted here. Repeats inside
  // `args` are let through, to be judged later.
  for (const char* key : {"id", "cmd", "args"}) {
    if (parsed->count_members(key) > 1) {
      error = "invalid invocation: " + json::duplicate_field(key).message();
      return false;
    }
  }
  const json::JsonValue* id = parsed->find("id");
  if (!id) {
    error = "invalid invocation: " + json::missing_field("id").message();
    return false;
  }
  envelope.id_text = json::write_text(*id);
  const json::JsonValue* cmd = parsed->find("cmd");
  if (!cmd) {
    error = "invalid invocation: " + json::missing_field("cmd").message();
    return false;
  }
  // A `cmd` that is not text is refused with the reader's own message, after the field name.
  auto name = json::read_text(*cmd);
  if (!name) {
    error = "invalid invocation: `cmd`: " + name.error().message();
    return false;
  }
  envelope.cmd = std::move(*name);
  // A missing `args` leaves `args_text` at its default "{}".
  if (const json::JsonValue* args = parsed->find("args")) {
    if (!args->is_object()) {
      error = "invalid invocation: `args`: " + json::invalid_type(*args, "a map").message();
      return false;
    }
    // Written back with duplicates and number kinds intact: the bridge judges them.
    envelope.args_text = json::write_text(*args);
  }
  return true;
}

// Only the prefix is tested, so an unlisted "plugin:" name still counts here;
// `find_module_command` decides whether it exists.
bool is_module_command_name(std::string_view command) { return command.starts_with("plugin:"); }

std::vector<std::string_view> module_command_names() {
  std::vector<std::string_view> names;
  for (const auto& [name, which] : kModuleCommands) names.push_back(name);
  return names;
}

// An exact, case-sensitive match against the table, in table order.
std::optional<ModuleCommand> find_module_command(std::string_view command) {
  for (const auto& [name, which] : kModuleCommands)
    if (name == command) return which;
  return std::nullopt;
}

// Only the name is interpolated, so the text is the same for every refused module command.
std::string module_refusal(std::string_view command) { return fmt::format("command {} not allowed", command); }

}  // namespace tp::app
