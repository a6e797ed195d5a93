// The envelope of a page call and the list of module commands, the same for both
// transports.
#include "app/envelope.hpp"

#include <gtest/gtest.h>

namespace tp::app {
namespace {

// Lookup must match one of the five names byte for byte: a trailing space, a capitalised prefix, a
// bare prefix, or another command of a known module such as dialog save all give no command.
TEST(Envelope, ExactlyFiveModuleCommandsExist) {
  EXPECT_EQ(find_module_command("plugin:app|version"), ModuleCommand::kAppVersion);
  EXPECT_EQ(find_module_command("plugin:event|listen"), ModuleCommand::kEventListen);
  EXPECT_EQ(find_module_command("plugin:event|unlisten"), ModuleCommand::kEventUnlisten);
  EXPECT_EQ(find_module_command("plugin:opener|open_url"), ModuleCommand::kOpenUrl);
  EXPECT_EQ(find_module_command("plugin:dialog|open"), ModuleCommand::kDialogOpen);
  for (std::string_view refused :
       {"plugin:shell|execute", "plugin:shell|open", "plugin:opener|open_path", "plugin:opener|reveal_item_in_dir",
        "plugin:window|set_size", "plugin:window|close", "plugin:window|create", "plugin:window|hide",
        "plugin:webview|create_webview", "plugin:dialog|save", "plugin:app|version ", "PLUGIN:app|version",
        "plugin:", "plugin:app"}) {
    SCOPED_TRACE(std::string(refused));
    EXPECT_EQ(find_module_command(refused), std::nullopt);
    // For every refused name, is_module_command_name is expected to be true exactly when the name
    // starts with "plugin:". Refusal alone does not make a name stop counting as a module command.
    EXPECT_EQ(is_module_command_name(refused), refused.starts_with("plugin:"));
    // The refusal text must quote the refused name, so the page can see which call was turned
    // away.
    EXPECT_NE(module_refusal(refused).find(refused), std::string::npos);
  }
  EXPECT_FALSE(is_module_command_name("start_search"));
}

TEST(Envelope, ArgumentsReachTheBridgeWithDuplicatesAndNumberKindsIntact) {
  Envelope call;
  std::string error;
  // The raw args keep both "b" keys in their order. -0 and 1e3 come back in floating form, as -0.0
  // and 1000.0, rather than folded into integers.
  ASSERT_TRUE(decode_envelope(R"({"id":4,"cmd":"get_results","args":{"searchId":3,"offset":-0,"b":[1e3,"x"],"b":1}})",
                              call, error))
      << error;
  EXPECT_EQ(call.id_text, "4");
  EXPECT_EQ(call.cmd, "get_results");
  // Floating-point numbers stay floating-point: the bridge refuses them where an integer is due.
  EXPECT_EQ(call.args_text, R"({"searchId":3,"offset":-0.0,"b":[1000.0,"x"],"b":1})");
  // `call = {}` clears the envelope left by the previous decode. A call with no "args" is then
  // shown to yield "{}" rather than the old text.
  ASSERT_TRUE(decode_envelope(R"({"id":"a","cmd":"home_dir"})", call = {}, error));
  EXPECT_EQ(call.args_text, "{}");
  // Each input fails a different rule: empty text, a non-object, a truncated object, missing "cmd"
  // or "id", a non-string "cmd", null "args", a duplicate "cmd", and bytes before the opening
  // brace.
  for (std::string_view bad : {"", "[]", "\"x\"", "{", R"({"id":1,"args":{}})", R"({"id":1,"cmd":5})",
                               R"({"id":1,"cmd":"a","args":null})", R"({"id":1,"cmd":"a","cmd":"b"})",
                               "\xEF\xBB\xBF{\"id\":1,\"cmd\":\"a\"}", R"({"cmd":"a"})"}) {
    EXPECT_FALSE(decode_envelope(bad, call = {}, error)) << bad;
    // Every decode failure shares this error prefix, whatever the rule that failed.
    EXPECT_TRUE(error.starts_with("invalid invocation: ")) << error;
  }
}

}  // namespace
}  // namespace tp::app
