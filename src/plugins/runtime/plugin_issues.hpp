// Plugin issues: the rows of `indexed_files` that a plugin could not turn into
// cached text, as the page lists and counts them, and the user's decisions on them.
//
// An issue is a row whose status is failed, missing, skipped (attention) or
// ignored; its kind is COALESCE(error_code, status), the one definition that
// filtering, counting, retrying and ignoring by kind all use. What each decision
// does to a row:
//
//   from                          decision                               to
//   failed/missing/skipped        ignore_plugin_issue_type,              ignored
//                                 set_plugin_issue_type_auto_ignore (on)
//   any status                    ignore_plugin_issue                    ignored
//   any, source present           unignore_plugin_issue                  stale ("stale_source",
//                                                                        "Re-enabled"), then rescanned
//   any, source gone              unignore_plugin_issue                  row and outputs deleted
//   failed/missing/skipped,       retry_plugin_issue_type                queued (through queue_path)
//   source present
//
// Text arguments are trimmed of Unicode white space; a blank optional filter is
// absent. The list commands need a plugin id ("plugin id is required"), the kind
// commands a plugin id and a kind ("plugin id and error code are required"); the
// two path commands check neither (an empty id addresses no row). The path of
// the two path commands has "~" expanded and must equal a row's `source_path`.
//
// A failing statement fails the call with its message; statements before it have
// taken effect (an auto-ignore preference stays stored when the bulk ignore after
// it fails).
#pragma once

#include "common/error.hpp"
#include "common/json.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"
#include "plugins/state_db/indexed_files.hpp"
#include "plugins/state_db/state_db.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

// One issue as the page gets it.
struct PluginIssue {
  std::string source_path;
  std::string file_name;  // last component of source_path, else the whole path
  std::string plugin_id;
  std::string status;
  std::string error_code;  // the kind
  std::string message;
  std::string details;  // hint, else error message, else message
  uint32_t attempts = 0;
  std::optional<std::string> retry_after;
  std::string last_reported_at;  // the row's updated_at

  bool operator==(const PluginIssue&) const = default;
};

// One group of issues of one status and kind.
struct PluginIssueCount {
  std::string plugin_id;  // the id the page asked for
  std::string status;
  std::string error_code;  // the kind
  uint64_t count = 0;

  bool operator==(const PluginIssueCount&) const = default;
};

inline constexpr uint64_t kDefaultIssuePage = 25;
inline constexpr uint64_t kMaxIssuePage = 100;

// The last real component of a stored path ("/d/report.pdf" -> "report.pdf",
// "/d/x/" -> "x"); the whole text when there is none ("/", a path ending in "..").
std::string issue_file_name(std::string_view source_path);

// One issue row as the page gets it.
PluginIssue issue_from_row(const IssueRow& row);

// Absent -> 25, 0 -> 1, above 100 -> 100.
int64_t clamp_issue_limit(std::optional<uint64_t> limit);

struct IssueListRequest {
  std::string plugin_id;
  std::optional<std::string> status = std::nullopt;      // blank: absent
  std::optional<std::string> error_code = std::nullopt;  // the kind; blank: absent
  std::optional<uint64_t> limit = std::nullopt;
};

// The plugin's issues, oldest change first, then by path; at most the clamped limit.
Result<std::vector<PluginIssue>> get_plugin_issues(const StateDb& db, const IssueListRequest& request);
// Groups by status and kind, largest first, then by kind.
Result<std::vector<PluginIssueCount>> get_plugin_issue_counts(const StateDb& db, std::string_view plugin_id);

// One file, any status, to ignored (attempts kept; no row, no change).
Status ignore_plugin_issue(const StateDb& db, std::string_view path, std::string_view plugin_id);
// Every attention row of the kind to ignored.
Status ignore_plugin_issue_type(const StateDb& db, std::string_view plugin_id, std::string_view error_code);

// The decisions that also reach the runtime's queues.
//
// One file back to attention: gone -> forgotten (rows, outputs, failure state);
// present -> stale, and the file becomes a scan root at user-requested priority.
Status unignore_plugin_issue(PluginIndexRuntime& runtime, std::string_view path, std::string_view plugin_id);
// Queues every attention file of the kind that still exists; queueing failures
// are passed over.
Status retry_plugin_issue_type(PluginIndexRuntime& runtime, std::string_view plugin_id, std::string_view error_code);
// On: stores the preference, then ignores the kind's attention rows. Off: removes
// the preference only; rows stay as they are.
Status set_plugin_issue_type_auto_ignore(const StateDb& db, std::string_view plugin_id, std::string_view error_code,
                                         bool enabled);

Json to_json(const PluginIssue& issue);
Json to_json(const PluginIssueCount& count);

}  // namespace tp
