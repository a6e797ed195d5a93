// The three job tiers: how a requested job is recorded and placed, in which order
// workers take jobs, and how a plugin's jobs are removed.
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
//   (requested) --queue_job_locked--> waiting (a tier, key in its key set)
//   waiting --take_next_job_locked--> running (key in `running_job_keys`)
//   waiting --queue_job_locked at a higher tier--> waiting at that tier
//   waiting --cancel_plugin_jobs_locked / clearing--> gone (row stays "queued")
//   running --release_job_locked--> done
#pragma once

#include "plugins/runtime/runtime_lock.hpp"
#include "plugins/runtime/runtime_state.hpp"
#include "plugins/state_db/state_db.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace tp {

class PluginIndexRuntime;

// ---- placing ----
// Records the job's row as "queued" (its attempts minus 1) and places it by
// `priority`. A running pair is dropped untouched; a job whose plugin is not
// active makes its row "skipped" ("Plugin is no longer installed") and is
// dropped; a registry that cannot be read drops the job and writes nothing, so
// the next scan or start finds the file again; a path that is not valid UTF-8
// is never queued. Database errors are dropped. Runs discovery and up to three
// statements while the lock is held.
void queue_job_locked(const PluginIndexRuntime& runtime, StateGuard& guard, PluginJob job, QueuePriority priority);

// The row of a job whose plugin is no longer active: "skipped" ("Plugin is no
// longer installed"), attempts at least 1. Its database error is dropped.
void mark_job_skipped(const StateDb& db, const PluginJob& job);

// The placing step alone, for a plugin whose OCR capability is `ocr`.
void place_job_locked(RuntimeState& state, PluginJob job, QueuePriority priority, bool ocr);

// ---- taking ----
// The next job of a round-robin tier, or none when the tier is empty.
std::optional<PluginJob> take_next_job_round_robin(JobTier& tier);

struct TakenJob {
  PluginJob job;
  std::string key;
};
// The worker's take: the front immediate job, else the User round robin, else
// the Background one; its key leaves its tier's key set and enters
// `running_job_keys`, and `active_jobs` rises. A job whose pair already runs is
// dropped on the way (two runs of one pair never overlap). None when no job
// waits.
std::optional<TakenJob> take_next_job_locked(RuntimeState& state);
// A taken job has ended: its key leaves `running_job_keys` and `active_jobs`
// drops (never below 0). The caller notifies.
void release_job_locked(RuntimeState& state, const std::string& key);

// ---- removing ----
// Drops the plugin's queue, its rotation places and its turn; no key set changes.
void remove_plugin_from_tier(JobTier& tier, std::string_view plugin_id);
// Removes the first waiting Background job with `key` and any queue left empty.
void remove_background_job(RuntimeState& state, const std::string& key);
// Removes every waiting job of the plugin from all tiers and their key sets.
void cancel_plugin_jobs_locked(RuntimeState& state, std::string_view plugin_id);
// Empties every tier, both job key sets and both turns; running keys stay.
void clear_waiting_jobs_locked(RuntimeState& state);

}  // namespace tp
