// `tpdev meta FILE`: the decoded and validated metadata document, or its error.
#include "subcommand.hpp"

#include "plugins/cache/tp_meta.hpp"

namespace {
tpdev::Registration reg{"meta", "FILE", [](const tpdev::Args& args) -> tp::Result<tp::Json> {
  if (args.size() != 1) return tp::Error("usage: tpdev meta FILE");
  auto meta = tp::cache::read_tp_meta_file(args[0]);
  if (!meta) return std::move(meta).error();
  return tp::cache::tp_meta_json(*meta);
}};
}  // namespace
