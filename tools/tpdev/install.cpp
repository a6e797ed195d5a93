// `tpdev install PACKAGE --plugins-root DIR`: installs one plugin package.
#include "plugins/installer/installer.hpp"
#include "common/paths.hpp"
#include "subcommand.hpp"

namespace {
tpdev::Registration reg{"install", "PACKAGE --plugins-root DIR", [](const tpdev::Args& args) -> tp::Result<tp::Json> {
  std::optional<std::string> package, root;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--plugins-root" && i + 1 < args.size()) root = args[++i];
    else if (!package) package = args[i];
    else return tp::Error("usage: tpdev install PACKAGE --plugins-root DIR");
  }
  if (!package || !root) return tp::Error("usage: tpdev install PACKAGE --plugins-root DIR");
  auto installed = TP_TRY(tp::install_plugin_archive(*package, *root));
  tp::Json out = tp::Json::object();
  out["plugin_id"] = installed.plugin_id;
  out["version"] = installed.version;
  out["install_dir"] = tp::path_display(installed.install_dir);
  return out;
}};
}  // namespace
