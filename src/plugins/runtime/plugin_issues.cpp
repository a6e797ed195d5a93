// Issue records, the two list commands and the five decisions on issues.
#include "plugins/runtime/plugin_issues.hpp"

#include "common/env.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "plugins/runtime/forget_file.hpp"
#include "plugins/runtime/plugin_control.hpp"
#include "plugins/state_db/plugin_state.hpp"

#include <algorithm>

namespace tp {
namespace fs = std::filesystem;

namespace {

// Returns an owning copy, so the trimmed text stays valid after the argument's storage goes away.
std::string trimmed(std::string_view text) { return std::string(trim_unicode(text)); }

// A blank optional filter counts as absent.
std::optional<std::string> filter(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::string t = trimmed(*text);
  // Both "" and "  " end here, so a whitespace-only status or kind filter leaves the query
  // unfiltered instead of matching nothing.
  if (t.empty()) return std::nullopt;
  return t;
}

// Both parts are trimmed before the emptiness check, so (" p ", " ") fails with "plugin id and
// error code are required" while (" p ", "timeout") gives {"p", "timeout"}.
Result<IssueKind> required_kind(std::string_view plugin_id, std::string_view error_code) {
  IssueKind kind{trimmed(plugin_id), trimmed(error_code)};
  if (kind.plugin_id.empty() || kind.kind.empty()) return err("plugin id and error code are required");
  return kind;
}

// The row key a page path addresses: trimmed, "~" expanded, compared as text.
Result<FileKey> page_file_key(std::string_view path, std::string_view plugin_id) {
  // A failing tilde expansion fails the call through TP_TRY; the plugin id is trimmed but not
  // checked for emptiness here.
  return FileKey{TP_TRY(expand_tilde_path(trim_unicode(path))), trimmed(plugin_id)};
}

// Whether the file's metadata can be read (links followed): a source that
// cannot is treated as gone.
bool source_exists(const fs::path& path) {
  std::error_code ec;
  (void)fs::status(path, ec);
  // Any lookup error, including not found and a dangling link, makes this false; the returned
  // status itself is not consulted.
  return !ec;
}

}  // namespace


std::string issue_file_name(std::string_view source_path) {
  // The components as the comparisons see them: no empty or "." names, so a
  // trailing separator still gives the name before it.
  const auto parts = path_components(fs::path(std::string(source_path)));
  // Root, "." and ".." are not file names, so the stored text is returned unchanged; an empty path
  // has no components and gives "".
  if (parts.empty() || parts.back() == "/" || parts.back() == "." || parts.back() == "..")
    return std::string(source_path);
  return parts.back();
}

PluginIssue issue_from_row(const IssueRow& row) {
  PluginIssue issue;
  issue.source_path = row.source_path;
  issue.file_name = issue_file_name(row.source_path);
  issue.plugin_id = row.plugin_id;
  issue.status = row.status;
  // This is the same fallback as the kind used for filtering and retrying: a row with status
  // "failed" and no code has kind "failed".
  issue.error_code = row.error_code.value_or(row.status);
  // An unrecognised status text parses to nullopt, matches neither case below, and gets the
  // generic "Plugin issue" fallback.
  const std::optional<FileStatus> status = parse_file_status(row.status);
  // A missing source always gets the fixed message; any stored error message then only reaches
  // details.
  if (status == FileStatus::Missing) issue.message = "Source file missing";
  else if (status == FileStatus::Skipped) issue.message = row.error_message.value_or("Skipped");
  else issue.message = row.error_message.value_or("Plugin issue");
  // Example: no hint and error message "bad header" give details "bad header"; with neither,
  // details equals the message chosen above.
  issue.details = row.error_hint ? *row.error_hint : row.error_message ? *row.error_message : issue.message;
  issue.attempts = clamp_attempts(row.attempts);
  issue.retry_after = row.retry_after;
  issue.last_reported_at = row.updated_at;
  return issue;
}

int64_t clamp_issue_limit(std::optional<uint64_t> limit) {
  // Clamping happens in uint64_t, so a huge request cannot wrap negative: the value already lies
  // in 1..100 before the cast, e.g. 2^63 gives 100.
  return static_cast<int64_t>(std::clamp<uint64_t>(limit.value_or(kDefaultIssuePage), 1, kMaxIssuePage));
}

Result<std::vector<PluginIssue>> get_plugin_issues(const StateDb& db, const IssueListRequest& request) {
  IssueFilter query;
  query.plugin_id = TP_TRY(required_plugin_id(request.plugin_id));
  query.status = filter(request.status);
  query.kind = filter(request.error_code);
  query.limit = clamp_issue_limit(request.limit);
  std::vector<PluginIssue> issues;
  // Rows keep the order the state query returns them in; nothing is re-sorted here.
  for (const auto& row : TP_TRY(filtered_plugin_issues(db, query))) issues.push_back(issue_from_row(row));
  return issues;
}

Result<std::vector<PluginIssueCount>> get_plugin_issue_counts(const StateDb& db, std::string_view plugin_id) {
  const std::string id = TP_TRY(required_plugin_id(plugin_id));
  std::vector<PluginIssueCount> counts;
  // The id in each count is the checked id the caller passed, not a row column; status and kind
  // strings are moved out of the temporary rows.
  for (auto& row : TP_TRY(plugin_issue_counts(db, id)))
    counts.push_back({id, std::move(row.status), std::move(row.error_code), static_cast<uint64_t>(row.count)});
  return counts;
}

Status ignore_plugin_issue(const StateDb& db, std::string_view path, std::string_view plugin_id) {
  const FileKey key = TP_TRY(page_file_key(path, plugin_id));
  const auto row = TP_TRY(indexed_file(db, key));
  // The row is read only to carry its attempts into the new status; with no row, 0 is passed.
  TP_TRY(set_indexed_file_status(db, key, row ? clamp_attempts(row->attempts) : 0));
  return {};
}

Status ignore_plugin_issue_type(const StateDb& db, std::string_view plugin_id, std::string_view error_code) {
  TP_TRY(set_issue_type_status(db, TP_TRY(required_kind(plugin_id, error_code))));
  return {};
}

Status unignore_plugin_issue(PluginIndexRuntime& runtime, std::string_view path, std::string_view plugin_id) {
  const FileKey key = TP_TRY(page_file_key(path, plugin_id));
  const StateDb& db = runtime.state_db();
  const auto row = TP_TRY(indexed_file(db, key));
  // At least 1: no row and a stored 0 both give 1 attempt on the stale record.
  const uint32_t attempts = std::max<uint32_t>(row ? clamp_attempts(row->attempts) : 1, 1);
  // The existence check comes before any write, so a gone source is forgotten without first
  // receiving a stale row; the result of forgetting is discarded and the call still succeeds.
  if (!source_exists(key.source_path)) {
    (void)forget_indexed_file(runtime, FileKey{key.source_path, key.plugin_id});
    return {};
  }
  // "stale" is no failure status, so the auto-ignore rule never turns it into ignored.
  TP_TRY(record_indexed_file_failure(db, stale_source_failure(key, "Re-enabled", attempts)));
  // The scanner revisits the file: fresh outputs make the row ready, others queue it.
  TP_TRY(runtime.add_scan_root(key.source_path, QueuePriority::UserRequested));
  return {};
}

Status retry_plugin_issue_type(PluginIndexRuntime& runtime, std::string_view plugin_id, std::string_view error_code) {
  const IssueKind kind = TP_TRY(required_kind(plugin_id, error_code));
  const StateDb& db = runtime.state_db();
  for (const auto& row : TP_TRY(plugin_issues(db, kind.plugin_id))) {
    // Ignored rows are skipped; the kind is compared with the same error_code-else-status fallback
    // as issue_from_row.
    if (parse_file_status(row.status) == FileStatus::Ignored || row.error_code.value_or(row.status) != kind.kind)
      continue;
    const fs::path source(row.source_path);
    if (!source_exists(source)) continue;  // the row stays; the scanner forgets it
    (void)runtime.queue_path(source);
  }
  return {};
}

Status set_plugin_issue_type_auto_ignore(const StateDb& db, std::string_view plugin_id, std::string_view error_code,
                                         bool enabled) {
  const IssueKind kind = TP_TRY(required_kind(plugin_id, error_code));
  TP_TRY(set_issue_type_auto_ignore(db, kind, enabled));
  if (enabled) TP_TRY(set_issue_type_status(db, kind));
  return {};
}

Json to_json(const PluginIssue& issue) {
  Json j = Json::object();
  j["source_path"] = issue.source_path;
  j["file_name"] = issue.file_name;
  j["plugin_id"] = issue.plugin_id;
  j["status"] = issue.status;
  j["error_code"] = issue.error_code;
  j["message"] = issue.message;
  j["details"] = issue.details;
  j["attempts"] = issue.attempts;
  // An absent retry_after becomes an explicit null, so every issue object carries the same ten
  // keys.
  j["retry_after"] = issue.retry_after ? Json(*issue.retry_after) : Json(nullptr);
  j["last_reported_at"] = issue.last_reported_at;
  return j;
}

Json to_json(const PluginIssueCount& count) {
  Json j = Json::object();
  j["plugin_id"] = count.plugin_id;
  j["status"] = count.status;
  j["error_code"] = count.error_code;
  j["count"] = count.count;
  return j;
}

}  // namespace tp
