// `tpdev failure`: classifies a plugin's failure output read from standard input.
#include "subcommand.hpp"

#include "plugins/failure_state/failure_display.hpp"

#include <iostream>
#include <iterator>

namespace {
tpdev::Registration reg{"failure", "< FAILURE-TEXT", [](const tpdev::Args& args) -> tp::Result<tp::Json> {
  if (!args.empty()) return tp::Error("usage: tpdev failure < FAILURE-TEXT");
  std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
  return tp::failure_state::failure_display_json(tp::failure_state::classify_plugin_failure(text));
}};
}  // namespace
