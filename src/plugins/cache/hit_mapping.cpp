// Mapping hits in extracted text to their documents, and labelling them with the
// structural ranges of the metadata document.
#include "plugins/cache/hit_mapping.hpp"

#include "common/ascii.hpp"
#include "common/text.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/cache/file_classifier.hpp"

#include <fmt/format.h>

namespace tp::cache {
namespace {

// Each range type has a display label and a tie-break priority; the table gives these per type.
struct RangeTypeInfo {
  std::string_view label;
  int priority;
};

// Indexed by TpRangeType.
constexpr RangeTypeInfo kRangeTypeInfo[kTpRangeTypeCount] = {
    {"Document", 13}, {"Page", 12},  {"Section", 5}, {"Heading", 3},   {"Paragraph", 4},
    {"Block", 0},     {"Page break", 1}, {"List item", 2}, {"Table", 8}, {"Row", 7},
    {"Cell", 6},      {"Footnote", 9},   {"Annotation", 10}, {"Image alt", 11},
};

constexpr std::string_view kJoiner = " \xC2\xB7 ";  // " · "

std::uint64_t width(const TpRange& r) { return r.end - r.start; }

}  // namespace

// The table is indexed directly by the enum's value, so its order must follow TpRangeType.
std::string_view range_type_label(TpRangeType type) { return kRangeTypeInfo[static_cast<size_t>(type)].label; }
int range_type_priority(TpRangeType type) { return kRangeTypeInfo[static_cast<size_t>(type)].priority; }

// Two threads missing the same key may both compute. emplace keeps the first result stored, and
// every caller gets that stored pointer, so all callers share one result per key.
std::shared_ptr<const CacheCheck> CacheCheckMemo::get(const fs::path& hit_path, std::string_view plugin_id,
                                                      const Compute& compute) {
  // The plugin id cannot hold a NUL byte, so this key is unambiguous.
  std::string key = std::string(plugin_id) + '\0' + hit_path.native();
  {
    std::lock_guard lock(mutex_);
    if (auto it = checks_.find(key); it != checks_.end()) return it->second;
  }
  // Computed outside the lock: a check reads files and may hash them.
  auto check = std::make_shared<const CacheCheck>(compute());
  std::lock_guard lock(mutex_);
  return checks_.emplace(std::move(key), std::move(check)).first->second;
}

// Only the first listed id is looked up. If that plugin is not active, the answer is null, even
// when a later id is active.
const InstalledPlugin* plugin_for_extension(const PluginDiscovery& discovery, std::string_view key) {
  auto ids = discovery.extension_plugins.find(std::string(key));
  if (ids == discovery.extension_plugins.end() || ids->second.empty()) return nullptr;
  auto plugin = discovery.active_plugins.find(ids->second.front());
  return plugin == discovery.active_plugins.end() ? nullptr : &plugin->second;
}

// Example: offset 50, with Page [0,100) and Paragraph [40,60). The paragraph is narrower, so it is
// best; the page is still recorded in `page`.
std::optional<RangesAtOffset> ranges_at_offset(const TpMeta& meta, std::uint64_t offset) {
  RangesAtOffset out;
  for (const TpRange& r : meta.ranges) {
    if (!(r.start <= offset && offset < r.end)) continue;
    if (!out.best || width(r) < width(*out.best) ||
        (width(r) == width(*out.best) && range_type_priority(r.type) < range_type_priority(out.best->type))) {
      out.best = &r;
    }
    // The page is tracked apart from `best`, so a page number can be shown beside a narrower
    // range.
    if (r.type == TpRangeType::Page && (!out.page || width(r) < width(*out.page))) out.page = &r;
  }
  if (!out.best) return std::nullopt;
  return out;
}

// Example: page 4 and a Heading with index 1 and no label give "Page 4 · Heading 2". A best range
// that is a page gives only "Page 4".
std::string display_context_label(const TpRange& best, const TpRange* page) {
  std::vector<std::string> parts;
  if (page && page->page) parts.push_back(fmt::format("Page {}", *page->page));
  if (best.type != TpRangeType::Page) {
    if (best.label && !trim_unicode(*best.label).empty()) {
      parts.push_back(*best.label);
    } else if (best.index) {
      parts.push_back(fmt::format("{} {}", range_type_label(best.type), *best.index + 1));
    } else {
      parts.emplace_back(range_type_label(best.type));
    }
  }
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += kJoiner;
    out += parts[i];
  }
  return out;
}

CachedTextHit map_cached_text_hit(const fs::path& hit_path, std::optional<std::uint64_t> absolute_offset,
                                  const HitMappingContext& context) {
  using Outcome = CachedTextHit::Outcome;
  auto only = [](Outcome o) {
    CachedTextHit h;
    h.outcome = o;
    return h;
  };
  const std::string name = hit_path.filename().string();
  // Hits in files not named like extracted text pass through untouched.
  if (!is_valid_utf8(name) || !name.ends_with(kTextSuffix)) return only(Outcome::Unchanged);
  // The user's own "*.tp.txt" outside the cache is an ordinary file.
  if (!path_is_under_index_root(hit_path, context.index_roots)) return only(Outcome::Unchanged);

  auto source = source_path_for_cache_text(hit_path, context.index_roots);
  // The file lies under a root but has no reversible source name, so the hit cannot be placed and
  // is dropped.
  if (!source) return only(Outcome::Dropped);
  const std::string ext = source->extension().string();
  // Without an extension there is no key to find a plugin by, so the hit is dropped.
  if (ext.empty()) return only(Outcome::Dropped);
  const InstalledPlugin* plugin = plugin_for_extension(context.discovery, dotted_lowercase_extension(ext.substr(1)));

  // The lambda captures by reference, which works because the memo, or the line below it, calls it
  // synchronously within this call.
  auto compute = [&] { return check_hit_cache_in(hit_path, plugin, context.index_roots); };
  std::shared_ptr<const CacheCheck> check =
      context.memo ? context.memo->get(hit_path, plugin ? plugin->id : std::string(), compute)
                   : std::make_shared<const CacheCheck>(compute());
  // Only Fresh and PluginChanged outputs are trusted for mapping; every other state drops the hit.
  if (check->state != CacheState::Fresh && check->state != CacheState::PluginChanged) return only(Outcome::Dropped);

  CachedTextHit out;
  out.outcome = Outcome::Mapped;
  out.source_path = std::move(*source);
  out.text_path = check->text_path;
  // `display_context` stays absent unless there is an offset, a metadata document, and a range
  // covering that offset.
  if (absolute_offset && check->meta) {
    if (auto ranges = ranges_at_offset(*check->meta, *absolute_offset)) {
      out.display_context = display_context_label(*ranges->best, ranges->page);
    }
  }
  // The plugin handling the extension now wins over the generator recorded in the metadata
  // document.
  if (plugin) {
    out.plugin_id = plugin->id;
  } else if (check->meta) {
    out.plugin_id = check->meta->generator.plugin_id;
  }
  out.meta_outdated = check->state == CacheState::PluginChanged;
  return out;
}

}  // namespace tp::cache
