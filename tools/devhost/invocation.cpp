// Reading invocations and writing answer and event lines of the harness's wire format.
#include "devhost.hpp"

#include "common/json_decode.hpp"

namespace tp::devhost {

bool parse_invocation(std::string_view text, Invocation& invocation, std::string& error) {
  auto parsed = json::parse_strict(text);
  if (!parsed) {
    error = "invalid invocation: " + parsed.error().message();
    return false;
  }
  if (!parsed->is_object()) {
    error = "invalid invocation: " + json::invalid_type(*parsed, "a map").message();
    return false;
  }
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
  invocation.id_text = json::write_text(*id);
  const json::JsonValue* cmd = parsed->find("cmd");
  if (!cmd) {
    error = "invalid invocation: " + json::missing_field("cmd").message();
    return false;
  }
  auto name = json::read_text(*cmd);
  if (!name) {
    error = "invalid invocation: `cmd`: " + name.error().message();
    return false;
  }
  invocation.cmd = std::move(*name);
  if (const json::JsonValue* args = parsed->find("args")) {
    if (!args->is_object()) {
      error = "invalid invocation: `args`: " + json::invalid_type(*args, "a map").message();
      return false;
    }
    // Written back with duplicates and number kinds intact: the bridge judges them.
    invocation.args_text = json::write_text(*args);
  }
  return true;
}

std::string answer_line(const std::string& id_text, const app::Answer& answer) {
  std::string envelope = answer.envelope();  // {"ok":...}
  return "{\"id\":" + id_text + "," + envelope.substr(1);
}

std::string event_line(std::string_view name, const Json& payload) {
  return "{\"event\":" + to_json_text(Json(name)) + ",\"payload\":" + to_json_text(payload) + "}";
}

}  // namespace tp::devhost
