// One plugin job from the source path to promoted outputs.
#include "plugins/indexer/job_runner.hpp"

#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "platform/data_dirs.hpp"
#include "plugins/cache/cache_check.hpp"
#include "plugins/cache/cache_folder.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/cache/file_classifier.hpp"
#include "plugins/context_messages.hpp"
#include "plugins/indexer/job_file.hpp"
#include "plugins/indexer/output_promotion.hpp"
#include "plugins/indexer/plugin_process.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <map>
#include <mutex>

namespace tp::indexer {
namespace {

// Holds the process-wide lock of one canonical source while it lives. Entries
// exist only while someone holds or waits for them.
class SourceLock {
 public:
  // The table lock is held only while the entry is found or made and counted. It is released
  // before blocking on the entry's mutex, so a job waiting on one source never holds up jobs on
  // other sources. Map nodes never move, so `entry_` stays valid while `users` is above zero.
  explicit SourceLock(const fs::path& source) : key_(source.native()) {
    std::unique_lock table_lock(table_mu());
    Entry& e = table()[key_];
    ++e.users;
    table_lock.unlock();
    e.mu.lock();
    entry_ = &e;
  }
  // Unlocks the source first, then drops the count under the table lock; the last user erases the
  // entry.
  ~SourceLock() {
    entry_->mu.unlock();
    std::lock_guard table_lock(table_mu());
    if (--entry_->users == 0) table().erase(key_);
  }
  SourceLock(const SourceLock&) = delete;
  SourceLock& operator=(const SourceLock&) = delete;

 private:
  struct Entry {
    std::mutex mu;
    size_t users = 0;  // guarded by table_mu()
  };
  // Function statics: alive for every job, also one running on a detached worker.
  static std::mutex& table_mu() {
    static auto* mu = new std::mutex;
    return *mu;
  }
  static std::map<std::string, Entry>& table() {
    static auto* t = new std::map<std::string, Entry>;
    return *t;
  }

  std::string key_;
  Entry* entry_ = nullptr;
};

// All four names come from the cache mapping; if any cannot be formed, as for a source without a
// usable file name, none is answered.
Result<OutputPaths> output_paths(const fs::path& index_root, const fs::path& source) {
  OutputPaths p;
  auto text = cache::text_output_path(index_root, source);
  auto meta = cache::meta_output_path(index_root, source);
  auto text_temp = cache::text_temp_output_path(index_root, source);
  auto meta_temp = cache::meta_temp_output_path(index_root, source);
  if (!text || !meta || !text_temp || !meta_temp) return Error("source path must have a valid file name");
  p.text_final = std::move(*text);
  p.meta_final = std::move(*meta);
  p.text_temp = std::move(*text_temp);
  p.meta_temp = std::move(*meta_temp);
  return p;
}

}  // namespace

// Every outcome other than Ready is named "indexed".
std::string_view index_file_outcome_name(IndexFileOutcome outcome) {
  return outcome == IndexFileOutcome::Ready ? "ready" : "indexed";
}

Json to_json(const IndexFileResult& r) {
  Json j = Json::object();
  j["outcome"] = index_file_outcome_name(r.outcome);
  j["plugin_id"] = r.plugin_id;
  j["source_path"] = path_display(r.source_path);
  j["text_path"] = path_display(r.text_path);
  j["meta_path"] = path_display(r.meta_path);
  j["cache_status"] = r.cache_status;
  return j;
}

// An index failure answers its classified title, any other error its own message, and a success an
// empty string.
std::string JobResult::message() const {
  if (const auto* f = index_failure()) return f->display.message;
  if (const auto* e = other_error()) return e->message();
  return {};
}

// Links and relative parts are resolved first; then the target itself must be a regular file, so a
// folder, device or pipe is refused.
Result<fs::path> canonical_source_file(const fs::path& source) {
  std::error_code ec;
  fs::path canonical = fs::canonical(source, ec);
  if (ec) {
    return os_error(ec.value()).context(msg::resolving_source_path(source));
  }
  struct stat st {};
  if (::stat(canonical.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) {
    return err("source path is not a file: {}", path_display(canonical));
  }
  return canonical;
}

// The classifier's plugin id must also be among the active plugins. The answer is a copy, so it
// does not depend on `registry` living on.
Result<InstalledPlugin> plugin_for_source(const fs::path& canonical_source, const PluginDiscovery& registry) {
  const cache::FileKind kind = cache::classify_file(cache::FileClassifier(registry), canonical_source);
  if (kind.kind != cache::FileKindTag::SupportedByPlugin) {
    return err("source file is not handled by a plugin: {}", cache::file_kind_debug(kind));
  }
  auto found = registry.active_plugins.find(kind.plugin_id);
  if (found == registry.active_plugins.end()) return err("plugin {} is not registered", kind.plugin_id);
  return found->second.clone();
}

JobResult run_plugin_job(const fs::path& source, const InstalledPlugin& plugin,
                         const std::vector<platform::HeldFolder>& index_roots) {
  auto canonical_result = canonical_source_file(source);
  if (!canonical_result) return std::move(canonical_result).error();
  const fs::path canonical = std::move(*canonical_result);

  // Held until the job returns. Jobs on one canonical source run one at a time, so one job cannot
  // delete the temporary outputs another's plugin is writing. Two spellings of the same file share
  // the lock.
  SourceLock source_lock(canonical);

  std::vector<fs::path> root_paths;
  for (const platform::HeldFolder& root : index_roots) root_paths.push_back(root.path());
  // Checked under the lock across every root: a job that waited behind another on the same source
  // finds its fresh outputs and answers Ready without running the plugin.
  const cache::CacheCheck before = cache::check_expected_cache(canonical, &plugin, root_paths);
  if (before.state == cache::CacheState::Fresh) {
    return IndexFileResult{IndexFileOutcome::Ready, plugin.id, canonical, before.text_path, before.meta_path, "ready"};
  }
  // Only the first root is written to; the others count only when looking for fresh outputs.
  if (index_roots.empty()) return Error("no index root is configured for this platform");
  const platform::HeldFolder& index_root = index_roots.front();
  auto paths_result = output_paths(index_root.path(), canonical);
  if (!paths_result) return std::move(paths_result).error();
  const OutputPaths paths = std::move(*paths_result);

  {
    // Made and opened below the root without following a link: a folder that an
    // earlier job's plugin swapped for a link stops this job before its plugin runs.
    auto folder = cache::CacheFolder::open(index_root, paths.text_final.parent_path(), /*create=*/true);
    if (!folder) return std::move(folder).error();
    // Leftover temporaries from an earlier failed job are removed before the run, so whatever lies
    // at these names afterwards was written by this plugin.
    if (auto s = remove_temp_file(*folder, paths.text_temp); !s) return std::move(s).error();
    if (auto s = remove_temp_file(*folder, paths.meta_temp); !s) return std::move(s).error();
  }
  // The plugin writes by the names in its job file: they must still lead into
  // the root held since start-up, not to wherever a link now in its place leads.
  if (!index_root.still_named()) return Error(msg::index_root_replaced(index_root.path()));

  // The plugin is given the temporary names only; the final names change only through
  // `check_and_promote_outputs`.
  PluginJobFile job{new_job_id(), canonical, plugin.id, paths.text_temp, paths.meta_temp};
  auto folder = private_job_dir(index_root.path());
  if (!folder) {
    return std::move(folder).error().context(fmt::format("failed writing plugin job file {}.json", job.job_id));
  }
  auto job_file = write_job_file(*folder, job);
  if (!job_file) return std::move(job_file).error();

  // The job file is unlinked whatever the run's outcome; its status is kept for the step below.
  Status run = run_plugin_process(plugin, *job_file, job.job_id);
  ::unlink(job_file->c_str());

  if (!run) {
    // Opened again: the plugin may have changed the folder while it ran.
    if (auto folder = cache::CacheFolder::open(index_root, paths.text_final.parent_path(), /*create=*/false)) {
      (void)remove_temp_file(*folder, paths.text_temp);
      (void)remove_temp_file(*folder, paths.meta_temp);
    }
    // A failed run becomes an IndexFailure carrying the classified display, unlike every other
    // error here, which stays a plain Error.
    return IndexFailure{failure_state::classify_plugin_failure(run.error().message())};
  }
  // Outputs that fail the check or cannot be promoted come back as an ordinary error, not an
  // IndexFailure.
  if (auto s = check_and_promote_outputs(index_root, paths, canonical, plugin); !s) return std::move(s).error();
  // `cache_status` records the cache state found before the run, which is the reason the file was
  // indexed again.
  return IndexFileResult{IndexFileOutcome::Indexed, plugin.id, canonical, paths.text_final, paths.meta_final,
                         std::string(cache::cache_state_code(before.state))};
}

// The source is resolved here to choose its plugin; `run_plugin_job` resolves the resulting path
// once more before locking.
JobResult index_file_now(const fs::path& source, const PluginDiscovery& registry,
                         const std::vector<platform::HeldFolder>& index_roots) {
  auto canonical = canonical_source_file(source);
  if (!canonical) return std::move(canonical).error();
  auto plugin = plugin_for_source(*canonical, registry);
  if (!plugin) return std::move(plugin).error();
  return run_plugin_job(*canonical, *plugin, index_roots);
}

}  // namespace tp::indexer
