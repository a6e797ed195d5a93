// Where the application keeps its per-user data, and its private temporary folder.
//
// The data folder is `Trawlpelican` inside $XDG_DATA_HOME when that is absolute, else
// inside $HOME/.local/share:
//
//     <base>/Trawlpelican/plugins              installed plugins, one folder per id/version
//     <base>/Trawlpelican/index                the index root (extracted text mirror)
//     <base>/Trawlpelican/trawlpelican.sqlite  the state database
//
// The lists are read from the environment on every call, never fail and create
// nothing; an empty list means there is no data folder at all (start-up then stops).
// Folders that callers create in here are created with mode 0700: they hold text
// extracted from the user's documents.
#pragma once

#include "common/error.hpp"
#include "platform/owned_fd.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace tp {

namespace fs = std::filesystem;

// The one platform id of plugin manifests and packages that this build runs.
inline constexpr std::string_view kCurrentPlatform = "linux-x64";

// $XDG_DATA_HOME when set, valid UTF-8 and absolute; else $HOME/.local/share when HOME
// is set, valid UTF-8 and absolute; else none.
std::optional<fs::path> data_base_dir();

// <base>/Trawlpelican, or none.
std::optional<fs::path> app_data_dir();

// Zero or one path: <base>/Trawlpelican/plugins.
std::vector<fs::path> plugin_roots();

// Zero or one path: <base>/Trawlpelican/index.
std::vector<fs::path> index_root_candidates();

// The folder holding the first index root candidate, joined with
// "trawlpelican.sqlite"; none without a candidate.
std::optional<fs::path> state_db_path();

// Creates `dir` and every missing ancestor with mode 0700 (existing folders are left
// as they are). Errors name the folder that could not be made.
Status create_private_dirs(const fs::path& dir);

// Checks that `dir` is a real folder (not a symbolic link) owned by this user with no
// access for group or others.
Status verify_private_dir(const fs::path& dir);

// The private 0700 folder for job files, install staging and the single-instance
// socket: $XDG_RUNTIME_DIR/trawlpelican when XDG_RUNTIME_DIR is an absolute folder,
// else `trawlpelican-<uid>` under $TMPDIR (or /tmp). The folder is created when
// missing and verified every time; when the shared-temp name is held by someone
// else, a fresh mkdtemp folder serves this process instead.
Result<fs::path> private_temp_dir();

// A new, empty 0700 folder `<prefix>-XXXXXX` inside `parent` (normally
// `private_temp_dir()`), made with one exclusive mkdtemp. The error is the
// system's reason; the caller names the folder.
Result<fs::path> create_private_staging_dir(const fs::path& parent, std::string_view prefix);

// The 0700 folder of the job files of one index root (so of one data folder):
// `jobs-<hash of the root>` inside `private_temp_dir()`, created when missing.
// One per data folder, so that a start can clear what its own earlier runs left.
Result<fs::path> private_job_dir(const fs::path& index_root);

// A shared lock that every process running plugins for a state database holds
// for as long as it may run them: `trawlpelican.runs.lock` in the database's
// own folder, so every process that shares the database shares the lock,
// whatever its private folder. Taking it tells whether any other such process
// is alive: only then is what earlier runs left behind no one's to finish. The
// system lets go of a lock when its process ends, however it ends.
//
//     auto lock = RunsLock::hold(db_folder, [&] { /* no other process: clear leftovers */ });
class RunsLock {
 public:
  // Takes the lock in `folder`. When no other process holds it, `when_alone`
  // runs first, while a process starting at the same moment waits, so it cannot
  // start a run that `when_alone` would take for a leftover.
  static Result<RunsLock> hold(const fs::path& folder, const std::function<void()>& when_alone);

  RunsLock(RunsLock&&) noexcept = default;
  RunsLock& operator=(RunsLock&&) = delete;

 private:
  explicit RunsLock(platform::OwnedFd fd) : fd_(std::move(fd)) {}
  platform::OwnedFd fd_;  // the runs lock file, held shared until it closes
};

}  // namespace tp
