// One extraction: a source document, the plugin version chosen for it, and the
// cache index roots in; the promoted outputs (or why not) out.
//
//     JobResult r = run_plugin_job("/home/ann/r.pdf", active_pdf_plugin, index_roots);
//     if (r.ok()) use(r.value().text_path);                  // "indexed" or, when fresh, "ready"
//     else if (auto* f = r.index_failure()) record(f->display);  // the plugin itself failed
//     else record(classify_plugin_failure(r.message()));      // any other step failed
//
// The runner touches no database row and no queue. It runs exactly the plugin
// record it is given (the registry's active version of an enabled plugin), never
// one it discovers itself. Two runs for one source never overlap in this process:
// the output names depend on the source alone, so a process-wide lock per
// canonical source is held from the cache check to the promotion.
//
// Order of one job: canonical source, regular file, cache check (fresh: done,
// nothing written), output folder, leftover temporaries removed, the root's name
// checked, job file, plugin process, job file removed, then the outputs checked
// and promoted, or removed when the plugin failed.
#pragma once

#include "common/error.hpp"
#include "common/json.hpp"
#include "platform/folder_below.hpp"
#include "plugins/discovery.hpp"
#include "plugins/failure_state/failure_display.hpp"

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tp::indexer {

namespace fs = std::filesystem;

enum class IndexFileOutcome {
  Ready = 0,    // the outputs were already fresh; no plugin ran
  Indexed = 1,  // the plugin ran and its outputs were promoted
};

// "ready" or "indexed".
std::string_view index_file_outcome_name(IndexFileOutcome outcome);

struct IndexFileResult {
  IndexFileOutcome outcome = IndexFileOutcome::Ready;
  std::string plugin_id;
  fs::path source_path;  // canonical
  fs::path text_path;
  fs::path meta_path;
  std::string cache_status;  // "ready", or the cache state code found before the run
};

// {"outcome","plugin_id","source_path","text_path","meta_path","cache_status"}, in this order.
Json to_json(const IndexFileResult& result);

// The plugin process failed; its text is classified. Displayed as `display.message`.
struct IndexFailure {
  failure_state::FailureDisplay display;
};

// What `run_plugin_job` ends with: a result, an `IndexFailure`, or another error.
class JobResult {
 public:
  JobResult(IndexFileResult result) : v_(std::move(result)) {}  // NOLINT: implicit by design
  JobResult(IndexFailure failure) : v_(std::move(failure)) {}   // NOLINT
  JobResult(Error error) : v_(std::move(error)) {}              // NOLINT

  bool ok() const { return v_.index() == 0; }
  const IndexFileResult& value() const { return std::get<0>(v_); }
  // The classified failure of the plugin process; null for every other outcome.
  const IndexFailure* index_failure() const { return std::get_if<1>(&v_); }
  // The error of any other step; null for a result or an IndexFailure.
  const Error* other_error() const { return std::get_if<2>(&v_); }
  // The failure's display text: the IndexFailure's message, or the error's
  // outermost message. Empty for a result.
  std::string message() const;

 private:
  std::variant<IndexFileResult, IndexFailure, Error> v_;
};

// Steps 1 and 2: the canonical path, which must be a regular file. Errors:
// "failed to resolve source path {as given}", "source path is not a file: {canonical}".
Result<fs::path> canonical_source_file(const fs::path& source);

// The plugin of `registry` that handles `canonical_source`. Errors: "source file is
// not handled by a plugin: {kind}" (e.g. `NativeText`), "plugin {} is not registered".
Result<InstalledPlugin> plugin_for_source(const fs::path& canonical_source, const PluginDiscovery& registry);

// Extracts `source` with `plugin` into the first of `index_roots` (see the file
// comment), relative to that folder as it was opened; a job whose root's name no
// longer leads to that folder stops before its plugin runs ("index root {} is no
// longer the folder opened at start-up").
JobResult run_plugin_job(const fs::path& source, const InstalledPlugin& plugin,
                         const std::vector<platform::HeldFolder>& index_roots);

// The extraction the bridge command asks for: the source resolved, its plugin
// found in `registry`, then `run_plugin_job`.
JobResult index_file_now(const fs::path& source, const PluginDiscovery& registry,
                         const std::vector<platform::HeldFolder>& index_roots);

}  // namespace tp::indexer
