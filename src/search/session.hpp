// One streaming search's shared record: its hits, its status and its ripgrep.
//
// Three independent locks, never held together:
//   results_mu  guards `results`  (the reader appends, `get_results` copies pages)
//   status_mu   guards `status`   (the reader counts and ends it, commands read it)
//   process_mu  guards `process`  (set from ripgrep's start until the reader ends)
// `process` is the child itself, not its pid: killing through it is refused once
// the child is reaped, so a late cancel can never hit a reused pid.
//
// States: Starting -> Running (stored) -> Completed | Failed, or
//         Running -> Cancelling (cancel_search) -> Cancelled (reader end).
// A final state never changes again (`set_final_state` and `request_cancel` read
// and write under one status lock).
#pragma once

#include "platform/process.hpp"
#include "search/hit_store.hpp"
#include "search/records.hpp"

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tp {

class SearchSession {
 public:
  explicit SearchSession(uint64_t id) { status_.search_id = id; }

  uint64_t id() const { return status_.search_id; }  // never changes

  // Appends one hit, then publishes the accepted count (locks taken one after the other).
  void append(const SearchHit& hit, uint64_t total_matches);
  // Copies of hits [offset, min(offset + limit, n)); empty when offset >= n.
  std::vector<SearchHit> page(uint64_t offset, uint64_t limit) const;
  // The same page as a JSON array, written under the lock without copying hits.
  std::string page_json(uint64_t offset, uint64_t limit) const;
  size_t hit_count() const;
  size_t memory_bytes() const;

  SearchStatus status() const;
  void set_total_matches(uint64_t total);
  void set_state(SearchState state, std::optional<std::string> message);
  // Starting/Running -> Cancelling; true when it changed. Final states stay.
  bool request_cancel();
  // The reader's end: Cancelling -> Cancelled, else `state`; the message replaces
  // the old one. One status lock for the read and the write.
  SearchState set_final_state(SearchState state, std::optional<std::string> message);

  void set_process(std::shared_ptr<platform::Process> process);
  std::shared_ptr<platform::Process> process() const;
  void clear_process();

 private:
  // [offset, end) of a page within `n` hits.
  static std::pair<size_t, size_t> page_bounds(uint64_t offset, uint64_t limit, size_t n);

  mutable std::mutex results_mu_;
  HitStore results_;
  mutable std::mutex status_mu_;
  SearchStatus status_;
  mutable std::mutex process_mu_;
  std::shared_ptr<platform::Process> process_;
};

}  // namespace tp
