// Checking a plugin's temporary outputs, rewriting the text path of its metadata,
// and renaming both over the final cache files.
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
#include <cstdio>
#include <nlohmann/json.hpp>

namespace tp::indexer {
namespace {

// A metadata document is small; a plugin that writes gigabytes is not read whole.
constexpr size_t kMaxMetaBytes = 64 * 1024 * 1024;

Status write_whole_file(const fs::path& path, std::string_view bytes) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_TRUNC | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return os_error(errno);
  if (const int e = platform::write_all(fd, bytes)) {
    ::close(fd);
    return os_error(e);
  }
  if (::close(fd) != 0) return os_error(errno);
  return {};
}

// Equal texts, or failing that equal component sequences.
bool same_path(const fs::path& a, const fs::path& b) { return a == b || same_components(a, b); }

bool exists_no_follow(const fs::path& path) {
  struct stat st {};
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Status check_meta_output(const fs::path& meta_path, const fs::path& target, const fs::path& other) {
  // Regular files only, opened without blocking: a FIFO in the output's place
  // cannot hold the worker.
  auto bytes = platform::read_regular_file(meta_path, kMaxMetaBytes);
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
  if (auto s = write_whole_file(meta_path, rewritten); !s) {
    return std::move(s).error().context(msg::rewriting_meta_output(meta_path));
  }
  return {};
}

Status promote_output(const fs::path& index_root, const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) == 0) return {};
  const int first = errno;
  if (!exists_no_follow(to)) {
    return os_error(first).context(msg::promoting(from, to));
  }
  auto deletable = cache::deletable_cache_output(index_root, to);
  if (!deletable) {
    return Error("not a cache output under the index root")
        .context(msg::replacing_existing_output(to));
  }
  std::error_code ec;
  fs::remove(*deletable, ec);
  if (ec) {
    return os_error(ec.value()).context(msg::replacing_existing_output(to));
  }
  if (std::rename(from.c_str(), to.c_str()) != 0) {
    return os_error(errno).context(msg::promote_after_replace_failed(from, to, os_error_text(first)));
  }
  return {};
}

Status remove_temp_file(const fs::path& index_root, const fs::path& path) {
  if (!exists_no_follow(path)) return {};
  auto deletable = cache::deletable_cache_output(index_root, path);
  if (!deletable) {
    return Error("not a cache output under the index root")
        .context(msg::removing_temporary_file(path));
  }
  if (::unlink(deletable->c_str()) != 0 && errno != ENOENT) {
    return os_error(errno).context(msg::removing_temporary_file(path));
  }
  return {};
}

Status check_and_promote_outputs(const OutputPaths& paths, const fs::path& source, const InstalledPlugin& plugin) {
  TP_TRY(check_meta_output(paths.meta_temp, paths.text_temp, paths.text_final));
  const cache::CacheCheck check = cache::check_cache_outputs_at(source, paths.text_temp, paths.meta_temp, &plugin);
  if (check.state != cache::CacheState::Fresh) {
    (void)remove_temp_file(paths.index_root, paths.text_temp);
    (void)remove_temp_file(paths.index_root, paths.meta_temp);
    const std::string_view code = cache::cache_state_code(check.state);
    if (check.message) return err("plugin outputs failed validation: {} ({})", code, *check.message);
    return err("plugin outputs failed validation: {}", code);
  }
  TP_TRY(check_meta_output(paths.meta_temp, paths.text_final, paths.text_temp));
  TP_TRY(promote_output(paths.index_root, paths.text_temp, paths.text_final));
  TP_TRY(promote_output(paths.index_root, paths.meta_temp, paths.meta_final));
  return {};
}

}  // namespace tp::indexer
