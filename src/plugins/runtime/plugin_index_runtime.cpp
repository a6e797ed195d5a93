// Scan roots and queued paths in memory, and the running-search count.
#include "plugins/runtime/plugin_index_runtime.hpp"

#include "plugins/state_db/plugin_state.hpp"

#include <algorithm>

namespace tp {
namespace fs = std::filesystem;

PluginIndexRuntime::PluginIndexRuntime(std::vector<fs::path> plugin_roots, std::vector<fs::path> index_roots)
    : plugin_roots_(std::move(plugin_roots)), index_roots_(std::move(index_roots)) {
  if (!index_roots_.empty()) {
    if (auto db = open_state_db(index_roots_)) state_db_ = std::move(*db);
  }
}

Status PluginIndexRuntime::add_scan_root(const fs::path& path, QueuePriority priority) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return err("could not resolve scan root {}: {}", path.string(), ec.message());
  if (state_db_) TP_TRY(insert_scan_root(*state_db_, canonical));
  {
    std::lock_guard lk(mu_);
    auto same = [&](const auto& entry) { return entry.first == canonical; };
    if (std::none_of(scan_roots_.begin(), scan_roots_.end(), same)) scan_roots_.emplace_back(canonical, priority);
  }
  wakeup.notify_all();
  return {};
}

Status PluginIndexRuntime::queue_path(const fs::path& path) {
  std::error_code ec;
  fs::path canonical = fs::canonical(path, ec);
  if (ec) return err("could not resolve {}: {}", path.string(), ec.message());
  {
    std::lock_guard lk(mu_);
    std::erase(queued_, canonical);
    queued_.insert(queued_.begin(), canonical);
  }
  wakeup.notify_all();
  return {};
}

void PluginIndexRuntime::notify_all() {
  { std::lock_guard lk(mu_); }
  wakeup.notify_all();
}

void PluginIndexRuntime::search_started() {
  active_searches.fetch_add(1);
  notify_all();
}

void PluginIndexRuntime::search_ended() {
  active_searches.fetch_sub(1);
  notify_all();
}

std::vector<fs::path> PluginIndexRuntime::scan_roots() const {
  std::lock_guard lk(mu_);
  std::vector<fs::path> out;
  for (const auto& [p, prio] : scan_roots_) out.push_back(p);
  return out;
}

std::vector<fs::path> PluginIndexRuntime::queued_paths() const {
  std::lock_guard lk(mu_);
  return queued_;
}

}  // namespace tp
