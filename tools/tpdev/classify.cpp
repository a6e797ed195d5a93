// `tpdev classify PATH...`: how each path is treated for indexing, with the plugins
// installed in the data folder.
#include "subcommand.hpp"

#include "common/paths.hpp"
#include "plugins/cache/file_classifier.hpp"
#include "plugins/discovery.hpp"

namespace {
tpdev::Registration reg{"classify", "PATH...", [](const tpdev::Args& args) -> tp::Result<tp::Json> {
  if (args.empty()) return tp::Error("usage: tpdev classify PATH...");
  auto discovery = tp::discover_installed_plugins();
  if (!discovery) return std::move(discovery).error();
  tp::cache::FileClassifier classifier(*discovery);
  tp::Json out = tp::Json::array();
  for (const std::string& arg : args) {
    tp::cache::FileKind kind = tp::cache::classify_file(classifier, arg);
    tp::Json row{{"path", tp::path_display(arg)}, {"kind", tp::cache::file_kind_name(kind.kind)}};
    if (kind.kind == tp::cache::FileKindTag::SupportedByPlugin) row["plugin_id"] = kind.plugin_id;
    out.push_back(std::move(row));
  }
  return out;
}};
}  // namespace
