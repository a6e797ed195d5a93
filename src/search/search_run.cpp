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
#include <vector>

namespace tp {
namespace {

using Clock = std::chrono::steady_clock;

std::string seconds2(double s) { return fmt::format("{:.2f}", s); }

double seconds_since(Clock::time_point started) {
  return std::chrono::duration<double>(Clock::now() - started).count();
}

void trace_run_started(const platform::Process& child, const ReaderSettings& settings) {
  const auto& filter = settings.pipeline.filter;
  trace("trawlpelican search {}: rg runner started pid={} result_limit={} search_root={} path_query_len={} "
        "include_count={} exclude_count={}\n",
        settings.search_id, child.pid(), settings.limit, path_display(filter.search_root), filter.path_query.size(),
        filter.include_globs.size(), filter.exclude_globs.size());
}

// The reading of ripgrep's output: every line through the pipeline into the
// sink, outdated documents noted (each once) for the runtime, and the cap.
class OutputReading {
 public:
  OutputReading(platform::Process& child, const ReaderSettings& settings, PluginIndexRuntime* runtime, HitSink& sink,
                SearchRunSummary& summary, Clock::time_point started, bool debug)
      : child_(child),
        settings_(settings),
        runtime_(runtime),
        sink_(sink),
        s_(summary),
        started_(started),
        debug_(debug),
        pipeline_(settings.pipeline) {}

  // Reads until the output ends, a read fails for good or the cap is reached.
  void read(ByteSource& output) {
    for_each_line(
        output, [&](std::string_view line) { return take(pipeline_.process_into(line, hit_, counters_)); },
        [&](std::string_view piece, bool first, bool last) {
          pipeline_.feed_long_line(piece, first);
          return !last || take(pipeline_.process_long_line_into(hit_, counters_));
        },
        [&](const std::string& error) {
          if (++s_.read_errors == 1) s_.first_read_error = error;
          warn("trawlpelican search {}: failed to read rg stdout line: {}\n", settings_.search_id, error);
        });
  }

  const HitPipelineCounters& counters() const { return counters_; }

  std::vector<FoundFile> take_outdated() { return std::move(outdated_); }

 private:
  // After a line was read into `hit_` (or gave none): false stops the reading.
  bool take(bool parsed) {
    ++s_.raw_stdout_lines;
    if (!parsed) return true;
    ++s_.total_matches;
    ++s_.buffered_matches;
    if (runtime_ && hit_.document && hit_.document->meta_outdated) queue_outdated_document();
    sink_.append(hit_);
    if (s_.buffered_matches >= settings_.limit) {
      stop_at_cap();
      return false;
    }
    if (debug_ && s_.total_matches % 10000 == 0)
      trace("trawlpelican search {}: parsed {} matches in {}s\n", settings_.search_id, s_.total_matches,
            seconds2(seconds_since(started_)));
    return true;
  }

  // The hit's document, when it still exists, is noted once per search with its status.
  void queue_outdated_document() {
    const std::string& path = hit_.path_bytes();
    if (noted_.contains(path)) return;
    FoundFile found{path, {}};
    if (::stat(path.c_str(), &found.status) != 0) return;
    noted_.insert(path);
    outdated_.push_back(std::move(found));
  }

  void stop_at_cap() {
    s_.limit_reached = true;
    if (debug_)
      trace("trawlpelican search {}: result limit {} reached; terminating rg pid={}\n", settings_.search_id,
            settings_.limit, child_.pid());
    if (auto st = child_.kill_group(); !st)
      warn("trawlpelican search {}: failed to terminate rg at limit: {}\n", settings_.search_id,
           st.error().message());
  }

  platform::Process& child_;
  const ReaderSettings& settings_;
  PluginIndexRuntime* runtime_;
  HitSink& sink_;
  SearchRunSummary& s_;
  const Clock::time_point started_;
  const bool debug_;
  HitPipeline pipeline_;
  HitPipelineCounters counters_;
  SearchHit hit_;  // one hit's buffers, reused for every line
  std::unordered_set<std::string> noted_;  // the paths of `outdated_`
  std::vector<FoundFile> outdated_;        // outdated documents in the order of their first hits
};

void add_pipeline_counters(SearchRunSummary& s, const HitPipelineCounters& c) {
  s.raw_match_lines = c.raw_match_lines;
  s.remapped_or_plain_matches = c.remapped_or_plain_matches;
  s.skipped_result_path_filter = c.skipped_result_path_filter;
  s.skipped_modified = c.skipped_modified;
  s.skipped_min_size = c.skipped_min_size;
}

// How ripgrep's end and the reading turn into the search's final state; every
// other end is `Completed`, as the summary starts.
void decide_final_state(SearchRunSummary& s, const platform::ExitStatus& status, const platform::Process& child) {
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
}

void trace_run_finished(uint64_t id, const SearchRunSummary& s) {
  trace("trawlpelican search {}: rg runner finished raw_stdout_lines={} raw_match_lines={} "
        "remapped_or_plain_matches={} skipped_result_path_filter={} total_matches={} buffered_matches={} "
        "limit_reached={} skipped_modified={} read_errors={} elapsed={}s exit={}\n",
        id, s.raw_stdout_lines, s.raw_match_lines, s.remapped_or_plain_matches, s.skipped_result_path_filter,
        s.total_matches, s.buffered_matches, s.limit_reached, s.skipped_modified, s.read_errors, seconds2(s.elapsed),
        s.exit_text);
}

}  // namespace

SearchRunSummary stream_search_results(platform::Process& child, ByteSource& output, const ReaderSettings& settings,
                                       PluginIndexRuntime* runtime, HitSink& sink) {
  const auto started = Clock::now();
  const bool debug = debug_enabled();
  if (debug) trace_run_started(child, settings);

  SearchRunSummary s;
  OutputReading reading(child, settings, runtime, sink, s, started, debug);
  reading.read(output);

  child.close_stdout();
  const platform::ExitStatus status = child.wait();
  s.outdated_documents = reading.take_outdated();
  s.exit_text = status.text();
  if (debug) trace("trawlpelican search {}: rg exited: {}\n", settings.search_id, s.exit_text);

  add_pipeline_counters(s, reading.counters());
  decide_final_state(s, status, child);
  s.elapsed = seconds_since(started);
  if (debug) trace_run_finished(settings.search_id, s);
  return s;
}

// The outdated documents go to the runtime together, their rows written in one
// transaction.
void queue_outdated_documents(PluginIndexRuntime& runtime, const ReaderSettings& settings,
                              const SearchRunSummary& summary) {
  runtime.queue_found_files(settings.pipeline.context->discovery, summary.outdated_documents);
}

}  // namespace tp
