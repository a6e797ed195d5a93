// Finding and deleting one plugin's outputs in the cache, confined to it.
#include "plugins/runtime/cache_reset.hpp"

#include "common/text.hpp"
#include "plugins/cache/cache_check.hpp"
#include "plugins/cache/cache_folder.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/cache/tp_meta.hpp"
#include "plugins/failure_state/failure_state_file.hpp"
#include "plugins/walker.hpp"

namespace tp {
namespace fs = std::filesystem;
namespace {

// Deletes `path` when it is a deletable output under one of `roots`.
void delete_output(const std::vector<platform::HeldFolder>& roots, const fs::path& path) {
  for (const platform::HeldFolder& root : roots) {
    if (cache::deletable_cache_output(root.path(), path)) {
      (void)cache::remove_cache_output(root, path);
      return;
    }
  }
}

void remove_documents_of(const platform::HeldFolder& root, std::string_view plugin_id) {
  walk_tree(root, {}, [&](const WalkItem& item) {
    if (item.error || item.type != WalkEntryType::File) return WalkStep::Continue;
    const std::string name = item.path.filename().string();
    if (!name.ends_with(cache::kMetaSuffix) || !is_valid_utf8(name)) return WalkStep::Continue;
    // Read where the walk found it, below the held root.
    auto meta = cache::read_tp_meta_file_at(item.folder_fd, item.path);
    if (!meta || meta->generator.plugin_id != plugin_id) return WalkStep::Continue;

    const fs::path text = cache::resolve_meta_relative_path(item.path, meta->text.path);
    if (text.filename().string().ends_with(cache::kTextSuffix)) (void)cache::remove_cache_output(root, text);
    (void)cache::remove_cache_output(root, item.path);
    // Its place comes from the cache mapping, which normalises any spelling of
    // the source into the root.
    (void)failure_state::remove_failure_state_file(
        root, cache::resolve_meta_relative_path(item.path, meta->source.path));
    return WalkStep::Continue;
  });
}

}  // namespace

void remove_plugin_outputs(const std::vector<platform::HeldFolder>& index_roots, std::string_view plugin_id,
                           const std::vector<IndexedFileRow>& rows) {
  for (const IndexedFileRow& row : rows) {
    if (row.cache_text_path) delete_output(index_roots, *row.cache_text_path);
    if (row.cache_meta_path) delete_output(index_roots, *row.cache_meta_path);
    // Through the row's source: its metadata document, which the walk would have
    // named the source by, is gone already.
    for (const platform::HeldFolder& root : index_roots)
      (void)failure_state::remove_failure_state_file(root, row.source_path);
  }
  for (const platform::HeldFolder& root : index_roots) remove_documents_of(root, plugin_id);
}

}  // namespace tp
