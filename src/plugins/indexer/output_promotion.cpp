// Checking a plugin's temporary outputs, rewriting the text path of its metadata,
// and renaming both over the final cache files, all relative to the outputs'
// folder opened below the held index root.
#include "plugins/indexer/output_promotion.hpp"

#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "platform/regular_file.hpp"
#include "platform/write_all.hpp"
#include "plugins/cache/cache_check.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/context_messages.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <nlohmann/json.hpp>

namespace tp::indexer {
namespace {

// A metadata document is small; a plugin that writes gigabytes is not read whole.
constexpr size_t kMaxMetaBytes = 64 * 1024 * 1024;

// Writes `bytes` as `name` in `folder`, into a new file: whatever had the name is
// unlinked first, so a hard link planted there keeps its other file as it was.
Status write_new_file(const cache::CacheFolder& folder, const std::string& name, std::string_view bytes) {
  if (::unlinkat(folder.fd(), name.c_str(), 0) != 0 && errno != ENOENT) return os_error(errno);
  platform::OwnedFd fd(
      ::openat(folder.fd(), name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (!fd) return os_error(errno);
  if (const int e = platform::write_all(fd.get(), bytes)) return os_error(e);
  // A write the file system defers can still fail here.
  if (::close(fd.release()) != 0) return os_error(errno);
  return {};
}

// Equal texts, or failing that equal component sequences.
bool same_path(const fs::path& a, const fs::path& b) { return a == b || same_components(a, b); }

// The status of `name` in `folder` itself, a link not followed; none when it is not there.
std::optional<struct stat> status_in(const cache::CacheFolder& folder, const std::string& name) {
  struct stat st {};
  if (::fstatat(folder.fd(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return st;
}

// Deletes `name` in `folder`: an empty folder in its place too, as a rename over it would fail.
int remove_in(const cache::CacheFolder& folder, const std::string& name) {
  const auto st = status_in(folder, name);
  const int flags = st && S_ISDIR(st->st_mode) ? AT_REMOVEDIR : 0;
  return ::unlinkat(folder.fd(), name.c_str(), flags) == 0 ? 0 : errno;
}

}  // namespace

Status check_meta_output(const cache::CacheFolder& folder, const fs::path& meta_path, const fs::path& target,
                         const fs::path& other) {
  auto name = folder.name_of(meta_path);
  if (!name) return std::move(name).error().context(msg::reading_meta_output(meta_path));
  // Regular files only, opened without blocking: a FIFO in the output's place
  // cannot hold the worker.
  auto bytes = platform::read_regular_file_at(folder.fd(), *name, kMaxMetaBytes);
  if (!bytes) return std::move(bytes).error().context(msg::reading_meta_output(meta_path));
  if (!is_valid_utf8(*bytes)) {
    return Error("stream did not contain valid UTF-8").context(msg::reading_meta_output(meta_path));
  }

  nlohmann::json doc;
  try {
    doc = nlohmann::json::parse(*bytes);
  } catch (const nlohmann::json::exception& e) {
    return Error(e.what()).context(msg::parsing_meta_output(meta_path));
  }
  if (!doc.is_object() || !doc.contains("text") || !doc["text"].is_object()) {
    return Error("plugin meta output is missing text object");
  }
  nlohmann::json& text = doc["text"];
  if (!text.contains("path") || !text["path"].is_string()) return Error("plugin meta output is missing text.path");

  const fs::path candidate =
      normalize_lexically(cache::resolve_meta_relative_path(meta_path, text["path"].get<std::string>()));
  const fs::path norm_target = normalize_lexically(target);
  const fs::path norm_other = normalize_lexically(other);
  const bool accepted =
      same_path(candidate, norm_target) || same_path(candidate, norm_other) ||
      (same_path(normalize_lexically(candidate.parent_path()), normalize_lexically(norm_target.parent_path())) &&
       (candidate.filename() == norm_target.filename() || candidate.filename() == norm_other.filename()));
  if (!accepted) return {};

  text["path"] = path_display(target);
  const std::string rewritten = doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace);
  if (auto s = write_new_file(folder, *name, rewritten); !s) {
    return std::move(s).error().context(msg::rewriting_meta_output(meta_path));
  }
  return {};
}

Status promote_output(const cache::CacheFolder& folder, const fs::path& from, const fs::path& to) {
  auto from_name = folder.name_of(from);
  if (!from_name) return std::move(from_name).error().context(msg::promoting(from, to));
  auto to_name = folder.name_of(to);
  if (!to_name) return std::move(to_name).error().context(msg::promoting(from, to));

  const int dir = folder.fd();
  if (::renameat(dir, from_name->c_str(), dir, to_name->c_str()) == 0) return {};
  const int first = errno;
  if (!status_in(folder, *to_name)) {
    return os_error(first).context(msg::promoting(from, to));
  }
  if (!cache::deletable_cache_output(folder.index_root(), folder.path() / *to_name)) {
    return Error("not a cache output under the index root").context(msg::replacing_existing_output(to));
  }
  if (const int e = remove_in(folder, *to_name); e != 0 && e != ENOENT) {
    return os_error(e).context(msg::replacing_existing_output(to));
  }
  if (::renameat(dir, from_name->c_str(), dir, to_name->c_str()) != 0) {
    return os_error(errno).context(msg::promote_after_replace_failed(from, to, os_error_text(first)));
  }
  return {};
}

Status remove_temp_file(const cache::CacheFolder& folder, const fs::path& path) {
  auto name = folder.name_of(path);
  if (!name) return std::move(name).error().context(msg::removing_temporary_file(path));
  if (!status_in(folder, *name)) return {};
  if (!cache::deletable_cache_output(folder.index_root(), folder.path() / *name)) {
    return Error("not a cache output under the index root").context(msg::removing_temporary_file(path));
  }
  if (::unlinkat(folder.fd(), name->c_str(), 0) != 0 && errno != ENOENT) {
    return os_error(errno).context(msg::removing_temporary_file(path));
  }
  return {};
}

Status check_and_promote_outputs(const platform::HeldFolder& index_root, const OutputPaths& paths,
                                 const fs::path& source, const InstalledPlugin& plugin) {
  const cache::CacheFolder folder =
      TP_TRY(cache::CacheFolder::open(index_root, paths.text_final.parent_path(), false));
  for (const fs::path& temp : {paths.text_temp, paths.meta_temp}) {
    const auto st = status_in(folder, TP_TRY(folder.name_of(temp)));
    if (st && S_ISLNK(st->st_mode)) {
      (void)remove_temp_file(folder, paths.text_temp);
      (void)remove_temp_file(folder, paths.meta_temp);
      return Error(msg::promoting_symbolic_link(temp));
    }
  }
  TP_TRY(check_meta_output(folder, paths.meta_temp, paths.text_temp, paths.text_final));
  const cache::CacheCheck check = cache::check_cache_outputs_at(source, paths.text_temp, paths.meta_temp, &plugin);
  if (check.state != cache::CacheState::Fresh) {
    (void)remove_temp_file(folder, paths.text_temp);
    (void)remove_temp_file(folder, paths.meta_temp);
    const std::string_view code = cache::cache_state_code(check.state);
    if (check.message) return err("plugin outputs failed validation: {} ({})", code, *check.message);
    return err("plugin outputs failed validation: {}", code);
  }
  TP_TRY(check_meta_output(folder, paths.meta_temp, paths.text_final, paths.text_temp));
  TP_TRY(promote_output(folder, paths.text_temp, paths.text_final));
  TP_TRY(promote_output(folder, paths.meta_temp, paths.meta_final));
  return {};
}

}  // namespace tp::indexer
