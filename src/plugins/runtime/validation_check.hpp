// The validation check of one plugin version: its entry program run once with
// the manifest's check arguments, to learn whether the plugin can run here,
// and what the runtime remembers of the outcome.
//
// The runtime keeps, for the life of the process, the versions that passed
// (`validated_plugins`: never run again, forced or not) and the last failure per
// plugin id (`validation_errors`, listed by the summary, until a run passes or
// the plugin's last version is uninstalled). A failure also stores
// the plugin disabled and cancels its waiting jobs. The lock is never held
// while the program runs; one version is run by one caller at a time (others
// wait for its outcome), so two runs can never store opposite verdicts out of
// order. Callers: enabling, installing and choosing a version force a run (a
// stored failure does not stop it); the scanner does not, so a failing check
// is not started again for every file.
//
// The run itself touches no runtime state: the child is
// started on the shared process layer (no shell, stdin from /dev/null, its own
// process group, cwd the plugin's folder, TP_PLUGIN_ROOT / TP_PLUGIN_ID /
// TP_PLUGIN_VERSION added to the environment), both pipes are drained while it
// runs, so a chatty check never stalls into a false time-out, and at the time
// limit its whole group is killed. Exit code 0 passes whatever it printed; any
// other end gives the reason that goes into "{name} cannot run: {reason}".
//
//     CheckRun run = run_check_program(plugin);
//     if (!run.passed) show(validation_failure_message(plugin, run.reason));
#pragma once

#include "platform/process.hpp"
#include "plugins/discovery.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"

#include <chrono>
#include <string>
#include <string_view>

namespace tp {

inline constexpr std::chrono::milliseconds kValidationTimeLimit = std::chrono::seconds(20);

struct CheckRun {
  bool passed = false;
  std::string reason;  // empty when passed
};

// Runs `plugin.entry_path` with exactly the elements of `check_args` (absent
// counts as an empty list here; callers decide what absent means) at background
// priority below a keeper, and waits until it has had `time_limit` to run
// (platform::TimeLimit: a busy machine does not use it up). Reasons:
//   "failed to start validation check: {os reason}"
//   the trimmed output, or "validation check exited with status exit code: 3"
//   "validation check timed out after 20 seconds[: {trimmed output}]"
CheckRun run_check_program(const InstalledPlugin& plugin,
                           std::chrono::milliseconds time_limit = kValidationTimeLimit);

// The output of an ended check as one text: stdout's text, then stderr's, each
// trimmed of Unicode white space and kept only when valid UTF-8 and not blank,
// joined with "\n". A stream cut at its cap loses only its unfinished last character.
std::string read_child_output(const platform::RunOutput& output);

// `text` trimmed; a leading "Error:" (case-sensitive) is removed and the rest trimmed again.
std::string trim_output(std::string_view text);

// The check as the runtime runs it. No `check_args`: passes without a run and
// removes any stored failure of the id. A version that passed: passes. Not
// forced and a failure stored for this very version: that message, no run.
// Otherwise the program runs; its failure is "{name} cannot run: {reason}".
// Takes the runtime lock itself: call it without the lock.
Status run_validation_check(PluginIndexRuntime& runtime, const InstalledPlugin& plugin, bool force);

// "{name} cannot run: {reason}".
std::string validation_failure_message(const InstalledPlugin& plugin, std::string_view reason);

// Drops the stored failure of `plugin_id`: once its last version is
// uninstalled, there is no plugin left that it could describe.
void forget_validation_error(PluginIndexRuntime& runtime, const std::string& plugin_id);

}  // namespace tp
