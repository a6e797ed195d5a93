// Resolving a search request's folder, mirrors, minimum size and cap once.
#include "search/resolved_search.hpp"

#include "common/env.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "platform/owned_fd.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "search/file_size.hpp"

#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

namespace tp {
namespace fs = std::filesystem;

SearchFolder resolve_search_folder(std::string_view path) {
  SearchFolder f;
  // The text is trimmed first and then tilde-expanded. When `expand_tilde_path` yields nothing,
  // the trimmed text is kept as it is, so "rel" stays "rel".
  const std::string_view trimmed = trim_unicode(path);
  auto expanded = expand_tilde_path(trimmed);
  f.text = expanded ? expanded->native() : std::string(trimmed);
  // The absolute form is taken before the stat, so a folder that does not exist still gets one and
  // its mirrors can be looked up.
  f.absolute = absolute_search_folder(f.text);
  f.filter_root = f.text;
  struct stat st;
  // On failure, `exists` stays false and only `text`, `absolute` and `filter_root` are filled.
  if (::stat(f.text.c_str(), &st) != 0) {  // an empty text too: "No such file or directory"
    f.error = errno;
    return f;
  }
  f.exists = true;
  if (S_ISDIR(st.st_mode)) {
    // `front()` cannot meet an empty string here, because an empty text fails the stat. A relative
    // folder leaves `working` empty.
    if (f.text.front() == '/') f.working = f.text;  // relative exclusions apply to it
  } else if (fs::path p(f.text); p.has_parent_path()) {
    f.filter_root = p.parent_path();
  }
  // ripgrep, told to keep quiet about files, would pass over a folder it cannot
  // read without a word.
  if (S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) {
    // Only whether the open succeeds matters here. The descriptor closes when `fd` leaves scope. A
    // failure sets `error` while `exists` stays true.
    platform::OwnedFd fd(::open(f.text.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    if (!fd) f.error = errno;
  }
  return f;
}

fs::path absolute_search_folder(const std::string& folder) {
  if (folder.empty()) return {};
  std::error_code ec;
  fs::path abs = fs::absolute(fs::path(folder), ec);
  // A path that cannot be made absolute is treated like an empty folder.
  if (ec) return {};
  return normalize_lexically(abs);
}

std::vector<std::string> search_mirror_paths(bool documents, const fs::path& folder,
                                             const SearchPluginContext& context) {
  std::vector<std::string> mirrors;
  if (!documents || folder.empty()) return mirrors;
  for (const auto& root : context.index_roots) {
    auto mirror = cache::cache_mirror_path(root, folder);
    // A mirror that does not lie under its index root is skipped.
    if (!mirror || !path_starts_with(*mirror, root)) continue;
    struct stat st;
    // Only mirrors that exist are kept, of any file type, in the order of `index_roots`.
    if (::stat(mirror->c_str(), &st) == 0) mirrors.push_back(path_display(*mirror));
  }
  return mirrors;
}

uint64_t match_cap(const std::optional<uint64_t>& max_matches) {
  // For example, 0 gives 1, 5 gives 5, and no value gives 100000.
  return max_matches ? std::max<uint64_t>(*max_matches, 1) : kDefaultMatchCap;
}

Result<ResolvedSearch> resolve_search(SearchRequest request, SearchFolder folder, SearchPluginContextPtr context) {
  ResolvedSearch s;
  // A blank minimum leaves `min_file_size` unset.
  if (const std::string min(trim_unicode(request.min_file_size)); !min.empty()) {
    auto bytes = parse_file_size(min);
    if (!bytes) return err("minimum file size: {}", bytes.error().message());
    s.min_file_size = *bytes;
  }
  s.folder = std::move(folder);
  // The mirrors are derived before `context` is moved, and `*context` requires it to be non-null.
  // `request` is still read here and moved only at the end.
  s.mirrors = search_mirror_paths(request.search_supported_documents, s.folder.absolute, *context);
  s.match_cap = match_cap(request.max_matches);
  s.context = std::move(context);
  s.request = std::move(request);
  return s;
}

Result<ResolvedSearch> resolve_search(SearchRequest request, SearchPluginContextPtr context) {
  // The folder is resolved from `request.path` before `request` is moved into the call.
  SearchFolder folder = resolve_search_folder(request.path);
  return resolve_search(std::move(request), std::move(folder), std::move(context));
}

}  // namespace tp
