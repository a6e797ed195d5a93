// The plugin process of one job: its start and its run within its time limit
// (platform::LimitedRun), and its end turned into the runner's messages.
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

  // Only the time the plugin could run counts: its background priority on a
  // busy machine does not use up its limit.
  const uint64_t limit_seconds = std::min(plugin.timeout_seconds, kLongestTimeoutSeconds);
  auto started = platform::LimitedRun::start(std::move(options), {.timeout = std::chrono::seconds(limit_seconds)});
  if (!started) {
    // A keeper that failed names itself: the plugin was never tried.
    if (started.error().is(platform::kKeeperFailed)) return std::move(started).error();
    return std::move(started).error().context(msg::spawning_plugin(plugin.entry_path));
  }
  // When the plugin ends, whatever it left running in its group goes with it (a
  // converter holding stderr open, a stray daemon).
  auto run = std::move(*started).finish();
  if (!run) return std::move(run).error().context(msg::waiting_for_plugin(plugin.entry_path));
  const std::string text = plugin_output_text(run->stderr_text, run->stderr_truncated);
  if (run->timed_out) {
    if (text.empty()) return err("plugin timed out after {} seconds", plugin.timeout_seconds);
    return err("plugin timed out after {} seconds: {}", plugin.timeout_seconds, text);
  }
  if (run->status.success()) return {};
  if (!text.empty()) return err("plugin failed: {}", text);
  return err("plugin exited with status {}", run->status.text());
}

}  // namespace tp::indexer
