// Finding and deleting one plugin's outputs in the cache, confined to it.
#include "plugins/runtime/cache_reset.hpp"

#include "common/text.hpp"
#include "plugins/context_messages.hpp"
#include "plugins/cache/cache_check.hpp"
#include "plugins/cache/cache_folder.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/cache/tp_meta.hpp"
#include "plugins/failure_state/failure_state_file.hpp"
#include "plugins/walker.hpp"

namespace tp {
namespace fs = std::filesystem;
namespace {

// Deletes `path` when it is a deletable output under `root`; anything else is
// no output of the plugin's and is left alone without a word.
Status remove_output(const platform::HeldFolder& root, const fs::path& path) {
  if (!cache::deletable_cache_output(root.path(), path)) return {};
  return with_context(cache::remove_cache_output(root, path), [&] { return msg::removing_cache_output(path); });
}

// Deletes the failure state of `source` when its place is a deletable output under `root`.
Status remove_failure_state(const platform::HeldFolder& root, const fs::path& source) {
  const auto path = cache::failure_state_path(root.path(), source);
  if (!path || !cache::deletable_cache_output(root.path(), *path)) return {};
  return failure_state::remove_failure_state_file(root, source);
}

void remove_documents_of(const platform::HeldFolder& root, std::string_view plugin_id, Status& first) {
  walk_tree(root, {}, [&](const WalkItem& item) {
    if (item.error || item.type != WalkEntryType::File) return WalkStep::Continue;
    const std::string name = item.path.filename().string();
    if (!name.ends_with(cache::kMetaSuffix) || !is_valid_utf8(name)) return WalkStep::Continue;
    // Read where the walk found it, below the held root.
    auto meta = cache::read_tp_meta_file_at(item.folder_fd, item.path);
    if (!meta || meta->generator.plugin_id != plugin_id) return WalkStep::Continue;

    const fs::path text = cache::resolve_meta_relative_path(item.path, meta->text.path);
    if (text.filename().string().ends_with(cache::kTextSuffix)) keep_first_failure(first, remove_output(root, text));
    keep_first_failure(first, remove_output(root, item.path));
    // Its place comes from the cache mapping, which normalises any spelling of
    // the source into the root.
    const fs::path source = cache::resolve_meta_relative_path(item.path, meta->source.path);
    keep_first_failure(first, remove_failure_state(root, source));
    return WalkStep::Continue;
  });
}

}  // namespace

Status remove_plugin_outputs(const std::vector<platform::HeldFolder>& index_roots, std::string_view plugin_id,
                             const std::vector<IndexedFileRow>& rows) {
  Status first;
  for (const IndexedFileRow& row : rows) {
    for (const platform::HeldFolder& root : index_roots) {
      if (row.cache_text_path) keep_first_failure(first, remove_output(root, *row.cache_text_path));
      if (row.cache_meta_path) keep_first_failure(first, remove_output(root, *row.cache_meta_path));
      // Through the row's source: its metadata document, which the walk would
      // have named the source by, is gone already.
      keep_first_failure(first, remove_failure_state(root, row.source_path));
    }
  }
  for (const platform::HeldFolder& root : index_roots) remove_documents_of(root, plugin_id, first);
  return first;
}

}  // namespace tp
