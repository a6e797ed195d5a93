// The plugin process of one job: start, watch the time limit, end its group,
// turn its end into the runner's messages.
#include "plugins/indexer/plugin_process.hpp"

#include "common/paths.hpp"
#include "common/text.hpp"
#include "platform/process.hpp"
#include "plugins/context_messages.hpp"

#include <algorithm>

namespace tp::indexer {
namespace {

// Time limits beyond this are treated as this (no overflow of the deadline).
constexpr uint64_t kLongestTimeoutSeconds = 10ull * 365 * 24 * 3600;

}  // namespace

std::string plugin_output_text(std::string_view bytes, bool truncated) {
  if (truncated) {
    // The cap may have cut the last character short: drop what there is of it.
    size_t lead = bytes.size();
    size_t continuation = 0;
    while (continuation < 3 && lead > 0 && (static_cast<unsigned char>(bytes[lead - 1]) & 0xC0) == 0x80) {
      --lead;
      ++continuation;
    }
    if (lead > 0) {
      const auto first = static_cast<unsigned char>(bytes[lead - 1]);
      const size_t length = first >= 0xF0 ? 4 : first >= 0xE0 ? 3 : first >= 0xC0 ? 2 : 1;
      if (length > continuation + 1) bytes = bytes.substr(0, lead - 1);
    }
  }
  if (!is_valid_utf8(bytes)) return {};
  return std::string(trim_unicode(bytes));
}

Status run_plugin_process(const InstalledPlugin& plugin, const std::filesystem::path& job_file,
                          const std::string& job_id) {
  platform::ProcessOptions options;
  options.program = plugin.entry_path;
  options.args = plugin.args;
  options.args.push_back(job_file.string());
  options.cwd = plugin.root_dir;
  options.env = {
      {"TP_PLUGIN_ROOT", plugin.root_dir.string()},
      {"TP_PLUGIN_ID", plugin.id},
      {"TP_PLUGIN_VERSION", plugin.version},
      {"TP_JOB_ID", job_id},
  };
  options.stdout_mode = platform::Output::DevNull;
  options.stderr_mode = platform::Output::Pipe;
  options.no_core_dump = true;
  options.keep_descendants = true;
  options.background_priority = true;

  auto spawned = platform::Process::spawn(options);
  if (!spawned) return std::move(spawned).error().context(msg::spawning_plugin(plugin.entry_path));
  std::shared_ptr<platform::Process> child = std::move(*spawned);

  // Only the time the plugin could run counts: its background priority on a
  // busy machine does not use up its limit.
  const uint64_t limit_seconds = std::min(plugin.timeout_seconds, kLongestTimeoutSeconds);
  platform::TimeLimit limit(child->pid(), std::chrono::seconds(limit_seconds));
  while (true) {
    // Its end is noticed at once; the limit is looked at in between.
    auto ended = child->ended_within(limit.next_look());
    if (!ended) {
      // The child is left as it is; the process layer still reaps it in the end.
      return std::move(ended).error().context(msg::waiting_for_plugin(plugin.entry_path));
    }
    if (*ended) break;
    if (limit.reached()) {
      (void)child->kill_group();
      child->wait();
      const std::string text = plugin_output_text(child->stderr_text(), child->stderr_truncated());
      if (text.empty()) return err("plugin timed out after {} seconds", plugin.timeout_seconds);
      return err("plugin timed out after {} seconds: {}", plugin.timeout_seconds, text);
    }
  }

  // The plugin has ended but is not reaped yet, so its group id is still its own:
  // end whatever it left running (a converter holding stderr open, a stray daemon).
  (void)child->kill_group();
  const platform::ExitStatus status = child->wait();
  if (status.success()) return {};
  const std::string text = plugin_output_text(child->stderr_text(), child->stderr_truncated());
  if (!text.empty()) return err("plugin failed: {}", text);
  return err("plugin exited with status {}", status.text());
}

}  // namespace tp::indexer
