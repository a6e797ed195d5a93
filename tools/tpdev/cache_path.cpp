// `tpdev cache-path SOURCE`: where the source's text and metadata outputs live in the
// data folder's index (the first root holding both, else the first root).
#include "subcommand.hpp"

#include "common/paths.hpp"
#include "platform/data_dirs.hpp"
#include "plugins/cache/cache_check.hpp"

namespace {
tpdev::Registration reg{"cache-path", "SOURCE", [](const tpdev::Args& args) -> tp::Result<tp::Json> {
  if (args.size() != 1) return tp::Error("usage: tpdev cache-path SOURCE");
  std::error_code ec;
  std::filesystem::path source = std::filesystem::absolute(args[0], ec);
  if (ec) return tp::Error(ec.message()).context("failed resolving " + args[0]);
  auto paths = tp::cache::resolve_cache_paths(source, tp::index_root_candidates());
  if (!paths) return std::move(paths).error();
  return tp::Json{{"source_path", tp::path_display(source)},
                  {"text_path", tp::path_display(paths->text_path)},
                  {"meta_path", tp::path_display(paths->meta_path)}};
}};
}  // namespace
