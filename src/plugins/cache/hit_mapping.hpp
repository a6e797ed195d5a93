// Hits in extracted text, mapped back to the documents they were extracted from.
//
// When a search covers documents, ripgrep also searches the cache, and a hit in
// `ROOT/home/ann/r.pdf.tp.txt` must become a hit on `/home/ann/r.pdf`, previewed
// from the text file and labelled with its place in the document:
//
//     // once per search, beside the discovery and index roots it was built with:
//     tp::cache::CacheCheckMemo memo;
//     // per hit:
//     auto m = tp::cache::map_cached_text_hit(hit_path, hit.absolute_offset,
//                                             {discovery, index_roots, &memo});
//     switch (m.outcome) {
//       case Unchanged: keep the hit as it is;   // an ordinary file
//       case Dropped:   skip it;                 // stale, invalid or unmappable
//       case Mapped:    path = m.source_path, preview = m.text_path,
//                       display_context, plugin_id, meta_outdated (true only) from m;
//     }
//
// A `.tp.txt` that does not lie under an index root is the user's own file and is
// left unchanged, like any other hit. Only outputs that are Fresh (or made by
// another plugin version: `meta_outdated`) are kept.
#pragma once

#include "plugins/cache/cache_check.hpp"
#include "plugins/cache/tp_meta.hpp"
#include "plugins/discovery.hpp"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tp::cache {

namespace fs = std::filesystem;

// The cache checks of one search, so a document with many hits is checked once.
// Thread-safe: the streaming reader and the one-shot search may share one. A change
// of the cache during the search is seen by the next search.
class CacheCheckMemo {
 public:
  using Compute = std::function<CacheCheck()>;
  // The memoised check for (hit path, plugin id), computing it on first use.
  std::shared_ptr<const CacheCheck> get(const fs::path& hit_path, std::string_view plugin_id, const Compute& compute);

 private:
  std::mutex mutex_;
  std::unordered_map<std::string, std::shared_ptr<const CacheCheck>> checks_;  // guarded by mutex_
};

// What one search sees of the plugins and the cache.
struct HitMappingContext {
  const PluginDiscovery& discovery;
  const std::vector<fs::path>& index_roots;
  CacheCheckMemo* memo = nullptr;  // optional
};

struct CachedTextHit {
  enum class Outcome { Unchanged, Dropped, Mapped };
  Outcome outcome = Outcome::Unchanged;
  // Only for Mapped:
  fs::path source_path;                        // the document (raw bytes; display with path_display)
  fs::path text_path;                          // the extracted text, to preview
  std::optional<std::string> display_context;  // "Page 4 · Heading 2"; "" is a present value
  std::optional<std::string> plugin_id;        // the handling plugin, else the document's generator
  bool meta_outdated = false;                  // true for PluginChanged; absent (not false) on the page otherwise
};

// See the file comment. `absolute_offset` is the byte offset of the line's first
// match in the text file.
CachedTextHit map_cached_text_hit(const fs::path& hit_path, std::optional<std::uint64_t> absolute_offset,
                                  const HitMappingContext& context);

// The active plugin for an extension key (".pdf"): the first id listed for the key,
// looked up among the active plugins (later ids are not tried). Null when none.
const InstalledPlugin* plugin_for_extension(const PluginDiscovery& discovery, std::string_view key);

// The best range holding `offset` (start <= offset < end): the first such range,
// replaced only by a strictly narrower one or one as wide with a lower priority;
// and the narrowest `page` range holding it (the first of equal width). Pointers
// into `meta.ranges`; none when no range holds the offset.
struct RangesAtOffset {
  const TpRange* best = nullptr;  // never null in an answer
  const TpRange* page = nullptr;  // may be null
};
std::optional<RangesAtOffset> ranges_at_offset(const TpMeta& meta, std::uint64_t offset);

// "Page {n}" from the page range, then the best range's label (untrimmed, when not
// blank), else "{Type} {index+1}", else "{Type}" — left out when the best range is
// itself a page — joined with " · ". May be empty.
std::string display_context_label(const TpRange& best, const TpRange* page);

// "Document", "Page", "Section", ..., "Image alt".
std::string_view range_type_label(TpRangeType type);
// Lower wins a tie in width: block 0, page_break 1, list_item 2, heading 3, ...
int range_type_priority(TpRangeType type);

}  // namespace tp::cache
