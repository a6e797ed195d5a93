// The session record's locked operations.
#include "search/session.hpp"

namespace tp {

SearchSession::~SearchSession() {
  // The process group is killed before the join, so the reader is not left waiting on a ripgrep
  // that keeps running.
  if (auto child = process()) (void)child->kill_group();
  if (reader_.joinable()) reader_.join();
}

void SearchSession::append(const SearchHit& hit) {
  {
    std::lock_guard lk(results_mu_);
    results_.append(hit);
  }
  std::lock_guard lk(status_mu_);
  ++status_.total_matches;
  // Waiters that only wait for a final state are not woken for each hit.
  if (match_waiters_ > 0) status_changed_.notify_all();  // hits are many: wake only who counts them
}

std::pair<size_t, size_t> SearchSession::page_bounds(uint64_t offset, uint64_t limit, size_t n) {
  // An offset at or past the end, or a zero limit, gives an empty range.
  if (offset >= n || limit == 0) return {0, 0};
  // Comparing against `n - offset` avoids overflowing `offset + limit`. For example, offset 5,
  // limit UINT64_MAX and n 10 give an end of 10.
  const uint64_t end = limit > n - offset ? n : offset + limit;  // saturating
  return {static_cast<size_t>(offset), static_cast<size_t>(end)};
}

std::vector<SearchHit> SearchSession::page(uint64_t offset, uint64_t limit) const {
  std::lock_guard lk(results_mu_);
  const auto [begin, end] = page_bounds(offset, limit, results_.size());
  std::vector<SearchHit> out;
  out.reserve(end - begin);
  // Hits are copied while the lock is held, so the page stays consistent with a single size.
  for (size_t i = begin; i < end; ++i) out.push_back(results_.at(i));
  return out;
}

std::string SearchSession::page_json(uint64_t offset, uint64_t limit) const {
  std::string out = "[";
  std::lock_guard lk(results_mu_);
  const auto [begin, end] = page_bounds(offset, limit, results_.size());
  // The reservation is a guess of 256 bytes per hit plus the two brackets.
  out.reserve(256 * (end - begin) + 2);
  results_.append_json(out, begin, end);
  out += ']';
  return out;
}

size_t SearchSession::hit_count() const {
  std::lock_guard lk(results_mu_);
  return results_.size();
}

size_t SearchSession::memory_bytes() const {
  std::lock_guard lk(results_mu_);
  return results_.memory_bytes();
}

SearchStatus SearchSession::status() const {
  std::lock_guard lk(status_mu_);
  return status_;
}

void SearchSession::set_state(SearchState state, std::optional<std::string> message) {
  std::lock_guard lk(status_mu_);
  status_.state = state;
  status_.error_message = std::move(message);
  status_changed_.notify_all();
}

bool SearchSession::request_cancel() {
  std::lock_guard lk(status_mu_);
  // Only Starting or Running can be cancelled. A second call finds Cancelling and returns false.
  if (status_.state != SearchState::Starting && status_.state != SearchState::Running) return false;
  status_.state = SearchState::Cancelling;
  status_.error_message.reset();
  status_changed_.notify_all();
  return true;
}

SearchState SearchSession::set_final_state(SearchState state, std::optional<std::string> message) {
  std::lock_guard lk(status_mu_);
  // A pending cancel wins: the state becomes Cancelled whatever state is passed, although
  // `message` is still stored.
  status_.state = status_.state == SearchState::Cancelling ? SearchState::Cancelled : state;
  status_.error_message = std::move(message);
  status_changed_.notify_all();
  return status_.state;
}

std::optional<SearchStatus> SearchSession::wait_until(std::chrono::milliseconds timeout, bool counts_matches,
                                                      const std::function<bool(const SearchStatus&)>& done) const {
  std::unique_lock lk(status_mu_);
  // The counter is raised under the lock, so the notify in `append` cannot be missed.
  if (counts_matches) ++match_waiters_;
  // The predicate is tested before any wait, so a status that is already done returns at once.
  const bool reached = status_changed_.wait_for(lk, timeout, [&] { return done(status_); });
  if (counts_matches) --match_waiters_;
  // A timeout with `done` still false gives no status.
  if (!reached) return std::nullopt;
  return status_;
}

std::optional<SearchStatus> SearchSession::wait_final(std::chrono::milliseconds timeout) const {
  return wait_until(timeout, false, [](const SearchStatus& s) { return is_final_state(s.state); });
}

std::optional<SearchStatus> SearchSession::wait_matches(uint64_t count, std::chrono::milliseconds timeout) const {
  // A final state also ends the wait, so a search that stops short of `count` does not hold the
  // caller for the whole timeout.
  return wait_until(timeout, true,
                    [count](const SearchStatus& s) { return s.total_matches >= count || is_final_state(s.state); });
}

void SearchSession::own_reader(std::thread reader) { reader_ = std::move(reader); }

void SearchSession::set_process(std::shared_ptr<platform::Process> process) {
  // `process_mu_` guards only the pointer and is separate from the status and results locks.
  std::lock_guard lk(process_mu_);
  process_ = std::move(process);
}

std::shared_ptr<platform::Process> SearchSession::process() const {
  std::lock_guard lk(process_mu_);
  // A shared copy is returned, so the caller can kill the process after the lock is released.
  return process_;
}

void SearchSession::clear_process() {
  std::lock_guard lk(process_mu_);
  process_.reset();
}

}  // namespace tp
