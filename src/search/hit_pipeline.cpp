// The hit pipeline: document mapping, path filter, size and time bounds.
#include "search/hit_pipeline.hpp"

#include "common/paths.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>

namespace tp {

// The path filter is prepared against the folder's filter_root, while documents are confined to
// its absolute form.
HitPipeline::Settings pipeline_settings(const ResolvedSearch& search) {
  HitPipeline::Settings s;
  s.filter = prepare_match_filter(search.request, search.folder.filter_root);
  s.context = search.context;
  s.modified_after = search.request.modified_after;
  s.min_file_size = search.min_file_size;
  s.mirrors = search.mirrors;
  s.search_folder = search.folder.absolute;
  return s;
}

HitPipeline::HitPipeline(Settings settings) : settings_(std::move(settings)) {}

// The cache is keyed on the identity of the shared string, not on its text. Hits that share one
// pointer share one stat, which follows links. A failed stat leaves ok false, and a negative mtime
// leaves modified_secs empty.
const HitPipeline::FileFacts& HitPipeline::facts_for(const std::shared_ptr<const std::string>& path) {
  if (facts_path_ == path) return facts_;
  facts_path_ = path;
  facts_ = {};
  struct stat st;
  if (::stat(path->c_str(), &st) == 0) {
    facts_.ok = true;
    facts_.size = static_cast<uint64_t>(st.st_size);
    if (st.st_mtim.tv_sec >= 0) facts_.modified_secs = static_cast<uint64_t>(st.st_mtim.tv_sec);
  }
  return facts_;
}

// This uses the same one-entry pointer memo. The result is true when any index root is a path
// prefix of the hit's path.
bool HitPipeline::under_index_root(const std::shared_ptr<const std::string>& path) {
  if (root_path_ == path) return root_result_;
  root_path_ = path;
  root_result_ = false;
  for (const auto& root : settings_.context->index_roots)
    if (path_starts_with(*path, root)) root_result_ = true;
  return root_result_;
}

bool HitPipeline::map_hit(SearchHit& hit) {
  // Files outside the index roots are ordinary hits (a user's own *.tp.txt too).
  if (!under_index_root(hit.path)) return true;
  // Inside: only extracted text reached through this search's own mirror counts.
  const std::string& path = *hit.path;
  const bool via_mirror = std::any_of(settings_.mirrors.begin(), settings_.mirrors.end(),
                                      [&](const std::string& m) { return path_starts_with(path, m); });
  if (!via_mirror) return false;
  const auto& ctx = *settings_.context;
  auto mapped = cache::map_cached_text_hit(path, hit.absolute_offset, {ctx.discovery, ctx.index_roots, &memo_});
  if (mapped.outcome != cache::CachedTextHit::Outcome::Mapped) return false;
  // An empty search_folder means documents are not confined to any folder.
  if (!settings_.search_folder.empty() && !path_starts_with(mapped.source_path, settings_.search_folder)) return false;
  // A hit with no offset is keyed with UINT64_MAX in its place. Only the first hit with a given
  // key survives.
  std::string key = fmt::format("{}\n{}\n{}", path, hit.line_number, hit.absolute_offset.value_or(UINT64_MAX));
  if (!seen_document_hits_.insert(std::move(key)).second) return false;

  const std::string& source = mapped.source_path.native();
  // Consecutive hits of one document reuse one shared string, so the pointer-keyed filter and stat
  // caches still hit. From here on, the filter and the bounds judge the source document, not the
  // extracted text.
  if (!last_source_ || *last_source_ != source) last_source_ = std::make_shared<const std::string>(source);
  hit.path = last_source_;
  hit.document = std::make_unique<HitDocument>(HitDocument{path_display(mapped.text_path),
                                                           std::move(mapped.display_context),
                                                           std::move(mapped.plugin_id), mapped.meta_outdated});
  return true;
}

bool HitPipeline::filter_keeps(const std::shared_ptr<const std::string>& path) {
  // When the filter keeps everything, this returns true without touching the memo.
  if (settings_.filter.keeps_everything()) return true;
  if (filter_path_ == path) return filter_result_;
  filter_path_ = path;
  filter_result_ = path_matches_filters(settings_.filter, *path);
  return filter_result_;
}

std::optional<SearchHit> HitPipeline::process(std::string_view line, HitPipelineCounters& counters) {
  SearchHit hit;
  if (!process_into(line, hit, counters)) return std::nullopt;
  return hit;
}

bool HitPipeline::process_into(std::string_view line, SearchHit& hit, HitPipelineCounters& counters) {
  return parser_.parse_into(line, true, hit) && keep(hit, counters);
}

bool HitPipeline::process_long_line_into(SearchHit& hit, HitPipelineCounters& counters) {
  return parser_.parse_long_line_into(hit) && keep(hit, counters);
}

// Hits dropped by map_hit count in no skip counter. Their number is raw_match_lines minus
// remapped_or_plain_matches.
bool HitPipeline::keep(SearchHit& hit, HitPipelineCounters& counters) {
  ++counters.raw_match_lines;
  if (!map_hit(hit)) return false;
  ++counters.remapped_or_plain_matches;
  if (!filter_keeps(hit.path)) {
    ++counters.skipped_result_path_filter;
    return false;
  }
  if (settings_.min_file_size) {
    const auto& f = facts_for(hit.path);
    // A file that cannot be stat'd is dropped whenever a minimum size is set.
    if (!f.ok || f.size < *settings_.min_file_size) {
      ++counters.skipped_min_size;
      return false;
    }
  }
  // Size and time are written into the hit only when this bound is set. A minimum size alone stats
  // the file but leaves the hit's fields as they were.
  if (settings_.modified_after) {
    const auto& f = facts_for(hit.path);
    if (f.ok) {
      hit.file_size = f.size;
      hit.modified_secs = f.modified_secs;
    }
    // A hit whose modification time is still unknown here is dropped, just like an older one.
    if (!hit.modified_secs || *hit.modified_secs < *settings_.modified_after) {
      ++counters.skipped_modified;
      return false;
    }
  }
  return true;
}

}  // namespace tp
