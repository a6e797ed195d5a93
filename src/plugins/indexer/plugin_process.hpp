// Running a plugin's entry program for one job: the process contract between the
// runtime and a plugin.
//
// The plugin gets its manifest's arguments followed by the job file's path, runs in
// its own folder with our environment plus TP_PLUGIN_ROOT, TP_PLUGIN_ID,
// TP_PLUGIN_VERSION and TP_JOB_ID, reads nothing on stdin, has stdout discarded and
// reports failures on stderr. It runs at background priority below a keeper of its
// own: when it ends, or when its time limit runs out, everything it started is
// ended, so no converter it started outlives the job. Its time limit counts only
// the time it could run (platform/time_limit.hpp), so a busy machine does not
// use it up. Its stderr is drained while it runs (the first 64 KiB are kept), so a
// chatty plugin never blocks on a full pipe.
//
//     auto run = run_plugin_process(plugin, job_file, "job_1700000000000_1");
//     // run.error().message(): "plugin failed: {stderr}", "plugin exited with status
//     // exit code: 2", "plugin timed out after 300 seconds", ...
#pragma once

#include "common/error.hpp"
#include "plugins/discovery.hpp"

#include <chrono>
#include <filesystem>
#include <string>
#include <string_view>

namespace tp::indexer {

// Runs `plugin` on `job_file` until it ends or it has had `plugin.timeout_seconds`
// to run (with a ceiling of `platform::kTimeLimitCeiling` times that by the clock).
// Success when it exits with code 0, whatever it wrote on stderr. Errors:
// "failed to spawn plugin {entry}", the keeper's own when it is at fault
// ("failed to start keeper {path}: ..."), "failed waiting for plugin {entry}",
// "plugin failed: {stderr}", "plugin exited with status {status text}",
// "plugin timed out after {n} seconds: {stderr}", "plugin timed out after {n} seconds".
Status run_plugin_process(const InstalledPlugin& plugin, const std::filesystem::path& job_file,
                          const std::string& job_id);

// What a plugin's program wrote on one captured stream (a job's stderr, either
// stream of its validation check), as kept: empty when it is not valid UTF-8
// (when the capture was cut, a multi-byte character the cut left unfinished is
// dropped first), then trimmed.
std::string plugin_output_text(std::string_view bytes, bool truncated);

}  // namespace tp::indexer
