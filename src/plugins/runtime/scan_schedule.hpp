// Scan scheduling: which root queue a scan request joins, how duplicates merge,
// how an urgent request overtakes a background one, and the re-queue of every
// stored root after the installed plugins change.
//
// Two queues: `priority_root_queue` (Immediate and UserRequested share it; the
// newest request first) and `background_root_queue` (first requested first). A
// root never waits in both. `schedule_root_scan_locked`, first matching rule wins:
//   1. being scanned at Background, new priority not Background -> a priority
//      rescan is queued (front of the priority queue), the scan goes on;
//   2. being scanned otherwise -> nothing: the scan in progress covers it;
//   3. Background while waiting at priority -> nothing;
//   4. Background -> back of the background queue (a waiting root keeps its place);
//   5. Immediate or UserRequested -> front of the priority queue (a waiting root
//      keeps its place), and out of the background queue.
#pragma once

#include "plugins/runtime/runtime_state.hpp"

#include <filesystem>
#include <vector>

namespace tp {

void schedule_root_scan_locked(RuntimeState& state, std::filesystem::path root, QueuePriority priority);

// Drops every waiting root scan and refresh request with their sets; a scan
// under way runs on.
void clear_waiting_scans_locked(RuntimeState& state);

// After a plugin change: every waiting job, root and refresh request is dropped,
// then every stored root (in the order given) waits in the background queue,
// the root being scanned included. Running jobs, the scan in progress,
// validation results and the flags are left alone.
void requeue_all_roots_locked(RuntimeState& state, const std::vector<std::filesystem::path>& stored_roots);

}  // namespace tp
