// `tpdev command-table`: the commands the page can call, with how each runs and
// the arguments its decoders read. The build writes it beside the programs, where
// the page's tests hold their command map to it.
#include "subcommand.hpp"

#include "app/command_table.hpp"

namespace {
tpdev::Registration reg{"command-table", "", [](const tpdev::Args& args) -> tp::Result<tp::Json> {
  if (!args.empty()) return tp::Error("usage: tpdev command-table");
  return tp::app::describe_page_commands();
}};
}  // namespace
