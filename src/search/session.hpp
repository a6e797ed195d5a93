// One streaming search's shared record: its hits, its status, its ripgrep and
// the reader thread that fills it.
//
// Three independent locks, never held together:
//   results_mu  guards `results`  (the reader appends, `get_results` copies pages)
//   status_mu   guards `status`   (the reader counts and ends it, commands read it;
//                                  `status_changed` is signalled under it)
//   process_mu  guards `process`  (set from ripgrep's start until the reader ends)
// `process` is the child itself, not its pid: killing through it is refused once
// the child is reaped, so a late cancel can never hit a reused pid.
//
// States: Starting -> Running (stored) -> Completed | Failed, or
//         Running -> Cancelling (cancel_search) -> Cancelled (reader end).
// A final state never changes again (`set_final_state` and `request_cancel` read
// and write under one status lock).
//
// Ownership: the session owns its reader thread. The reader holds the session by
// reference only, so the last owner of the session is never the reader itself;
// destroying the session kills ripgrep's group and joins the reader.
#pragma once

#include "platform/process.hpp"
#include "search/hit_store.hpp"
#include "search/records.hpp"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace tp {

// Where a search run puts the hits it keeps.
class HitSink {
 public:
  virtual ~HitSink() = default;
  virtual void append(const SearchHit& hit) = 0;
};

class SearchSession : public HitSink {
 public:
  explicit SearchSession(uint64_t id) { status_.search_id = id; }
  // Kills ripgrep's group and joins the reader.
  ~SearchSession() override;
  SearchSession(const SearchSession&) = delete;
  SearchSession& operator=(const SearchSession&) = delete;

  uint64_t id() const { return status_.search_id; }  // never changes

  // Appends one hit and counts it in `total_matches` (locks taken one after the other).
  void append(const SearchHit& hit) override;
  // Copies of hits [offset, min(offset + limit, n)); empty when offset >= n.
  std::vector<SearchHit> page(uint64_t offset, uint64_t limit) const;
  // The same page as a JSON array, written under the lock without copying hits.
  std::string page_json(uint64_t offset, uint64_t limit) const;
  size_t hit_count() const;
  size_t memory_bytes() const;

  SearchStatus status() const;
  void set_state(SearchState state, std::optional<std::string> message);
  // Starting/Running -> Cancelling; true when it changed. Final states stay.
  bool request_cancel();
  // The reader's end: Cancelling -> Cancelled, else `state`; the message replaces
  // the old one. One status lock for the read and the write.
  SearchState set_final_state(SearchState state, std::optional<std::string> message);

  // The status once it is final, or none when `timeout` passes first.
  std::optional<SearchStatus> wait_final(std::chrono::milliseconds timeout) const;
  // The status once at least `count` hits are counted or the state is final, or
  // none when `timeout` passes first.
  std::optional<SearchStatus> wait_matches(uint64_t count, std::chrono::milliseconds timeout) const;

  void set_process(std::shared_ptr<platform::Process> process);
  std::shared_ptr<platform::Process> process() const;
  void clear_process();

  // Takes the reader thread (started by the caller, once) into the session.
  void own_reader(std::thread reader);

 private:
  // [offset, end) of a page within `n` hits.
  static std::pair<size_t, size_t> page_bounds(uint64_t offset, uint64_t limit, size_t n);
  std::optional<SearchStatus> wait_until(std::chrono::milliseconds timeout, bool counts_matches,
                                         const std::function<bool(const SearchStatus&)>& done) const;

  mutable std::mutex results_mu_;
  HitStore results_;
  mutable std::mutex status_mu_;
  mutable std::condition_variable status_changed_;
  mutable size_t match_waiters_ = 0;  // callers of wait_matches; guarded by status_mu
  SearchStatus status_;
  mutable std::mutex process_mu_;
  std::shared_ptr<platform::Process> process_;
  std::thread reader_;  // joined by the destructor only
};

}  // namespace tp
