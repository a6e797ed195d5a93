// The installed plugins as one search sees them: discovery over the runtime's
// plugin folders with no stored preferences (every installed plugin counts, the
// newest version of each is active), and the runtime's index roots. Built once
// when the search starts, then only read (by the reader thread and the hit
// mapping) without locks. The folders come from the runtime, which read them
// once at start-up: a search never reads the environment for them.
//
//     auto context = tp::load_search_plugin_index(runtime.plugin_roots(), runtime.index_roots());
#pragma once

#include "plugins/discovery.hpp"

#include <filesystem>
#include <memory>
#include <vector>

namespace tp {

struct SearchPluginContext {
  PluginDiscovery discovery;  // manifest issues already traced and dropped
  std::vector<std::filesystem::path> index_roots;
};
using SearchPluginContextPtr = std::shared_ptr<const SearchPluginContext>;

// Discovery over `plugin_roots` with no stored preferences; a failed discovery
// gives an empty context. With the debug switch on, each manifest issue is traced.
SearchPluginContextPtr load_search_plugin_index(const std::vector<std::filesystem::path>& plugin_roots,
                                                std::vector<std::filesystem::path> index_roots);

}  // namespace tp
