// The run of a plugin's check program and the texts made of its outcome.
#include "plugins/runtime/validation_check.hpp"

#include "common/os_error.hpp"
#include "common/text.hpp"
#include "plugins/indexer/plugin_process.hpp"
#include "plugins/state_db/plugin_state.hpp"

#include <fmt/format.h>

#include <future>

namespace tp {
std::string read_child_output(const platform::RunOutput& output) {
  // A capture cut by its cap may end inside a character: only that unfinished
  // tail is dropped, so a long but valid output still counts.
  std::string out = indexer::plugin_output_text(output.stdout_text, output.stdout_truncated);
  std::string err = indexer::plugin_output_text(output.stderr_text, output.stderr_truncated);
  if (out.empty()) return err;
  if (!err.empty()) out += "\n" + err;
  return out;
}

std::string trim_output(std::string_view text) {
  std::string_view t = trim_unicode(text);
  if (t.starts_with("Error:")) t = trim_unicode(t.substr(6));
  return std::string(t);
}

std::string validation_failure_message(const InstalledPlugin& plugin, std::string_view reason) {
  return fmt::format("{} cannot run: {}", plugin.name, reason);
}

CheckRun run_check_program(const InstalledPlugin& plugin, std::chrono::milliseconds time_limit) {
  platform::ProcessOptions options{
      .program = plugin.entry_path,
      .args = plugin.check_args.value_or(std::vector<std::string>{}),
      .cwd = plugin.root_dir,
      .env = {{"TP_PLUGIN_ROOT", plugin.root_dir.string()},
              {"TP_PLUGIN_ID", plugin.id},
              {"TP_PLUGIN_VERSION", plugin.version}},
      .no_core_dump = true,
      .keep_descendants = true,
      .background_priority = true,
  };
  auto run = platform::run_to_completion(std::move(options), {.timeout = time_limit});
  if (!run) return {false, fmt::format("failed to start validation check: {}", os_cause_text(run.error()))};

  const std::string output = read_child_output(*run);
  if (run->timed_out) {
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(time_limit).count();
    if (output.empty()) return {false, fmt::format("validation check timed out after {} seconds", seconds)};
    return {false, fmt::format("validation check timed out after {} seconds: {}", seconds, trim_output(output))};
  }
  if (run->status.success()) return {true, {}};
  if (!output.empty()) return {false, trim_output(output)};
  return {false, fmt::format("validation check exited with status {}", run->status.text())};
}

namespace {

// Stores the outcome of a run the caller made.
void record_outcome(PluginIndexRuntime& runtime, const InstalledPlugin& plugin, const std::string& key,
                    const CheckRun& run) {
  const std::string message = validation_failure_message(plugin, run.reason);
  {
    auto guard = runtime.lock_state();
    RuntimeState& state = guard.state();
    if (run.passed) {
      state.validated_plugins.insert(key);
      state.validation_errors.erase(plugin.id);
    } else {
      state.validated_plugins.erase(key);
      state.validation_errors[plugin.id] = {plugin.id, plugin.name, plugin.version, message};
    }
    guard.notify_all();
  }
  if (!run.passed) {
    (void)set_plugin_enabled_preference(runtime.state_db(), plugin.id, false);
    runtime.cancel_plugin_jobs(plugin.id);
  }
}

}  // namespace

void forget_validation_error(PluginIndexRuntime& runtime, const std::string& plugin_id) {
  auto guard = runtime.lock_state();
  if (guard.state().validation_errors.erase(plugin_id) > 0) guard.notify_all();
}

Status run_validation_check(PluginIndexRuntime& runtime, const InstalledPlugin& plugin, bool force) {
  if (!plugin.check_args) {
    auto guard = runtime.lock_state();
    guard.state().validation_errors.erase(plugin.id);
    guard.notify_all();
    return {};
  }
  const std::string key = validation_key(plugin.id, plugin.version);
  std::promise<void> done;
  // After waiting for another caller's run, its stored outcome is the answer,
  // forced or not: running again at once would only repeat it.
  bool waited = false;
  for (;;) {
    std::shared_future<void> running;
    {
      auto guard = runtime.lock_state();
      RuntimeState& state = guard.state();
      if (state.validated_plugins.contains(key)) {
        // A failure stored for another version of the plugin (a refused switch)
        // no longer describes it once this version runs again.
        if (state.validation_errors.erase(plugin.id) > 0) guard.notify_all();
        return {};
      }
      if (!force || waited) {
        auto stored = state.validation_errors.find(plugin.id);
        if (stored != state.validation_errors.end() && stored->second.version == plugin.version)
          return Error(stored->second.message);
      }
      auto it = state.running_checks.find(key);
      if (it == state.running_checks.end()) {
        state.running_checks.emplace(key, done.get_future().share());
        break;
      }
      running = it->second;
    }
    running.wait();
    waited = true;
  }

  const CheckRun run = run_check_program(plugin);
  record_outcome(runtime, plugin, key, run);
  {
    auto guard = runtime.lock_state();
    guard.state().running_checks.erase(key);
  }
  done.set_value();
  if (run.passed) return {};
  return Error(validation_failure_message(plugin, run.reason));
}

}  // namespace tp
