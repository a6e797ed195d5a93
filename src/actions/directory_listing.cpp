// Directory listing: reads every entry, keeps the folders (links followed) whose
// names are text of one line, sorts them stably by their Unicode lower-case form and
// keeps the first 500.
#include "actions/directory_listing.hpp"

#include "common/env.hpp"
#include "common/lowercase.hpp"
#include "common/text.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace tp {
namespace {

class DirHandle {
 public:
  explicit DirHandle(DIR* dir) : dir_(dir) {}
  DirHandle(const DirHandle&) = delete;
  DirHandle& operator=(const DirHandle&) = delete;
  ~DirHandle() {
    if (dir_) ::closedir(dir_);
  }
  DIR* get() const { return dir_; }

 private:
  DIR* dir_;
};

// The page's location is one line of text. A name that is not valid UTF-8 could only
// come back in its lossy form, and the field drops every line feed and carriage return
// it is given (other control characters, such as a tab, it keeps): either way the text
// sent back would name another folder, so such a name is not offered.
bool fits_one_line_field(std::string_view name) {
  return is_valid_utf8(name) && name.find_first_of("\n\r") == std::string_view::npos;
}

}  // namespace

Result<std::vector<std::string>> list_directory(std::string_view path, bool include_hidden) {
  const auto expanded = TP_TRY(expand_tilde_path(path));
  if (expanded.empty()) return std::vector<std::string>{"/"};

  DirHandle dir(::opendir(expanded.c_str()));
  if (!dir.get()) return Error(std::system_category().message(errno));

  struct Entry {
    std::string name;
    std::string key;  // lower-case form
  };
  std::vector<Entry> kept;
  const int dir_fd = ::dirfd(dir.get());
  while (const dirent* entry = ::readdir(dir.get())) {
    const std::string_view raw(entry->d_name);
    if (raw.empty() || raw == "." || raw == "..") continue;
    if (!include_hidden && raw.front() == '.') continue;
    if (!fits_one_line_field(raw)) continue;
    struct stat st {};
    if (::fstatat(dir_fd, entry->d_name, &st, 0) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::string name(raw);
    std::string key = lowercase_unicode(name);
    kept.push_back({std::move(name), std::move(key)});
  }
  std::stable_sort(kept.begin(), kept.end(), [](const Entry& a, const Entry& b) { return a.key < b.key; });
  if (kept.size() > kListingMaxEntries) kept.resize(kListingMaxEntries);

  std::vector<std::string> out;
  out.reserve(kept.size());
  for (auto& e : kept) out.push_back(std::move(e.name) + "/");
  return out;
}

}  // namespace tp
