// The plugin context of one search.
#include "search/plugin_context.hpp"

#include "common/env.hpp"
#include "common/paths.hpp"
#include "common/trace.hpp"

namespace tp {

// When discovery fails, the context keeps a default discovery, but the index roots are stored
// either way. After a successful discovery the manifest issues are cleared, traced first only
// under the debug switch, so readers of the context never see them.
SearchPluginContextPtr load_search_plugin_index(const std::vector<std::filesystem::path>& plugin_roots,
                                                std::vector<std::filesystem::path> index_roots) {
  auto ctx = std::make_shared<SearchPluginContext>();
  auto found = discover_plugins_in_roots(plugin_roots);
  if (found) {
    ctx->discovery = std::move(*found);
    if (debug_enabled()) {
      for (const auto& issue : ctx->discovery.manifest_issues)
        trace("trawlpelican plugin discovery issue: {}: {}\n", path_display(issue.path), issue.message);
    }
    ctx->discovery.manifest_issues.clear();
  }
  ctx->index_roots = std::move(index_roots);
  return ctx;
}

}  // namespace tp
