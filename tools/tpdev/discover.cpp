// `tpdev discover ROOT...`: one discovery pass over the given plugin roots.
#include "plugins/discovery.hpp"
#include "subcommand.hpp"

namespace {
tpdev::Registration reg{"discover", "ROOT...", [](const tpdev::Args& args) -> tp::Result<tp::Json> {
  if (args.empty()) return tp::Error("usage: tpdev discover ROOT...");
  std::vector<std::filesystem::path> roots(args.begin(), args.end());
  auto found = TP_TRY(tp::discover_plugins_in_roots(roots));
  return tp::to_json(found);
}};
}  // namespace
