// The three job tiers: how a requested job is recorded and placed, in which order
// workers take jobs, and how a plugin's jobs are removed. The tiers and their
// key sets belong to the work board (work_board.hpp); this file records a
// job's row and hands the job to the board.
//
// Tiers, most urgent first:
//   Immediate   `immediate_jobs`, one deque for all plugins: a new job goes to
//               the front and workers take from the front (newest first).
//   User        round robin over plugins (`user_tier`), oldest job first within a plugin.
//   Background  the same (`background_tier`).
// Immediate and User share `priority_job_keys`, Background has
// `background_job_keys`. A pair is never demoted: a request at a lower tier for
// a waiting pair changes only its row; between Immediate and User the first
// request holds; a request at a higher tier than Background moves the pair up.
// A pair whose job runs is not queued again (no row change, no job).
//
// Round robin: the plugin at the front of the rotation takes up to its turn
// length of jobs in a row (1 for OCR plugins, 4 for the others), then goes to
// the back. A queue that empties is removed with its rotation place and turn.
//
// Job states and the functions behind each move:
//   (requested) --queue_job_locked, WorkBoard::place_job--> waiting (a tier, key in its key set)
//   waiting --WorkBoard::take_next_job--> running (key in `running_job_keys`)
//   waiting --WorkBoard::place_job at a higher tier--> waiting at that tier
//   waiting --WorkBoard::cancel_plugin_jobs / reset_plugin / clear_waiting_jobs /
//             requeue_all_roots / rebuild--> gone (row stays "queued")
//   running --WorkBoard::release_job--> done
#pragma once

#include "plugins/runtime/work_board.hpp"
#include "plugins/state_db/state_db.hpp"

#include <map>
#include <memory>
#include <string>
#include <vector>

namespace tp {

// Records the job's row as "queued" (its attempts minus 1) and places it on the
// board by `priority`. A running pair is dropped untouched; a job without an
// active plugin record (`job.plugin`) makes its row "skipped" ("Plugin is no
// longer installed") and is dropped; a path that is not valid UTF-8 is never
// queued. The row records the facts the job carries, or those of one stat of
// the file when it carries none (then kept with the job). Database errors are
// dropped: the job is placed all the same. The caller holds the runtime's lock.
void queue_job_locked(const StateDb& db, WorkBoard& board, PluginJob job, QueuePriority priority);
// The same for many jobs, placed in their order (so at Immediate the last one
// ends up in front), their rows written in one transaction
// (`record_queued_files`).
void queue_jobs_locked(const StateDb& db, WorkBoard& board, std::vector<PluginJob> jobs, QueuePriority priority);

// The registry's active records as the jobs carry them (shared, never copied per
// job): every active plugin's, or the one of `plugin_id` (none when not active).
using ActiveRecords = std::map<std::string, std::shared_ptr<const InstalledPlugin>>;
ActiveRecords shared_active_records(PluginDiscovery registry);
std::shared_ptr<const InstalledPlugin> shared_active_record(const PluginDiscovery& registry,
                                                            const std::string& plugin_id);

// The row of a job whose plugin is no longer active: "skipped" ("Plugin is no
// longer installed"), attempts at least 1. Its database error is dropped.
void mark_job_skipped(const StateDb& db, const PluginJob& job);

}  // namespace tp
