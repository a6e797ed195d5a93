// The store of streaming searches and the commands the page polls them with.
//
// `start_search` registers the folder as a scan root, starts ripgrep, stores the
// session as Running, raises the runtime's running-search count and hands the
// output to the session's own reader thread, which fills the session, lowers the
// count (exactly once, on every path) and ends it. A folder that cannot be
// searched (missing, not a folder, unreadable) starts no ripgrep: its session
// is stored `Failed` with the system's text. Clearing a session or destroying
// the store kills its ripgrep group and joins its reader. Tests and tools wait
// for an end with `SearchSession::wait_final`. The page then polls
// `get_search_status`, pages with `get_results`, and may `cancel_search` (kills
// ripgrep's process group) or `clear_search`. None of the polled commands blocks:
// each takes one short lock at a time, and the store's lock is released before a
// session's lock is taken.
//
// When a search starts, finished sessions beyond the 8 most recent are dropped, so
// memory stays bounded although the page rarely clears.
#pragma once

#include "common/error.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "search/records.hpp"
#include "search/resolved_search.hpp"
#include "search/session.hpp"

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace tp {

// Finished sessions kept when a new search starts.
inline constexpr size_t kKeptFinishedSessions = 8;
// Makes the resolved search folder a scan root at Background priority when it
// exists. Never fails: every error is dropped.
void register_search_root(PluginIndexRuntime& runtime, const SearchFolder& folder);

class SearchSessions {
 public:
  SearchSessions() = default;
  // Kills every session's ripgrep, then joins every reader.
  ~SearchSessions();
  SearchSessions(const SearchSessions&) = delete;
  SearchSessions& operator=(const SearchSessions&) = delete;

  // The new search id (1, 2, ...; used up even when the start fails).
  Result<uint64_t> start_search(SearchRequest request, const std::shared_ptr<PluginIndexRuntime>& runtime);
  Result<std::vector<SearchHit>> get_results(uint64_t search_id, uint64_t offset, uint64_t limit) const;
  // The same page as the JSON text the page is answered with.
  Result<std::string> get_results_json(uint64_t search_id, uint64_t offset, uint64_t limit) const;
  Result<SearchStatus> get_search_status(uint64_t search_id) const;
  // Running -> Cancelling and kills ripgrep's group; a final state stays as it is.
  Status cancel_search(uint64_t search_id);
  // Forgets the session and kills its ripgrep; an unknown id is success.
  Status clear_search(uint64_t search_id);

  // "search session was not found" for an unknown id.
  Result<std::shared_ptr<SearchSession>> find(uint64_t search_id) const;
  size_t size() const;

 private:
  void store(std::shared_ptr<SearchSession> session);

  std::atomic<uint64_t> next_id_{0};
  mutable std::mutex mu_;  // guards sessions_ only
  std::map<uint64_t, std::shared_ptr<SearchSession>> sessions_;
};

// The one-shot search: the same run path on the calling thread, every kept hit at
// once (at most the match cap), no session. A fatal ripgrep error is the answer's
// error; a folder that cannot be searched and a read error are the operating
// system's text.
Result<std::vector<SearchHit>> search_files(SearchRequest request, PluginIndexRuntime& runtime);

}  // namespace tp
