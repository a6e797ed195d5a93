// Streaming search sessions: start, the reader thread, paging, cancel, clear.
#include "search/sessions.hpp"

#include "common/env.hpp"
#include "common/text.hpp"
#include "search/output_reader.hpp"
#include "search/ripgrep_command.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace tp {
namespace {

// Lowers the running-search count exactly once, whatever way the scope is left.
class ActiveSearchGuard {
 public:
  explicit ActiveSearchGuard(std::shared_ptr<PluginIndexRuntime> runtime) : runtime_(std::move(runtime)) {
    runtime_->search_started();
  }
  ~ActiveSearchGuard() { runtime_->search_ended(); }
  ActiveSearchGuard(const ActiveSearchGuard&) = delete;
  ActiveSearchGuard& operator=(const ActiveSearchGuard&) = delete;

 private:
  std::shared_ptr<PluginIndexRuntime> runtime_;
};

void search_thread_main(std::shared_ptr<platform::Process> child, ReaderSettings settings,
                        std::unique_ptr<ActiveSearchGuard> active, std::shared_ptr<PluginIndexRuntime> runtime,
                        std::shared_ptr<SearchSession> session) {
  SearchRunSummary summary;
  try {
    FdByteSource output(child->stdout_fd());
    summary = stream_search_results(*child, output, settings, runtime.get(), *session);
  } catch (const std::exception& e) {
    // Out of memory or the like: end this search, never leave it Running.
    (void)child->kill_group();
    child->wait();
    summary.final_state = SearchState::Failed;
    summary.error_message = fmt::format("Search failed while reading results. {}", e.what());
    summary.total_matches = session->status().total_matches;
  }
  session->set_total_matches(summary.total_matches);
  if (debug_enabled()) {
    fmt::print(stderr,
               "trawlpelican search {}: summary raw_stdout_lines={} raw_match_lines={} remapped_or_plain_matches={} "
               "skipped_result_path_filter={} total_matches={} buffered_matches={} skipped_modified={} "
               "elapsed={:.2f}s\n",
               settings.search_id, summary.raw_stdout_lines, summary.raw_match_lines,
               summary.remapped_or_plain_matches, summary.skipped_result_path_filter, summary.total_matches,
               summary.buffered_matches, summary.skipped_modified, summary.elapsed);
  }
  session->set_final_state(summary.final_state, summary.error_message);
  session->clear_process();
  active.reset();  // lowers the count and wakes the runtime's threads
}

}  // namespace

uint64_t match_cap(const std::optional<uint64_t>& max_matches) {
  return max_matches ? std::max<uint64_t>(*max_matches, 1) : kDefaultMatchCap;
}

void register_search_root(PluginIndexRuntime& runtime, const std::string& path) {
  auto expanded = expand_tilde_path(trim_unicode(path));
  if (!expanded) return;
  struct stat st;
  if (::stat(expanded->c_str(), &st) != 0) return;
  (void)runtime.add_scan_root(*expanded, QueuePriority::Background);
}

Result<uint64_t> SearchSessions::start_search(SearchRequest request,
                                              const std::shared_ptr<PluginIndexRuntime>& runtime) {
  register_search_root(*runtime, request.path);
  const uint64_t id = next_id_.fetch_add(1) + 1;
  auto session = std::make_shared<SearchSession>(id);
  auto context = load_search_plugin_index();
  const uint64_t limit = match_cap(request.max_matches);
  auto pipeline = TP_TRY(pipeline_settings(request, context));

  if (debug_enabled()) {
    fmt::print(stderr,
               "trawlpelican search {}: start path={} query_len={} regex={} case_sensitive={} hidden={} "
               "follow_symlinks={} multiline={} include_patterns={} exclude_patterns={} max_matches={}\n",
               id, request.path, request.query.size(), request.regex, request.case_sensitive, request.hidden,
               request.follow_symlinks, request.multiline, trace_list(request.include_patterns),
               trace_list(request.exclude_patterns),
               request.max_matches ? std::to_string(*request.max_matches) : std::string("none"));
  }

  auto rg = spawn_ripgrep(*context, request);
  if (!rg) return Error(rg.error().message());
  auto child = std::move(rg->process);
  if (child->stdout_fd() < 0) return Error("ripgrep stdout was not available");  // the child is killed and reaped
  session->set_process(child);
  store(session);
  session->set_state(SearchState::Running, std::nullopt);

  auto active = std::make_unique<ActiveSearchGuard>(runtime);
  ReaderSettings settings{std::move(pipeline), id, limit};
  try {
    std::thread(search_thread_main, child, std::move(settings), std::move(active), runtime, session).detach();
  } catch (const std::system_error& e) {
    // No reader: stop ripgrep and end the search. The count is lowered by the
    // guard, destroyed with the thread state that never ran.
    (void)child->kill_group();
    child->wait();
    session->set_final_state(SearchState::Failed, fmt::format("could not start the search reader: {}", e.what()));
    session->clear_process();
  }
  return id;
}

void SearchSessions::store(std::shared_ptr<SearchSession> session) {
  std::vector<std::shared_ptr<SearchSession>> all;
  {
    std::lock_guard lk(mu_);
    sessions_[session->id()] = session;
    for (const auto& [id, s] : sessions_) all.push_back(s);
  }
  // Newest first; states are read with no store lock held.
  std::vector<uint64_t> drop;
  size_t finished = 0;
  for (auto it = all.rbegin(); it != all.rend(); ++it)
    if (is_final_state((*it)->status().state) && ++finished > kKeptFinishedSessions) drop.push_back((*it)->id());
  if (drop.empty()) return;
  std::lock_guard lk(mu_);
  for (uint64_t id : drop) sessions_.erase(id);
}

Result<std::shared_ptr<SearchSession>> SearchSessions::find(uint64_t search_id) const {
  std::lock_guard lk(mu_);
  auto it = sessions_.find(search_id);
  if (it == sessions_.end()) return Error("search session was not found");
  return it->second;
}

size_t SearchSessions::size() const {
  std::lock_guard lk(mu_);
  return sessions_.size();
}

Result<std::vector<SearchHit>> SearchSessions::get_results(uint64_t search_id, uint64_t offset,
                                                           uint64_t limit) const {
  auto session = TP_TRY(find(search_id));
  return session->page(offset, limit);
}

Result<std::string> SearchSessions::get_results_json(uint64_t search_id, uint64_t offset, uint64_t limit) const {
  auto session = TP_TRY(find(search_id));
  return session->page_json(offset, limit);
}

Result<SearchStatus> SearchSessions::get_search_status(uint64_t search_id) const {
  auto session = TP_TRY(find(search_id));
  return session->status();
}

Status SearchSessions::cancel_search(uint64_t search_id) {
  auto session = TP_TRY(find(search_id));
  session->request_cancel();
  if (auto child = session->process()) return child->kill_group();
  return {};
}

Status SearchSessions::clear_search(uint64_t search_id) {
  std::shared_ptr<SearchSession> removed;
  {
    std::lock_guard lk(mu_);
    auto it = sessions_.find(search_id);
    if (it == sessions_.end()) return {};
    removed = std::move(it->second);
    sessions_.erase(it);
  }
  if (auto child = removed->process()) (void)child->kill_group();
  return {};
}

Result<std::vector<SearchHit>> search_files(SearchRequest request, PluginIndexRuntime& runtime) {
  register_search_root(runtime, request.path);
  auto context = load_search_plugin_index();
  std::vector<SearchHit> hits;
  {
    runtime.search_started();
    struct Lower {
      PluginIndexRuntime& r;
      ~Lower() { r.search_ended(); }
    } lower{runtime};

    auto settings = TP_TRY(pipeline_settings(request, context));
    const uint64_t limit = match_cap(request.max_matches);
    auto rg = TP_TRY(spawn_ripgrep(*context, request));
    auto& child = *rg.process;
    HitPipeline pipeline(std::move(settings));
    HitPipelineCounters counters;
    std::optional<std::string> read_error;
    FdByteSource output(child.stdout_fd());
    for_each_line(
        output,
        [&](std::string_view line) {
          if (auto hit = pipeline.process(line, counters)) hits.push_back(std::move(*hit));
          if (hits.size() < limit) return true;
          (void)child.kill_group();
          return false;
        },
        [&](const std::string& error) {
          if (!read_error) read_error = error;
        });
    if (read_error) {
      (void)child.kill_group();
      child.wait();
      return Error(*read_error);
    }
    child.close_stdout();
    const auto status = child.wait();
    if (!status.signaled && status.code == 2 && counters.raw_match_lines == 0)
      if (auto text = ripgrep_error_text(child.stderr_text())) return Error(*text);
  }
  for (const auto& hit : hits) {
    if (!hit.document || !hit.document->meta_outdated) continue;
    struct stat st;
    if (::stat(hit.path_bytes().c_str(), &st) == 0) (void)runtime.queue_path(hit.path_bytes());
  }
  return hits;
}

}  // namespace tp
