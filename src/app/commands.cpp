// The rows of the command table: every command the page can call, with its
// arguments in decoding order, its managed state and where it runs.
//
// One place per command: a row decodes its arguments and calls the body of its
// subsystem (start-up, page modules, searches, result actions, plugins, in that
// order below). Every row reads its arguments first and only then asks for the
// managed state it reads (`require_state`): a malformed call is rejected the same
// way whatever state is managed, and `describe` reads each row's arguments from
// its own decoders, for the check that holds the page's command map to them.
#include "app/command_table.hpp"

#include "actions/clipboard.hpp"
#include "actions/directory_listing.hpp"
#include "actions/opening.hpp"
#include "actions/preview.hpp"
#include "actions/reveal.hpp"
#include "app/envelope.hpp"
#include "app/version.hpp"
#include "common/env.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "plugins/runtime/plugin_issues.hpp"
#include "plugins/runtime/runtime_summary.hpp"
#include "plugins/runtime/plugin_control.hpp"
#include "plugins/runtime/index_file.hpp"
#include "plugins/runtime/plugin_versions.hpp"
#include "search/records.hpp"
#include "search/sessions.hpp"

#include <fmt/format.h>

namespace tp::app {

using K = StateKey;

namespace {

// ---- start-up and home folder --------------------------------------------------

void add_startup_commands(CommandTable& t) {
  t.add(polled("home_dir", {}, [](const Call&) -> Result<Json> {
    return Json(TP_TRY(home_dir()));
  }));
  t.add(serial("take_cli_launch", {}, [](const Call& c) -> Result<Json> {
    TP_TRY(require_state(c, K::kCliLaunch));
    return take_cli_launch(*c.state.cli_launch);
  }));
}

// ---- page modules -----------------------------------------------------------------
// The few module commands the page uses besides the table above. Opening links and
// the file dialog need the desktop and are added by the window's own table.

void add_module_commands(CommandTable& t) {
  t.add(polled("plugin:app|version", {}, [](const Call&) -> Result<Json> { return Json(kAppVersion); }));
  // Events reach every page that listens; a transport that holds events back until
  // the page listens handles these two itself before dispatching.
  t.add(serial("plugin:event|listen", {}, [](const Call& c) -> Result<Json> {
    TP_TRY(c.args.text("event"));
    return Json(nullptr);
  }));
  t.add(serial("plugin:event|unlisten", {}, [](const Call& c) -> Result<Json> {
    TP_TRY(c.args.text("event"));
    return Json(nullptr);
  }));
}

// ---- searches --------------------------------------------------------------------

void add_search_commands(CommandTable& t) {
  // Every search command decodes its page arguments first and only then resolves
  // its state (the order of their parameters): no state in the rows, `require_state`.
  t.add(runtime_task("start_search", {}, [](const Call& c) -> Result<Json> {
    SearchRequest request = TP_TRY(c.args.record("request", search_request_record()));
    TP_TRY(check_path_text(request.path));
    TP_TRY(require_state(c, K::kSessions));
    TP_TRY(require_state(c, K::kPluginIndex));
    return Json(TP_TRY(c.state.sessions->start_search(std::move(request), c.state.plugin_index)));
  }));
  t.add(runtime_task("search_files", {}, [](const Call& c) -> Result<JsonText> {
    SearchRequest request = TP_TRY(c.args.record("request", search_request_record()));
    TP_TRY(check_path_text(request.path));
    TP_TRY(require_state(c, K::kPluginIndex));
    return JsonText{hits_json_text(TP_TRY(search_files(std::move(request), *c.state.plugin_index)))};
  }));
  t.add(polled("get_search_status", {}, [](const Call& c) -> Result<Json> {
    const uint64_t id = TP_TRY(c.args.u64("searchId"));
    TP_TRY(require_state(c, K::kSessions));
    return to_json(TP_TRY(c.state.sessions->get_search_status(id)));
  }));
  t.add(polled("get_results", {}, [](const Call& c) -> Result<JsonText> {
    const uint64_t id = TP_TRY(c.args.u64("searchId"));
    const uint64_t offset = TP_TRY(c.args.u64("offset"));
    const uint64_t limit = TP_TRY(c.args.u64("limit"));
    TP_TRY(require_state(c, K::kSessions));
    return JsonText{TP_TRY(c.state.sessions->get_results_json(id, offset, limit))};
  }));
  t.add(polled("cancel_search", {}, [](const Call& c) -> Result<Json> {
    const uint64_t id = TP_TRY(c.args.u64("searchId"));
    TP_TRY(require_state(c, K::kSessions));
    TP_TRY(c.state.sessions->cancel_search(id));
    return Json(nullptr);
  }));
  t.add(polled("clear_search", {}, [](const Call& c) -> Result<Json> {
    const uint64_t id = TP_TRY(c.args.u64("searchId"));
    TP_TRY(require_state(c, K::kSessions));
    TP_TRY(c.state.sessions->clear_search(id));
    return Json(nullptr);
  }));
}

// ---- result actions ----------------------------------------------------------------

// What a request on a hit names: the text of `text_key`, or, when the page sent
// them back in `bytes_key`, the bytes of a file name that is not UTF-8 (which its
// text shows only lossily).
Result<std::string> text_or_bytes(const Call& c, std::string_view text_key, std::string_view bytes_key) {
  std::string text = TP_TRY(c.args.text(text_key));
  auto bytes = TP_TRY(c.args.optional_base64(bytes_key));
  return bytes ? std::move(*bytes) : std::move(text);
}

void add_action_commands(CommandTable& t) {
  t.add(blocking_task("read_file_preview", {}, [](const Call& c) -> Result<BlockingWork> {
    std::string path = TP_TRY(text_or_bytes(c, "path", "pathBytes"));
    const uint64_t start_line = TP_TRY(c.args.u64("startLine"));
    const uint64_t end_line = TP_TRY(c.args.u64("endLine"));
    std::string encoding = TP_TRY(c.args.text("encoding"));
    // Checked before the file is touched, on the values themselves: an end of 2^64-1 passes.
    TP_TRY(check_preview_range(start_line, end_line));
    return BlockingWork([path = std::move(path), start_line, end_line,
                         encoding = std::move(encoding)]() -> Result<Json> {
      return to_json(TP_TRY(read_file_preview(path, start_line, end_line, encoding)));
    });
  }));
  t.add(blocking_task("list_directory", {}, [](const Call& c) -> Result<BlockingWork> {
    std::string path = TP_TRY(c.args.text("path"));
    const bool include_hidden = TP_TRY(c.args.boolean("includeHidden"));
    return BlockingWork([path = std::move(path), include_hidden]() -> Result<Json> {
      return Json(TP_TRY(list_directory(path, include_hidden)));
    });
  }));
  t.add(blocking_task("open_file_path", {}, [](const Call& c) -> Result<BlockingWork> {
    OpenFileRequest request = TP_TRY(c.args.record("request", kOpenFileRequest));
    if (auto bytes = TP_TRY(c.args.optional_base64("pathBytes"))) request.path = std::move(*bytes);
    return BlockingWork([request = std::move(request)]() -> Result<Json> {
      TP_TRY(open_file_path(request));
      return Json(nullptr);
    });
  }));
  t.add(serial("validate_file_opener_command", {}, [](const Call& c) -> Result<Json> {
    const std::string command = TP_TRY(c.args.text("command"));
    TP_TRY(validate_file_opener_command(command));
    return Json(nullptr);
  }));
  t.add(blocking_task("reveal_file_path", {}, [](const Call& c) -> Result<BlockingWork> {
    std::string path = TP_TRY(text_or_bytes(c, "path", "pathBytes"));
    return BlockingWork([path = std::move(path)]() -> Result<Json> {
      TP_TRY(reveal_file_path(path));
      return Json(nullptr);
    });
  }));
  t.add(blocking_task("copy_text", {}, [](const Call& c) -> Result<BlockingWork> {
    std::string text = TP_TRY(text_or_bytes(c, "text", "textBytes"));
    return BlockingWork([text = std::move(text)]() -> Result<Json> {
      TP_TRY(copy_text(text));
      return Json(nullptr);
    });
  }));
}

// ---- plugins -------------------------------------------------------------------------

// The summary every plugin command that changes something answers with.
Result<Json> summary_answer(const Call& c) { return to_json(plugin_index_summary(*c.state.plugin_index)); }

// The end of a plugin command that changes something, once it has read its
// arguments: the runtime is asked for only then, `change` is made to it, and the
// call answers the summary.
template <typename Change>
Result<Json> change_and_summarize(const Call& c, Change change) {
  TP_TRY(require_state(c, K::kPluginIndex));
  TP_TRY(change(*c.state.plugin_index));
  return summary_answer(c);
}

// The arguments of the commands on one kind of issue.
struct IssueType {
  std::string plugin_id;
  std::string error_code;
};
Result<IssueType> decode_issue_type(const Args& a) {
  IssueType type;
  type.plugin_id = TP_TRY(a.text("pluginId"));
  type.error_code = TP_TRY(a.text("errorCode"));
  return type;
}

void add_plugin_issue_commands(CommandTable& t) {
  t.add(serial("get_plugin_issues", {}, [](const Call& c) -> Result<Json> {
    IssueListRequest request;
    request.plugin_id = TP_TRY(c.args.text("pluginId"));
    request.status = TP_TRY(c.args.optional_text("status"));
    request.error_code = TP_TRY(c.args.optional_text("errorCode"));
    request.limit = TP_TRY(c.args.optional_u64("limit"));
    TP_TRY(require_state(c, K::kPluginIndex));
    Json list = Json::array();
    for (const auto& issue : TP_TRY(get_plugin_issues(c.state.plugin_index->state_db(), request)))
      list.push_back(to_json(issue));
    return list;
  }));
  t.add(serial("get_plugin_issue_counts", {}, [](const Call& c) -> Result<Json> {
    const std::string plugin_id = TP_TRY(c.args.text("pluginId"));
    TP_TRY(require_state(c, K::kPluginIndex));
    Json list = Json::array();
    for (const auto& count : TP_TRY(get_plugin_issue_counts(c.state.plugin_index->state_db(), plugin_id)))
      list.push_back(to_json(count));
    return list;
  }));
  t.add(serial("ignore_plugin_issue", {}, [](const Call& c) -> Result<Json> {
    const std::string path = TP_TRY(c.args.text("path"));
    const std::string plugin_id = TP_TRY(c.args.text("pluginId"));
    return change_and_summarize(c, [&](PluginIndexRuntime& r) { return ignore_plugin_issue(r.state_db(), path, plugin_id); });
  }));
  t.add(serial("unignore_plugin_issue", {}, [](const Call& c) -> Result<Json> {
    const std::string path = TP_TRY(c.args.text("path"));
    const std::string plugin_id = TP_TRY(c.args.text("pluginId"));
    return change_and_summarize(c, [&](PluginIndexRuntime& r) { return unignore_plugin_issue(r, path, plugin_id); });
  }));
  t.add(serial("ignore_plugin_issue_type", {}, [](const Call& c) -> Result<Json> {
    const IssueType type = TP_TRY(decode_issue_type(c.args));
    return change_and_summarize(c, [&](PluginIndexRuntime& r) {
      return ignore_plugin_issue_type(r.state_db(), type.plugin_id, type.error_code);
    });
  }));
  t.add(serial("retry_plugin_issue_type", {}, [](const Call& c) -> Result<Json> {
    const IssueType type = TP_TRY(decode_issue_type(c.args));
    return change_and_summarize(c, [&](PluginIndexRuntime& r) {
      return retry_plugin_issue_type(r, type.plugin_id, type.error_code);
    });
  }));
  t.add(serial("set_plugin_issue_type_auto_ignore", {}, [](const Call& c) -> Result<Json> {
    const IssueType type = TP_TRY(decode_issue_type(c.args));
    const bool enabled = TP_TRY(c.args.boolean("enabled"));
    return change_and_summarize(c, [&](PluginIndexRuntime& r) {
      return set_plugin_issue_type_auto_ignore(r.state_db(), type.plugin_id, type.error_code, enabled);
    });
  }));
}

void add_plugin_commands(CommandTable& t) {
  t.add(blocking_task("index_file_with_plugin", {}, [](const Call& c) -> Result<BlockingWork> {
    std::string source = TP_TRY(c.args.text("sourcePath"));
    TP_TRY(require_state(c, K::kPluginIndex));
    return BlockingWork([source = std::move(source), runtime = c.state.plugin_index]() -> Result<Json> {
      return indexer::to_json(TP_TRY(index_file_blocking(source, *runtime)));
    });
  }));
  t.add(serial("plugin_folder_path", {}, [](const Call& c) -> Result<Json> {
    TP_TRY(require_state(c, K::kPluginIndex));
    // Created first: the page opens the answer with the desktop's opener.
    return Json(TP_TRY(plugin_folder_path(c.state.plugin_index->plugin_roots())));
  }));
  // The page polls the summary every half second while indexing runs.
  for (const char* name : {"get_plugin_index_summary", "get_plugin_index_status"}) {
    t.add(polled(name, {}, [](const Call& c) -> Result<Json> {
      TP_TRY(require_state(c, K::kPluginIndex));
      return summary_answer(c);
    }));
  }
  t.add(serial("set_plugin_index_paused", {}, [](const Call& c) -> Result<Json> {
    const bool paused = TP_TRY(c.args.boolean("paused"));
    return change_and_summarize(c, [&](PluginIndexRuntime& r) -> Status {
      set_plugin_index_paused(r, paused);
      return {};
    });
  }));
  t.add(serial("queue_plugin_scan", {}, [](const Call& c) -> Result<Json> {
    const std::string path = TP_TRY(c.args.text("path"));
    return change_and_summarize(c, [&](PluginIndexRuntime& r) { return queue_plugin_scan(r, path); });
  }));
  t.add(serial("rebuild_plugin_index", {}, [](const Call& c) -> Result<Json> {
    return change_and_summarize(c, [&](PluginIndexRuntime& r) -> Status {
      rebuild_plugin_index(r);
      return {};
    });
  }));
  t.add(serial("reset_plugin_cache", {}, [](const Call& c) -> Result<Json> {
    const std::string plugin_id = TP_TRY(c.args.text("pluginId"));
    return change_and_summarize(c, [&](PluginIndexRuntime& r) { return reset_plugin_cache(r, plugin_id); });
  }));
  t.add(serial("refresh_plugin_supported_files", {}, [](const Call& c) -> Result<Json> {
    const std::string plugin_id = TP_TRY(c.args.text("pluginId"));
    return change_and_summarize(c, [&](PluginIndexRuntime& r) { return refresh_plugin_supported_files(r, plugin_id); });
  }));
  t.add(serial("set_plugin_enabled", {}, [](const Call& c) -> Result<Json> {
    const std::string plugin_id = TP_TRY(c.args.text("pluginId"));
    const bool enabled = TP_TRY(c.args.boolean("enabled"));
    return change_and_summarize(c, [&](PluginIndexRuntime& r) { return set_plugin_enabled(r, plugin_id, enabled); });
  }));
  t.add(serial("install_plugin_package", {}, [](const Call& c) -> Result<Json> {
    const std::string archive_path = TP_TRY(c.args.text("archivePath"));
    TP_TRY(require_state(c, K::kPluginIndex));
    const auto package = TP_TRY(expand_tilde_path(trim_unicode(archive_path)));
    const InstalledPackage installed = TP_TRY(install_plugin_package(*c.state.plugin_index, package));
    Json answer = Json::object();
    answer["plugin_id"] = installed.plugin_id;
    answer["version"] = installed.version;
    answer["status"] = TP_TRY(summary_answer(c));
    return answer;
  }));
  t.add(serial("uninstall_plugin_version", {}, [](const Call& c) -> Result<Json> {
    const std::string plugin_id = TP_TRY(c.args.text("pluginId"));
    const std::string version = TP_TRY(c.args.text("version"));
    return change_and_summarize(c, [&](PluginIndexRuntime& r) { return uninstall_plugin_version(r, plugin_id, version); });
  }));
  t.add(serial("set_active_plugin_version", {}, [](const Call& c) -> Result<Json> {
    const std::string plugin_id = TP_TRY(c.args.text("pluginId"));
    const std::string version = TP_TRY(c.args.text("version"));
    return change_and_summarize(c, [&](PluginIndexRuntime& r) { return set_active_plugin_version(r, plugin_id, version); });
  }));
  add_plugin_issue_commands(t);
}

}  // namespace

CommandTable app_commands() {
  CommandTable t;
  add_startup_commands(t);
  add_search_commands(t);
  add_action_commands(t);
  add_plugin_commands(t);
  add_module_commands(t);
  return t;
}

Result<Json> describe_page_commands() {
  const CommandTable table = app_commands();
  Json rows = TP_TRY(describe(table));
  for (std::string_view name : module_command_names())
    if (!table.find(name)) rows.push_back({{"name", name}, {"runs", "window"}});
  return rows;
}

}  // namespace tp::app
