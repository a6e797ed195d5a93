// The session record's locked operations.
#include "search/session.hpp"

namespace tp {

void SearchSession::append(SearchHit hit, uint64_t total_matches) {
  {
    std::lock_guard lk(results_mu_);
    if (results_.empty() || results_.back().size() == kChunk) {
      results_.emplace_back();
      // The first chunk grows as needed (small searches stay small); later ones are whole.
      if (results_.size() > 1) results_.back().reserve(kChunk);
    }
    results_.back().push_back(std::move(hit));
    ++hit_count_;
  }
  std::lock_guard lk(status_mu_);
  status_.total_matches = total_matches;
}

std::vector<SearchHit> SearchSession::page(uint64_t offset, uint64_t limit) const {
  std::lock_guard lk(results_mu_);
  const uint64_t n = hit_count_;
  if (offset >= n || limit == 0) return {};
  const uint64_t end = limit > n - offset ? n : offset + limit;  // saturating
  std::vector<SearchHit> out;
  out.reserve(static_cast<size_t>(end - offset));
  for (uint64_t i = offset; i < end; ++i) out.push_back(results_[i / kChunk][i % kChunk]);
  return out;
}

size_t SearchSession::hit_count() const {
  std::lock_guard lk(results_mu_);
  return hit_count_;
}

void SearchSession::release_spare_capacity() {
  std::lock_guard lk(results_mu_);
  if (!results_.empty()) results_.back().shrink_to_fit();
}

SearchStatus SearchSession::status() const {
  std::lock_guard lk(status_mu_);
  return status_;
}

void SearchSession::set_total_matches(uint64_t total) {
  std::lock_guard lk(status_mu_);
  status_.total_matches = total;
}

void SearchSession::set_state(SearchState state, std::optional<std::string> message) {
  std::lock_guard lk(status_mu_);
  status_.state = state;
  status_.error_message = std::move(message);
}

bool SearchSession::request_cancel() {
  std::lock_guard lk(status_mu_);
  if (status_.state != SearchState::Starting && status_.state != SearchState::Running) return false;
  status_.state = SearchState::Cancelling;
  status_.error_message.reset();
  return true;
}

SearchState SearchSession::set_final_state(SearchState state, std::optional<std::string> message) {
  std::lock_guard lk(status_mu_);
  status_.state = status_.state == SearchState::Cancelling ? SearchState::Cancelled : state;
  status_.error_message = std::move(message);
  return status_.state;
}

void SearchSession::set_process(std::shared_ptr<platform::Process> process) {
  std::lock_guard lk(process_mu_);
  process_ = std::move(process);
}

std::shared_ptr<platform::Process> SearchSession::process() const {
  std::lock_guard lk(process_mu_);
  return process_;
}

void SearchSession::clear_process() {
  std::lock_guard lk(process_mu_);
  process_.reset();
}

}  // namespace tp
