// The runtime work behind the plugin commands: queue a file or folder, enable
// or disable a plugin, pause and resume, refresh one plugin's files, rebuild,
// reset one plugin's cache, and install, uninstall or choose a version.
//
// Each operation takes the runtime lock itself, only inside the runtime
// operations it calls, and must be called without it; none holds the lock
// while a check program runs, a folder is walked or a file is deleted (the
// rebuild is the one exception: its database deletes run under the lock, so
// the scanner and the workers see the emptied queues and tables together).
// The commands run them one at a time on the serial command thread, so two
// installs never interleave; the scanner and workers go on in between, so a
// job of a plugin that already runs may finish after its plugin was changed.
//
// Operations report success or one error; the command answers with a summary
// built after the work (plugin_index_summary), never with one built inside it.
//
//     TP_TRY(set_plugin_enabled(runtime, " pdf ", true));  // the check runs first
//     auto installed = TP_TRY(install_plugin_package(runtime, "/home/ann/pdf.tpplugin"));
#pragma once

#include "common/error.hpp"
#include "plugins/installer/installer.hpp"
#include "plugins/runtime/plugin_index_runtime.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tp {

// `plugin_id` trimmed of Unicode white space; "plugin id is required" when
// nothing is left. The check of every command that needs a plugin id.
Result<std::string> required_plugin_id(std::string_view plugin_id);

// A leading "~" expanded; a path with nothing at it queues nothing and is no
// error; a file goes to `queue_path`; anything else becomes a scan root at
// UserRequested priority.
Status queue_plugin_scan(PluginIndexRuntime& runtime, std::string_view path);

// Enabling runs the forced validation check of the stored active version (the
// newest when that is not installed) before anything is stored, then stores the
// flag and schedules every existing scan root at Background. Disabling stores
// the flag, cancels the plugin's jobs and resets its cache (again, when it was
// already disabled). "plugin id is required", "plugin {} is not installed".
Status set_plugin_enabled(PluginIndexRuntime& runtime, std::string_view plugin_id, bool enabled);

// Sets the pause flag: running work goes on, no new work starts while set.
void set_plugin_index_paused(PluginIndexRuntime& runtime, bool paused);

// Asks the scanner to re-check every file of the plugin under each existing
// stored root: one request per (root, plugin), none while one waits or is
// being served. The id is not looked up.
Status refresh_plugin_supported_files(PluginIndexRuntime& runtime, std::string_view plugin_id);

// Forgets all processing state: every waiting job, root and refresh request, and
// the rows of every table but the plugin preferences. Running jobs, the scan in
// progress, the flags, the validation results and the cache files stay.
void rebuild_plugin_index(PluginIndexRuntime& runtime);

// Forgets one plugin's work: its waiting User and Background jobs, its outputs
// (cache_reset.hpp: confined to the index roots), its rows, runs and issue
// preferences. Its Immediate jobs and running jobs stay and keep their keys.
// An id no plugin has is no error; an output that could not be removed is,
// after every other step has run (its rows are gone too).
Status reset_plugin_cache(PluginIndexRuntime& runtime, std::string_view plugin_id);

// Installs a package into the first plugins root, makes the new version the
// stored active one, runs its forced check (a failure stores the plugin disabled,
// cancels its jobs and is the error; the files stay) and rescans every root.
Result<InstalledPackage> install_plugin_package(PluginIndexRuntime& runtime, const std::filesystem::path& package);

// Removes one version's own folder (plugin_versions.hpp), cancels the plugin's
// jobs and keeps the preferences that still apply; a disabled plugin stays disabled.
Status uninstall_plugin_version(PluginIndexRuntime& runtime, std::string_view plugin_id, std::string_view version);

// Runs the version's forced check, then stores it as active and rescans; a
// failed check changes no stored version.
Status set_active_plugin_version(PluginIndexRuntime& runtime, std::string_view plugin_id, std::string_view version);

}  // namespace tp
