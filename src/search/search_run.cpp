// The run of one search over ripgrep's output.
#include "search/search_run.hpp"

#include "common/env.hpp"
#include "common/trace.hpp"
#include "common/paths.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "search/ripgrep_error.hpp"
#include "search/session.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdio>
#include <unordered_set>

namespace tp {
namespace {

std::string seconds2(double s) { return fmt::format("{:.2f}", s); }

}  // namespace

SearchRunSummary stream_search_results(platform::Process& child, ByteSource& output, const ReaderSettings& settings,
                                       PluginIndexRuntime* runtime, HitSink& sink) {
  const auto started = std::chrono::steady_clock::now();
  auto since_start = [&] { return std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(); };
  const uint64_t id = settings.search_id;
  const auto& filter = settings.pipeline.filter;
  const bool debug = debug_enabled();
  if (debug) {
    trace("trawlpelican search {}: rg runner started pid={} result_limit={} search_root={} path_query_len={} "
               "include_count={} exclude_count={}\n",
               id, child.pid(), settings.limit, path_display(filter.search_root), filter.path_query.size(),
               filter.include_globs.size(), filter.exclude_globs.size());
  }

  SearchRunSummary s;
  HitPipeline pipeline(settings.pipeline);
  HitPipelineCounters c;
  std::unordered_set<std::string> queued;  // outdated documents handed on once per search

  SearchHit hit;  // one hit's buffers, reused for every line
  // After a line was read into `hit` (or gave none): false stops the reading.
  auto take = [&](bool parsed) {
    ++s.raw_stdout_lines;
    if (!parsed) return true;
    ++s.total_matches;
    ++s.buffered_matches;
    if (runtime && hit.document && hit.document->meta_outdated) {
      const std::string& path = hit.path_bytes();
      struct stat st;
      if (::stat(path.c_str(), &st) == 0 && queued.insert(path).second) (void)runtime->queue_path(path);
    }
    sink.append(hit);
    if (s.buffered_matches >= settings.limit) {
      s.limit_reached = true;
      if (debug)
        trace("trawlpelican search {}: result limit {} reached; terminating rg pid={}\n", id,
                   settings.limit, child.pid());
      if (auto st = child.kill_group(); !st)
        warn("trawlpelican search {}: failed to terminate rg at limit: {}\n", id,
                   st.error().message());
      return false;
    }
    if (debug && s.total_matches % 10000 == 0)
      trace("trawlpelican search {}: parsed {} matches in {}s\n", id, s.total_matches,
                 seconds2(since_start()));
    return true;
  };
  for_each_line(
      output, [&](std::string_view line) { return take(pipeline.process_into(line, hit, c)); },
      [&](std::string_view piece, bool first, bool last) {
        pipeline.feed_long_line(piece, first);
        return !last || take(pipeline.process_long_line_into(hit, c));
      },
      [&](const std::string& error) {
        if (++s.read_errors == 1) s.first_read_error = error;
        warn("trawlpelican search {}: failed to read rg stdout line: {}\n", id, error);
      });

  child.close_stdout();
  const platform::ExitStatus status = child.wait();
  s.exit_text = status.text();
  if (debug) trace("trawlpelican search {}: rg exited: {}\n", id, s.exit_text);

  s.raw_match_lines = c.raw_match_lines;
  s.remapped_or_plain_matches = c.remapped_or_plain_matches;
  s.skipped_result_path_filter = c.skipped_result_path_filter;
  s.skipped_modified = c.skipped_modified;
  s.skipped_min_size = c.skipped_min_size;
  if (s.read_errors > 0) {
    s.error_message = "Search failed while reading results. " + s.exit_text;
    s.final_state = SearchState::Failed;
  } else if (status.signaled && !status.killed_by_us) {
    // Killed from outside (out of memory, a user's kill): the hits may be cut
    // short, so this is no success. Our own kills (the cap's, a cancel's) are
    // orderly ends.
    s.error_message = "ripgrep: " + s.exit_text;
    s.final_state = SearchState::Failed;
  } else if (!status.signaled && status.code == 2 && s.raw_match_lines == 0) {
    // A fatal ripgrep error (bad pattern, option, size or encoding) is no empty success.
    if (auto text = ripgrep_error_text(child.stderr_text())) {
      s.error_message = std::move(text);
      s.final_state = SearchState::Failed;
    }
  }
  s.elapsed = since_start();
  if (debug) {
    trace("trawlpelican search {}: rg runner finished raw_stdout_lines={} raw_match_lines={} "
               "remapped_or_plain_matches={} skipped_result_path_filter={} total_matches={} buffered_matches={} "
               "limit_reached={} skipped_modified={} read_errors={} elapsed={}s exit={}\n",
               id, s.raw_stdout_lines, s.raw_match_lines, s.remapped_or_plain_matches, s.skipped_result_path_filter,
               s.total_matches, s.buffered_matches, s.limit_reached, s.skipped_modified, s.read_errors,
               seconds2(s.elapsed), s.exit_text);
  }
  return s;
}

}  // namespace tp