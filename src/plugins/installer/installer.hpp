// The plugin package installer: turns a `.tpplugin` ZIP archive into an
// installed plugin version at <plugins root>/<id>/<version>.
//
// A package is unpacked into a fresh private folder (inside the user's 0700
// temporary folder) while entry names that could leave it are refused; the one
// `plugin.toml` is found and checked; the plugin folder is copied beside the
// install folder and only then swapped into place, so a failed install never
// leaves an earlier install of the same version removed or half-replaced.
// Hostile archives meet these walls: no symbolic links are ever created, no
// archive mode is applied beyond the executable bit (files are 0644 or 0755,
// folders 0755), id and version must be plain folder names, and the unpacked
// size and the entry count are capped.
//
//     auto installed = TP_TRY(tp::install_plugin_archive(package, plugin_roots().front()));
//     // installed.install_dir == root / installed.plugin_id / installed.version
#pragma once

#include "common/error.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tp {

struct InstalledPackage {
  std::string plugin_id;  // the manifest id, as written
  std::string version;    // the manifest version, as written
  std::filesystem::path install_dir;
};

// Caps against archive bombs; tests lower them.
struct InstallLimits {
  uint64_t max_entries = 20000;
  uint64_t max_unpacked_bytes = uint64_t(1) << 30;  // all entries together, as decompressed
};

Result<InstalledPackage> install_plugin_archive(const std::filesystem::path& package,
                                                const std::filesystem::path& plugins_root,
                                                const InstallLimits& limits = {});

// Unpacks into `tmp` (an existing empty folder) and installs from there.
Result<InstalledPackage> unpack_plugin_archive(const std::filesystem::path& package, const std::filesystem::path& tmp,
                                               const std::filesystem::path& plugins_root,
                                               const InstallLimits& limits = {});

// Copies the folder `source` into `target` (created when missing); files
// replace files of the same name. Symbolic links are refused, never followed.
Status copy_dir_recursive(const std::filesystem::path& source, const std::filesystem::path& target);

// The kept parts of a ZIP entry name read as a Windows path ("/" and "\" both
// separate): fails with "plugin archive contains an absolute path", "... an
// invalid path" or "... an empty path".
Result<std::vector<std::string>> archive_entry_parts(const std::string& name);

}  // namespace tp
