// The `.ignore`-aware directory walk: plain recursion over readdir with the stack
// of ignore rules that apply to the current folder, each folder opened relative
// to the one that listed it.
#include "plugins/walker.hpp"

#include "platform/regular_file.hpp"
#include "plugins/ignore_rules.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string>
#include <vector>

namespace tp {
namespace {

namespace fs = std::filesystem;

// A longer `.ignore` file is not read (and so not applied).
constexpr size_t kIgnoreFileMaxBytes = 1024 * 1024;

// The rules of one `.ignore` file and the absolute folder they are relative to.
struct RulesAt {
  std::string base;  // absolute, no trailing "/" except for the root "/"
  std::shared_ptr<const IgnoreRules> rules;
};

std::shared_ptr<const IgnoreRules> read_ignore_file(const std::string& dir) {
  std::string file = dir == "/" ? "/.ignore" : dir + "/.ignore";
  // A regular file of sane size only: a FIFO or a device named .ignore must
  // not hang the walk.
  auto text = platform::read_regular_file(file, kIgnoreFileMaxBytes);
  if (!text) return nullptr;  // no file, unreadable, or not a plain file: nothing to apply
  auto rules = std::make_shared<IgnoreRules>(*text);
  if (rules->empty()) return nullptr;
  return rules;
}

std::string relative_to(const std::string& path, const std::string& base) {
  if (base == "/") return path.substr(1);
  return path.substr(base.size() + 1);
}

// Deepest rules first: the first file with an opinion decides.
bool is_ignored(const std::vector<RulesAt>& stack, const std::string& abs_path, bool is_dir) {
  for (auto it = stack.rbegin(); it != stack.rend(); ++it) {
    switch (it->rules->match(relative_to(abs_path, it->base), is_dir)) {
      case IgnoreMatch::Ignore: return true;
      case IgnoreMatch::Include: return false;
      case IgnoreMatch::None: break;
    }
  }
  return false;
}

class Walker {
 public:
  Walker(const WalkOptions& options, const std::function<WalkStep(const WalkItem&)>& visit)
      : options_(options), visit_(visit) {}

  // Lists the folder open as `fd` (or, when it is not open, the errno of opening
  // it in `error`), shown as `shown` and matched as `abs`. Returns false when stopped.
  bool walk_dir(platform::OwnedFd fd, int error, const fs::path& shown, const std::string& abs, size_t depth) {
    DIR* handle = fd ? ::fdopendir(fd.get()) : nullptr;
    if (!handle) {
      const int e = fd ? errno : error;
      return visit_({shown, WalkEntryType::Other, depth, std::error_code(e, std::generic_category()), std::nullopt}) ==
             WalkStep::Continue;
    }
    fd.release();
    std::unique_ptr<DIR, int (*)(DIR*)> guard(handle, ::closedir);

    size_t pushed = 0;
    if (auto rules = read_ignore_file(abs)) {
      stack_.push_back({abs, std::move(rules)});
      pushed = 1;
    }
    bool go_on = list(handle, shown, abs, depth);
    if (pushed) stack_.pop_back();
    return go_on;
  }

  void push_parent_rules(const std::string& abs_root) {
    std::vector<std::string> ancestors;
    std::string dir = abs_root;
    while (dir != "/") {
      auto slash = dir.rfind('/');
      dir = slash == 0 ? "/" : dir.substr(0, slash);
      ancestors.push_back(dir);
    }
    for (auto it = ancestors.rbegin(); it != ancestors.rend(); ++it)
      if (auto rules = read_ignore_file(*it)) stack_.push_back({*it, std::move(rules)});
  }

 private:
  // One listed entry, or the error of telling what it is.
  struct Listed {
    std::string name;
    WalkEntryType type = WalkEntryType::Other;
    int error = 0;
    std::optional<struct stat> status;
    bool by_size = false;  // one of the files ordered by size
  };

  Listed describe(DIR* handle, const dirent* ent) const {
    Listed e{ent->d_name, WalkEntryType::Other, 0, std::nullopt, false};
    const bool want_size = options_.largest_first && (ent->d_type == DT_REG || ent->d_type == DT_UNKNOWN) &&
                           options_.largest_first(e.name);
    switch (ent->d_type) {
      case DT_REG: e.type = WalkEntryType::File; break;
      case DT_DIR: e.type = WalkEntryType::Directory; break;
      case DT_LNK: e.type = WalkEntryType::Symlink; break;
      case DT_UNKNOWN: break;
      default: e.type = WalkEntryType::Other; break;
    }
    if (ent->d_type == DT_UNKNOWN || want_size) {
      struct stat st;
      if (::fstatat(::dirfd(handle), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // A file that vanished since the listing is still reported as a file;
        // whoever reads it finds it gone.
        if (ent->d_type == DT_UNKNOWN) e.error = errno;
        return e;
      }
      e.type = S_ISREG(st.st_mode)   ? WalkEntryType::File
               : S_ISDIR(st.st_mode) ? WalkEntryType::Directory
               : S_ISLNK(st.st_mode) ? WalkEntryType::Symlink
                                     : WalkEntryType::Other;
      e.status = st;
      e.by_size = want_size && e.type == WalkEntryType::File;
    }
    return e;
  }

  // Reports one entry and walks into it when it is a folder. False when stopped.
  bool visit_entry(int dir_fd, const Listed& e, const fs::path& shown, const std::string& abs, size_t depth) {
    fs::path child = shown / e.name;
    if (e.error)
      return visit_({child, WalkEntryType::Other, depth + 1, std::error_code(e.error, std::generic_category()), std::nullopt}) ==
             WalkStep::Continue;
    std::string child_abs = abs == "/" ? "/" + e.name : abs + "/" + e.name;
    const bool is_dir = e.type == WalkEntryType::Directory;
    if (is_ignored(stack_, child_abs, is_dir)) return true;
    if (options_.keep && !options_.keep(child, e.type)) return true;
    if (visit_({child, e.type, depth + 1, {}, e.status, dir_fd}) == WalkStep::Stop) return false;
    if (!is_dir) return true;
    // Never by its name: a folder swapped for a link since it was listed is not entered.
    platform::OwnedFd fd(::openat(dir_fd, e.name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    const int error = fd ? 0 : errno;
    return walk_dir(std::move(fd), error, child, child_abs, depth + 1);
  }

  bool list(DIR* handle, const fs::path& shown, const std::string& abs, size_t depth) {
    const bool by_size = static_cast<bool>(options_.largest_first);
    std::vector<Listed> listed;  // only when ordering by size: the whole folder first
    int read_error = 0;
    while (true) {
      errno = 0;
      dirent* ent = ::readdir(handle);
      if (!ent) {
        read_error = errno;
        break;
      }
      std::string_view name = ent->d_name;
      if (name == "." || name == "..") continue;
      if (by_size) {
        listed.push_back(describe(handle, ent));
      } else if (!visit_entry(::dirfd(handle), describe(handle, ent), shown, abs, depth)) {
        return false;
      }
    }
    if (by_size) {
      // The chosen files, largest first, then everything else as listed.
      std::stable_sort(listed.begin(), listed.end(), [](const Listed& a, const Listed& b) {
        if (a.by_size != b.by_size) return a.by_size;
        return a.by_size && a.status->st_size > b.status->st_size;
      });
      for (const Listed& e : listed)
        if (!visit_entry(::dirfd(handle), e, shown, abs, depth)) return false;
    }
    if (read_error)
      return visit_({shown, WalkEntryType::Other, depth, std::error_code(read_error, std::generic_category()), std::nullopt}) ==
             WalkStep::Continue;
    return true;
  }

  const WalkOptions& options_;
  const std::function<WalkStep(const WalkItem&)>& visit_;
  std::vector<RulesAt> stack_;
};

// `p` made absolute and lexically normal, as the base of ignore matching.
std::string absolute_text(const fs::path& p) {
  std::error_code ec;
  fs::path abs = fs::absolute(p, ec);
  if (ec) abs = p;
  std::string out;
  for (const auto& part : abs.lexically_normal()) {
    const std::string& s = part.native();
    if (s == "/" || s.empty()) continue;
    out += "/" + s;
  }
  return out.empty() ? "/" : out;
}

// Walks the folder open as `fd` (or not opened, with `error`) as the root `root`.
bool walk_opened(platform::OwnedFd fd, int error, const fs::path& root, const WalkOptions& options,
                 const std::function<WalkStep(const WalkItem&)>& visit) {
  Walker walker(options, visit);
  const std::string abs = absolute_text(root);
  if (options.parent_ignores) walker.push_parent_rules(abs);
  return walker.walk_dir(std::move(fd), error, root, abs, 0);
}

}  // namespace

bool walk_tree(const std::filesystem::path& root, const WalkOptions& options,
               const std::function<WalkStep(const WalkItem&)>& visit) {
  platform::OwnedFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  const int error = fd ? 0 : errno;
  return walk_opened(std::move(fd), error, root, options, visit);
}

bool walk_tree(const platform::HeldFolder& root, const WalkOptions& options,
               const std::function<WalkStep(const WalkItem&)>& visit) {
  platform::FolderBelow opened = root.open_below({});  // a descriptor of its own
  return walk_opened(std::move(opened.fd), opened.error, root.path(), options, visit);
}

}  // namespace tp
