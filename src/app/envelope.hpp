// The envelope of one call of the page, as every transport receives it, and the
// module commands that exist. Both transports (the window's message handler and
// the development harness) read calls through `decode_envelope`, so a call is
// accepted or refused the same way whichever way it came, and the argument text
// reaches the bridge's strict decoder with duplicates and number kinds intact.
//
//   {"id":ID,"cmd":"NAME","args":{...}}      `args` may be left out (then {})
//
//     tp::app::Envelope call;
//     std::string error;
//     if (!tp::app::decode_envelope(text, call, error)) answer(call.id_text, error);
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp::app {

// One call. `id_text` is the id's JSON text ("null" when none could be read),
// echoed back by transports that route answers by id.
struct Envelope {
  std::string id_text = "null";
  std::string cmd;
  std::string args_text = "{}";
};

// Strict JSON (no duplicate key, no byte-order mark); `id` and `cmd` required,
// `cmd` a string, `args` an object when present. On failure `error` is the
// answer's text ("invalid invocation: ...") and `envelope.id_text` still holds the
// id when one could be read.
bool decode_envelope(std::string_view text, Envelope& envelope, std::string& error);

// The module commands the page may call, the only "plugin:" names that exist.
// The bridge answers the first three; the window answers the last two itself
// (they need the desktop).
enum class ModuleCommand { kAppVersion, kEventListen, kEventUnlisten, kOpenUrl, kDialogOpen };

// True for names of the "plugin:<module>|<command>" form.
bool is_module_command_name(std::string_view command);
// The names of the list, in its order.
std::vector<std::string_view> module_command_names();
// The module command behind a name; none for names outside the list.
std::optional<ModuleCommand> find_module_command(std::string_view command);
// The rejection of a module command outside the list.
std::string module_refusal(std::string_view command);

}  // namespace tp::app
