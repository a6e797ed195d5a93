// Per-user data folders and the private temporary folder on Linux.
#include "platform/data_dirs.hpp"

#include "common/env.hpp"
#include "common/hash.hpp"
#include "common/os_error.hpp"
#include "common/paths.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <mutex>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tp {
namespace {

std::optional<fs::path> absolute_env_dir(const char* name) {
  auto value = env_text(name);
  if (!value || value->empty() || (*value)[0] != '/') return std::nullopt;
  return fs::path(*value);
}

std::vector<fs::path> data_subdir(const char* last) {
  auto dir = app_data_dir();
  if (!dir) return {};
  return {*dir / last};
}

// Makes `dir` (whose parent exists) with 0700 when missing, then verifies it.
Status ensure_verified(const fs::path& dir) {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
    return Error(os_error_text(errno)).context(fmt::format("failed creating private folder {}", path_display(dir)));
  return verify_private_dir(dir);
}

}  // namespace

std::optional<fs::path> data_base_dir() {
  if (auto xdg = absolute_env_dir("XDG_DATA_HOME")) return xdg;
  if (auto home = absolute_env_dir("HOME")) return *home / ".local" / "share";
  return std::nullopt;
}

std::optional<fs::path> app_data_dir() {
  auto base = data_base_dir();
  if (!base) return std::nullopt;
  // Joining onto "x/" gives "x/Trawlpelican": no doubled separator.
  return *base / "Trawlpelican";
}

std::vector<fs::path> plugin_roots() { return data_subdir("plugins"); }
std::vector<fs::path> index_root_candidates() { return data_subdir("index"); }

std::optional<fs::path> state_db_path() {
  const auto roots = index_root_candidates();
  if (roots.empty() || !roots.front().has_parent_path()) return std::nullopt;
  return roots.front().parent_path() / "trawlpelican.sqlite";
}

Status create_private_dirs(const fs::path& dir) {
  fs::path current;
  for (const auto& part : path_components(dir)) {
    current /= part;
    if (::mkdir(current.c_str(), 0700) == 0) continue;
    int code = errno;
    if (code == EEXIST) {
      struct stat st {};
      if (::stat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      code = ENOTDIR;
    }
    return Error(os_error_text(code)).context(fmt::format("failed creating folder {}", path_display(current)));
  }
  return {};
}

Status verify_private_dir(const fs::path& dir) {
  struct stat st {};
  if (::lstat(dir.c_str(), &st) != 0)
    return Error(os_error_text(errno)).context(fmt::format("cannot use private folder {}", path_display(dir)));
  if (!S_ISDIR(st.st_mode))
    return err("cannot use private folder {}: not a folder", path_display(dir));
  if (st.st_uid != ::geteuid())
    return err("cannot use private folder {}: owned by another user", path_display(dir));
  if ((st.st_mode & 077) != 0)
    return err("cannot use private folder {}: open to other users", path_display(dir));
  return {};
}

Result<fs::path> private_temp_dir() {
  if (auto runtime = absolute_env_dir("XDG_RUNTIME_DIR")) {
    std::error_code ec;
    if (fs::is_directory(*runtime, ec)) {
      const fs::path dir = *runtime / "trawlpelican";
      if (auto ok = ensure_verified(dir)) return dir;
    }
  }
  const fs::path tmp = absolute_env_dir("TMPDIR").value_or("/tmp");
  const fs::path shared = tmp / fmt::format("trawlpelican-{}", ::geteuid());
  if (ensure_verified(shared)) return shared;

  // Someone else holds the name: this process gets a folder of its own.
  static std::mutex m;
  static std::optional<fs::path> fallback;
  std::lock_guard lock(m);
  if (fallback && verify_private_dir(*fallback)) return *fallback;
  auto made = create_private_staging_dir(tmp, "trawlpelican");
  if (!made)
    return std::move(made).error().context(fmt::format("failed creating private folder in {}", path_display(tmp)));
  fallback = *made;
  return *made;
}

Result<fs::path> create_private_staging_dir(const fs::path& parent, std::string_view prefix) {
  std::string tmpl = (parent / fmt::format("{}-XXXXXX", prefix)).native();
  if (::mkdtemp(tmpl.data()) == nullptr) return Error(os_error_text(errno));
  return fs::path(tmpl);
}

namespace {

std::string index_root_key(const fs::path& index_root) { return fmt::format("{:016x}", fnv1a64(index_root.native())); }

// An open lock file, or the error naming it.
Result<platform::OwnedFd> open_lock_file(const fs::path& path) {
  platform::OwnedFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
  if (!fd) return os_error(errno).context(fmt::format("failed opening {}", path_display(path)));
  return fd;
}

int flock_retrying(int fd, int operation) {
  int rc;
  do {
    rc = ::flock(fd, operation);
  } while (rc != 0 && errno == EINTR);
  return rc;
}

}  // namespace

Result<fs::path> private_job_dir(const fs::path& index_root) {
  const fs::path base = TP_TRY(private_temp_dir());
  const fs::path dir = base / ("jobs-" + index_root_key(index_root));
  TP_TRY(ensure_verified(dir));
  return dir;
}

Result<RunsLock> RunsLock::hold(const fs::path& folder, const std::function<void()>& when_alone) {
  // Start-ups pass one at a time: changing a lock from exclusive to shared lets
  // go of it for a moment, in which another start would see itself alone.
  platform::OwnedFd start = TP_TRY(open_lock_file(folder / "trawlpelican.start.lock"));
  platform::OwnedFd runs = TP_TRY(open_lock_file(folder / "trawlpelican.runs.lock"));
  (void)flock_retrying(start.get(), LOCK_EX);
  if (flock_retrying(runs.get(), LOCK_EX | LOCK_NB) == 0) when_alone();
  const int held = flock_retrying(runs.get(), LOCK_SH);
  const int e = errno;
  start.reset();
  if (held != 0) return os_error(e).context("failed locking the runs lock");
  return RunsLock(std::move(runs));
}

}  // namespace tp
