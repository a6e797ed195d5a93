// Finding and deleting one plugin's outputs in the cache, confined to it.
#include "plugins/runtime/cache_reset.hpp"

#include "common/text.hpp"
#include "plugins/cache/cache_check.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/cache/tp_meta.hpp"
#include "plugins/failure_state/failure_state_file.hpp"
#include "plugins/walker.hpp"

namespace tp {
namespace fs = std::filesystem;
namespace {

// Deletes `path` when it is a deletable output under one of `roots`.
void delete_output(const std::vector<fs::path>& roots, const fs::path& path) {
  for (const fs::path& root : roots) {
    if (auto target = cache::deletable_cache_output(root, path)) {
      std::error_code ec;
      fs::remove(*target, ec);
      return;
    }
  }
}

// Removes the failure state of `source` under `root`. Its place comes from the
// cache mapping, which normalises any spelling of the source into the root; a
// link inside the cache is still checked.
void remove_failure_state(const fs::path& root, const fs::path& source) {
  if (auto state = cache::failure_state_path(root, source); state && cache::deletable_cache_output(root, *state)) {
    (void)failure_state::remove_failure_state_file(root, source);
  }
}

void remove_documents_of(const fs::path& root, std::string_view plugin_id) {
  std::error_code ec;
  if (!fs::is_directory(root, ec)) return;
  walk_tree(root, {}, [&](const WalkItem& item) {
    if (item.error || item.type != WalkEntryType::File) return WalkStep::Continue;
    const std::string name = item.path.filename().string();
    if (!name.ends_with(cache::kMetaSuffix) || !is_valid_utf8(name)) return WalkStep::Continue;
    auto meta = cache::read_tp_meta_file(item.path);
    if (!meta || meta->generator.plugin_id != plugin_id) return WalkStep::Continue;

    const fs::path text = cache::resolve_meta_relative_path(item.path, meta->text.path);
    if (text.filename().string().ends_with(cache::kTextSuffix)) delete_output({root}, text);
    delete_output({root}, item.path);
    remove_failure_state(root, cache::resolve_meta_relative_path(item.path, meta->source.path));
    return WalkStep::Continue;
  });
}

}  // namespace

void remove_plugin_outputs(const std::vector<fs::path>& index_roots, std::string_view plugin_id,
                           const std::vector<IndexedFileRow>& rows) {
  for (const IndexedFileRow& row : rows) {
    if (row.cache_text_path) delete_output(index_roots, *row.cache_text_path);
    if (row.cache_meta_path) delete_output(index_roots, *row.cache_meta_path);
    // Through the row's source: its metadata document, which the walk would have
    // named the source by, is gone already.
    for (const fs::path& root : index_roots) remove_failure_state(root, row.source_path);
  }
  for (const fs::path& root : index_roots) remove_documents_of(root, plugin_id);
}

}  // namespace tp
