// `tpdev manifest FILE`: the decoded manifest, or the outermost error.
#include "plugins/manifest.hpp"
#include "subcommand.hpp"

namespace {
tpdev::Registration reg{"manifest", "FILE", [](const tpdev::Args& args) -> tp::Result<tp::Json> {
  if (args.size() != 1) return tp::Error("usage: tpdev manifest FILE");
  auto manifest = TP_TRY(tp::load_plugin_manifest(args[0]));
  return tp::to_json(manifest);
}};
}  // namespace
