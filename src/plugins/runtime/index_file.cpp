// One extraction on request, with the runtime's registry and index roots.
#include "plugins/runtime/index_file.hpp"

#include "common/env.hpp"
#include "common/text.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"

namespace tp {

// A leading "~" error is returned as it is. Registry and job failures are rebuilt as a plain Error
// carrying only their message.
Result<indexer::IndexFileResult> index_file_blocking(std::string_view source_text, const PluginIndexRuntime& runtime) {
  auto path = expand_tilde_path(trim_unicode(source_text));
  if (!path) return std::move(path).error();
  auto registry = runtime.load_plugin_registry();
  if (!registry) return Error(registry.error().message());
  // The roots passed are the ones held since start-up, not a fresh read of the settings.
  const indexer::JobResult result = indexer::index_file_now(*path, *registry, runtime.held_index_roots());
  if (!result.ok()) return Error(result.message());
  return result.value();
}

}  // namespace tp
