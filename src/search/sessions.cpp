// Streaming search sessions and the one-shot search: one run path for both
// (scan root, plugin context, reader settings, ripgrep, the running-search count,
// the reader), then the session commands: paging, cancel, clear.
#include "search/sessions.hpp"

#include "common/env.hpp"
#include "common/fatal.hpp"
#include "common/os_error.hpp"
#include "common/trace.hpp"
#include "common/text.hpp"
#include "search/resolved_search.hpp"
#include "search/ripgrep_command.hpp"
#include "search/trace_text.hpp"
#include "search/search_run.hpp"

#include <fmt/format.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace tp {
namespace {

// Raises the runtime's running-search count while it lives, and lowers it exactly
// once: at `end()` or at destruction, whichever comes first. Moved, never copied.
class RunningSearch {
 public:
  explicit RunningSearch(PluginIndexRuntime* runtime) : runtime_(runtime) { runtime_->search_started(); }
  RunningSearch(RunningSearch&& other) noexcept : runtime_(std::exchange(other.runtime_, nullptr)) {}
  RunningSearch& operator=(RunningSearch&&) = delete;
  ~RunningSearch() { end(); }
  void end() {
    if (runtime_) std::exchange(runtime_, nullptr)->search_ended();
  }

 private:
  PluginIndexRuntime* runtime_;
};

// A search ready to read: its reader settings and its running ripgrep; or the
// failure it ends with before ripgrep starts.
struct PreparedSearch {
  ReaderSettings settings;
  std::shared_ptr<platform::Process> child;
  std::optional<std::string> failure;  // the system's text for a folder that cannot be searched
};

// What both searches do before reading, on the request resolved once: the folder
// resolved and made a scan root (even when the rest fails), the plugin context of
// the runtime's folders, the reader settings (a bad minimum size is the error)
// and ripgrep started, unless the folder cannot be searched.
Result<PreparedSearch> prepare_search(SearchRequest request, PluginIndexRuntime& runtime, uint64_t id) {
  SearchFolder folder = resolve_search_folder(request.path);
  register_search_root(runtime, folder);
  const auto search = TP_TRY(resolve_search(std::move(request), std::move(folder),
                                            load_search_plugin_index(runtime.plugin_roots(), runtime.index_roots())));
  if (debug_enabled()) {  // the pattern lists are only written out for the trace
    trace("trawlpelican search {}: start path={} query_len={} regex={} case_sensitive={} hidden={} "
          "follow_symlinks={} multiline={} include_patterns={} exclude_patterns={} max_matches={}\n",
          id, search.folder.text, search.request.query.size(), search.request.regex, search.request.case_sensitive,
          search.request.hidden, search.request.follow_symlinks, search.request.multiline,
          trace_list(search.request.include_patterns), trace_list(search.request.exclude_patterns),
          // an absent cap reads "none", so it is told from a request for the default
          search.request.max_matches ? std::to_string(*search.request.max_matches) : std::string("none"));
  }
  // Ended here: ripgrep, quiet about files, would end it as an empty success.
  if (search.folder.error != 0) return PreparedSearch{{}, nullptr, os_error_message(search.folder.error)};
  auto rg = spawn_ripgrep(search);
  // The operating system's own text (the innermost message), not the start's wrapping.
  if (!rg) return Error(rg.error().chain().back());
  if (rg->process->stdout_fd() < 0) return Error("ripgrep stdout was not available");  // killed and reaped
  return PreparedSearch{ReaderSettings{pipeline_settings(search), id, search.match_cap}, std::move(rg->process),
                        std::nullopt};
}

// Reads a prepared search's whole output into `sink`. Never throws: out of memory
// or the like ends the search `Failed`, never leaves it running.
SearchRunSummary read_search(const PreparedSearch& search, PluginIndexRuntime* runtime, HitSink& sink) {
  SearchRunSummary summary;
  try {
    FdByteSource output(search.child->stdout_fd());
    summary = stream_search_results(*search.child, output, search.settings, runtime, sink);
  } catch (const std::exception& e) {
    (void)search.child->kill_group();
    search.child->wait();
    summary.final_state = SearchState::Failed;
    summary.error_message = fmt::format("Search failed while reading results. {}", e.what());
  }
  trace("trawlpelican search {}: summary raw_stdout_lines={} raw_match_lines={} remapped_or_plain_matches={} "
        "skipped_result_path_filter={} total_matches={} buffered_matches={} skipped_modified={} "
        "elapsed={:.2f}s\n",
        search.settings.search_id, summary.raw_stdout_lines, summary.raw_match_lines,
        summary.remapped_or_plain_matches, summary.skipped_result_path_filter, summary.total_matches,
        summary.buffered_matches, summary.skipped_modified, summary.elapsed);
  return summary;
}

// The kept hits of the one-shot search.
class HitList : public HitSink {
 public:
  void append(const SearchHit& hit) override { hits.push_back(hit); }
  std::vector<SearchHit> hits;
};

}  // namespace

void register_search_root(PluginIndexRuntime& runtime, const SearchFolder& folder) {
  if (folder.exists) (void)runtime.add_scan_root(folder.text, QueuePriority::Background);
}

SearchSessions::~SearchSessions() {
  std::map<uint64_t, std::shared_ptr<SearchSession>> all;
  {
    std::lock_guard lk(mu_);
    all.swap(sessions_);
  }
  // Every ripgrep first, then the joins (each session's destructor): the readers
  // all end together.
  for (const auto& [id, session] : all)
    if (auto child = session->process()) (void)child->kill_group();
}

Result<uint64_t> SearchSessions::start_search(SearchRequest request,
                                              const std::shared_ptr<PluginIndexRuntime>& runtime) {
  const uint64_t id = next_id_.fetch_add(1) + 1;
  // Counted before the folder becomes a scan root, so the scanner woken by it
  // takes nothing while the search runs.
  RunningSearch running(runtime.get());
  auto prepared = TP_TRY(prepare_search(std::move(request), *runtime, id));
  auto session = std::make_shared<SearchSession>(id);
  if (prepared.failure) {
    // Ended before it is stored: no reader, nothing to stop.
    running.end();
    session->set_final_state(SearchState::Failed, std::move(prepared.failure));
    store(session);
    return id;
  }
  session->set_process(prepared.child);
  store(session);
  session->set_state(SearchState::Running, std::nullopt);

  auto child = prepared.child;
  try {
    // The reader knows its session by reference: the session owns the reader.
    session->own_reader(std::thread([s = session.get(), prepared = std::move(prepared), running = std::move(running),
                                     runtime]() mutable {
      try {
        const SearchRunSummary summary = read_search(prepared, runtime.get(), *s);
        // Lowered before the end is published: whoever sees the final state sees the count lowered.
        running.end();
        s->set_final_state(summary.final_state, summary.error_message);
        s->clear_process();
        // After the end is published: the user waits for the hits, not for this.
        queue_outdated_documents(*runtime, prepared.settings, summary);
      } catch (const std::exception& e) {
        fatal_stop(fmt::format("search reader failed: {}", e.what()));
      }
    }));
  } catch (const std::system_error& e) {
    // No reader: stop ripgrep and end the search; the count was lowered with the
    // thread state that never ran.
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
  std::vector<std::shared_ptr<SearchSession>> dropped;  // joined after the lock is released
  std::lock_guard lk(mu_);
  for (uint64_t id : drop) {
    auto it = sessions_.find(id);
    if (it == sessions_.end()) continue;
    dropped.push_back(std::move(it->second));
    sessions_.erase(it);
  }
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
  // The last owner's release (here, or a page read still holding it) kills ripgrep and joins.
  if (auto child = removed->process()) (void)child->kill_group();
  return {};
}

Result<std::vector<SearchHit>> search_files(SearchRequest request, PluginIndexRuntime& runtime) {
  RunningSearch running(&runtime);
  const auto prepared = TP_TRY(prepare_search(std::move(request), runtime, 0));
  if (prepared.failure) return Error(*prepared.failure);
  HitList list;
  const SearchRunSummary summary = read_search(prepared, &runtime, list);
  running.end();
  queue_outdated_documents(runtime, prepared.settings, summary);
  // A read error is answered as the operating system's text, with no hits.
  if (summary.first_read_error) return Error(*summary.first_read_error);
  if (summary.final_state == SearchState::Failed) return Error(summary.error_message.value_or("search failed"));
  return std::move(list.hits);
}

}  // namespace tp
