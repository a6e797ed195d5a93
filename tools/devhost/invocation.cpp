// Writing answer and event lines of the harness's wire format.
#include "devhost.hpp"

namespace tp::devhost {

std::string answer_line(const std::string& id_text, const app::Answer& answer) {
  std::string envelope = answer.envelope();  // {"ok":...}
  return "{\"id\":" + id_text + "," + envelope.substr(1);
}

std::string event_line(std::string_view name, const Json& payload) {
  return "{\"event\":" + to_json_text(Json(name)) + ",\"payload\":" + to_json_text(payload) + "}";
}

}  // namespace tp::devhost
