// Plugin package installation: extension check, private staging folder, ZIP
// unpacking with name and size checks, manifest search and checks, and the
// copy-then-swap into the plugins root.
#include "plugins/installer/installer.hpp"
#include "plugins/context_messages.hpp"

#include "common/os_error.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "platform/data_dirs.hpp"
#include "platform/owned_fd.hpp"
#include "platform/regular_file.hpp"
#include "platform/write_all.hpp"
#include "plugins/discovery.hpp"
#include "plugins/manifest.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zip.h>

#include <atomic>
#include <cstring>
#include <fmt/format.h>

namespace tp {
namespace {

namespace fs = std::filesystem;

bool is_separator(char c) { return c == '/' || c == '\\'; }
bool is_ascii_letter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// The extension of the final name: after its last dot, when the name does not
// start with that dot.
bool has_tpplugin_extension(const fs::path& package) {
  const std::string name = package.filename().native();
  if (name == "." || name == "..") return false;
  auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return false;
  return name.compare(dot + 1, std::string::npos, "tpplugin") == 0;
}

// Removes the staging folder however the install ends.
class StagingFolder {
 public:
  explicit StagingFolder(fs::path path) : path_(std::move(path)) {}
  ~StagingFolder() {
    std::error_code ec;
    fs::remove_all(path_, ec);  // never follows links; a failure is ignored
  }
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

 private:
  fs::path path_;
};

// An id or version becomes one folder name under the plugins root.
bool is_plain_folder_name(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\\') == std::string::npos && name.find('\0') == std::string::npos;
}

// Creates `dir` and its missing parents below `base` (which exists), refusing
// anything on the way that is not a real folder.
Status create_folders_below(const fs::path& base, const std::vector<std::string>& parts, size_t count) {
  fs::path current = base;
  for (size_t i = 0; i < count; ++i) {
    current /= parts[i];
    if (::mkdir(current.c_str(), 0755) == 0) continue;
    int code = errno;
    struct stat st {};
    if (code == EEXIST && ::lstat(current.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (code == EEXIST) code = ENOTDIR;
    return Error(fmt::format("{}: {}", os_error_message(code), path_display(current)));
  }
  return {};
}

std::string zip_error_text(zip_error_t* error) { return zip_error_strerror(error); }

struct ZipArchive {
  zip_t* za = nullptr;
  ZipArchive() = default;
  ZipArchive(ZipArchive&& other) noexcept : za(std::exchange(other.za, nullptr)) {}
  ZipArchive& operator=(ZipArchive&&) = delete;
  ~ZipArchive() {
    if (za) zip_discard(za);
  }
};

struct ZipEntryFile {
  zip_file_t* zf = nullptr;
  ~ZipEntryFile() {
    if (zf) zip_fclose(zf);
  }
};

// Streams one file entry into `out_path`.
Status extract_file(zip_file_t* zf, const fs::path& out_path, mode_t mode, const InstallLimits& limits,
                    uint64_t& total) {
  // O_NOFOLLOW: an earlier entry can never have become a link, but the output
  // must not be redirected even so.
  platform::OwnedFd out(::open(out_path.c_str(), O_CREAT | O_TRUNC | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, mode));
  if (!out) return Error(fmt::format("{}: {}", os_error_message(errno), path_display(out_path)));
  std::vector<char> buffer(1 << 16);
  while (true) {
    zip_int64_t n = zip_fread(zf, buffer.data(), buffer.size());
    if (n < 0) return Error(zip_error_text(zip_file_get_error(zf)));
    if (n == 0) break;
    total += uint64_t(n);
    if (total > limits.max_unpacked_bytes)
      return err("plugin archive unpacks to more than {} bytes", limits.max_unpacked_bytes);
    if (const int e = platform::write_all(out.get(), std::string_view(buffer.data(), size_t(n))))
      return Error(fmt::format("{}: {}", os_error_message(e), path_display(out_path)));
  }
  // An earlier entry of the same name may have created the file with another mode.
  if (::fchmod(out.get(), mode) != 0) return Error(fmt::format("{}: {}", os_error_message(errno), path_display(out_path)));
  if (::close(out.release()) != 0) return Error(fmt::format("{}: {}", os_error_message(errno), path_display(out_path)));
  return {};
}

Status unpack_entries(zip_t* za, const fs::path& tmp, const InstallLimits& limits) {
  const zip_int64_t count = zip_get_num_entries(za, 0);
  if (count < 0 || uint64_t(count) > limits.max_entries)
    return err("plugin archive has more than {} entries", limits.max_entries);
  uint64_t total = 0;
  for (zip_uint64_t i = 0; i < zip_uint64_t(count); ++i) {
    zip_stat_t st;
    zip_stat_init(&st);
    if (zip_stat_index(za, i, ZIP_FL_ENC_STRICT, &st) != 0) return Error(zip_error_text(zip_get_error(za)));
    if ((st.valid & ZIP_STAT_SIZE) && st.size > limits.max_unpacked_bytes - std::min(total, limits.max_unpacked_bytes))
      return err("plugin archive unpacks to more than {} bytes", limits.max_unpacked_bytes);

    ZipEntryFile entry;
    entry.zf = zip_fopen_index(za, i, 0);
    if (!entry.zf) return Error(zip_error_text(zip_get_error(za)));

    const char* raw_name = zip_get_name(za, i, ZIP_FL_ENC_STRICT);
    if (!raw_name) return Error(zip_error_text(zip_get_error(za)));
    const std::string name = raw_name;
    auto parts = TP_TRY(archive_entry_parts(name));
    // Refused by its declared size before a byte of it is written; the manifest
    // reader's own cap still holds if the declaration lies.
    if (parts.back() == "plugin.toml" && (st.valid & ZIP_STAT_SIZE) && st.size > kPluginManifestMaxBytes)
      return Error(std::string(kPluginManifestTooLargeMessage));

    zip_uint8_t opsys = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(za, i, 0, &opsys, &attributes) != 0)
      return Error(zip_error_text(zip_get_error(za)));
    const mode_t unix_mode = opsys == ZIP_OPSYS_UNIX ? mode_t(attributes >> 16) : 0;
    if (opsys == ZIP_OPSYS_UNIX && S_ISLNK(unix_mode))
      return err("plugin archive contains a symbolic link: {}", name);

    if (is_separator(name.back())) {
      TP_TRY(create_folders_below(tmp, parts, parts.size()));
      continue;
    }
    TP_TRY(create_folders_below(tmp, parts, parts.size() - 1));
    fs::path out = tmp;
    for (const auto& part : parts) out /= part;
    // Executable: marked so on a Unix host, or inside a plugin's bin folder.
    const bool in_bin = (parts.size() > 1 && parts[0] == "bin") || (parts.size() > 2 && parts[1] == "bin");
    const bool executable = (unix_mode & 0111) != 0 || in_bin;
    TP_TRY(extract_file(entry.zf, out, executable ? 0755 : 0644, limits, total));
  }
  return {};
}

// Depth-first search for files named plugin.toml below `dir`.
Status find_manifests(const fs::path& dir, std::vector<fs::path>& found) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) return Error(ec.message()).context(msg::reading_extracted_directory(dir));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Error(ec.message());
    const auto status = it->symlink_status(ec);
    if (ec) return Error(ec.message());
    if (fs::is_directory(status)) {
      TP_TRY(find_manifests(it->path(), found));
    } else if (it->path().filename() == "plugin.toml") {
      found.push_back(it->path());
    }
  }
  if (ec) return Error(ec.message());
  return {};
}

// The package opened as a ZIP archive. Only a regular file, opened without
// blocking: a FIFO or a device named like a package must not hang the install.
Result<ZipArchive> open_package(const fs::path& package) {
  auto opened = platform::open_regular_file(package);
  if (!opened) return std::move(opened).error().context(msg::opening_plugin_package(package));
  ZipArchive archive;
  int zip_code = 0;
  archive.za = zip_fdopen(opened->get(), ZIP_RDONLY, &zip_code);
  if (!archive.za) {
    zip_error_t error;
    zip_error_init_with_code(&error, zip_code);
    std::string text = zip_error_text(&error);
    zip_error_fini(&error);
    return Error(text).context(msg::reading_package(package));
  }
  (void)opened->release();  // the archive closes it now
  return archive;
}

// The folder holding the one plugin.toml unpacked into `tmp`: `tmp` itself or a
// folder right below it.
Result<fs::path> unpacked_plugin_folder(const fs::path& tmp) {
  std::vector<fs::path> manifests;
  TP_TRY(find_manifests(tmp, manifests));
  if (manifests.empty()) return Error("plugin archive does not contain plugin.toml");
  if (manifests.size() > 1) return Error("plugin archive must contain exactly one plugin.toml");
  fs::path plugin_dir = manifests.front().parent_path();
  if (plugin_dir != tmp && plugin_dir.parent_path() != tmp)
    return Error("plugin archive must unpack to a single plugin directory");
  return plugin_dir;
}

// A manifest this host can install: its platform, and an id and version that
// stay one plain name each, so the install folder is always <root>/<id>/<version>.
Status check_installable(const PluginManifest& manifest) {
  if (manifest.platforms && std::find(manifest.platforms->begin(), manifest.platforms->end(),
                                      kCurrentPluginPlatform) == manifest.platforms->end())
    return err("plugin does not support platform {}", plugin_platform_name(kCurrentPluginPlatform));
  if (!is_plain_folder_name(manifest.id)) return err("plugin id {} cannot be used as a folder name", quoted_form(manifest.id));
  if (!is_plain_folder_name(manifest.version))
    return err("plugin version {} cannot be used as a folder name", quoted_form(manifest.version));
  return {};
}

// The id folder must be a real folder, never a link leading elsewhere.
Status ensure_real_folder(const fs::path& id_dir) {
  std::error_code ec;
  fs::create_directories(id_dir, ec);
  struct stat st {};
  if (ec || ::lstat(id_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return Error(ec ? ec.message() : os_error_message(ENOTDIR))
        .context(msg::creating_plugin_install_directory(id_dir));
  return {};
}

// Copies `plugin_dir` to <id_dir>/<version>: beside the install folder first; the
// earlier install is replaced only once the new copy is complete, and is put
// back when the swap fails.
Status install_copy_of(const fs::path& plugin_dir, const fs::path& id_dir, const std::string& version) {
  static std::atomic<uint64_t> serial{0};
  const auto tag = fmt::format("{}-{}", static_cast<long>(::getpid()), serial++);
  const fs::path install_dir = id_dir / version;
  const fs::path staging = id_dir / fmt::format(".{}.installing-{}", version, tag);
  const fs::path previous = id_dir / fmt::format(".{}.replaced-{}", version, tag);
  {
    std::error_code ec;
    fs::remove_all(staging, ec);
    fs::remove_all(previous, ec);
  }
  if (auto copied = copy_dir_recursive(plugin_dir, staging); !copied) {
    std::error_code ec;
    fs::remove_all(staging, ec);
    return copied.error();
  }

  struct stat existing {};
  const bool had_install = ::lstat(install_dir.c_str(), &existing) == 0;
  if (had_install && ::rename(install_dir.c_str(), previous.c_str()) != 0) {
    const int code = errno;
    std::error_code ec;
    fs::remove_all(staging, ec);
    return Error(os_error_message(code)).context(msg::replacing_existing_install(install_dir));
  }
  if (::rename(staging.c_str(), install_dir.c_str()) != 0) {
    const int code = errno;
    if (had_install) ::rename(previous.c_str(), install_dir.c_str());
    std::error_code ec;
    fs::remove_all(staging, ec);
    return Error(os_error_message(code)).context(msg::replacing_existing_install(install_dir));
  }
  if (had_install) {
    std::error_code ec;
    fs::remove_all(previous, ec);
  }
  return {};
}

}  // namespace

Result<std::vector<std::string>> archive_entry_parts(const std::string& name) {
  const Error absolute("plugin archive contains an absolute path");
  const Error invalid("plugin archive contains an invalid path");
  // Network and device paths (\\server\share, //server/share, \\?\x, \\.\x).
  if (name.size() >= 2 && is_separator(name[0]) && is_separator(name[1])) return absolute;
  size_t pos = 0;
  if (name.size() >= 2 && is_ascii_letter(name[0]) && name[1] == ':') {
    if (name.size() >= 3 && is_separator(name[2])) return absolute;  // C:\x
    return invalid;                                                    // C:x, relative to a drive
  }
  if (!name.empty() && is_separator(name[0])) return invalid;  // rooted without a drive
  if (!is_valid_utf8(name) || !check_path_text(name)) return invalid;

  std::vector<std::string> parts;
  while (pos <= name.size()) {
    size_t end = pos;
    while (end < name.size() && !is_separator(name[end])) ++end;
    std::string part = name.substr(pos, end - pos);
    pos = end + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") return invalid;
    parts.push_back(std::move(part));
  }
  if (parts.empty()) return Error("plugin archive contains an empty path");
  return parts;
}

Result<InstalledPackage> install_plugin_archive(const fs::path& package_path, const fs::path& plugins_root,
                                                const InstallLimits& limits) {
  const fs::path package = without_trailing_separator(package_path);  // "x.tpplugin/" names x.tpplugin
  TP_TRY(check_path_text(package.native()));
  if (!has_tpplugin_extension(package)) return Error("plugin package must use the .tpplugin extension");

  if (auto made = create_private_dirs(plugins_root); !made)
    return std::move(made).error().context(msg::creating_plugin_root(plugins_root));

  // The staging folder lives in the user's private temporary folder and is
  // made with one exclusive mkdtemp, so nobody else can own or pre-plant it.
  constexpr std::string_view kStagingPrefix = "trawlpelican-plugin-install";
  const fs::path base = TP_TRY(private_temp_dir());
  auto tmp = create_private_staging_dir(base, kStagingPrefix);
  if (!tmp)
    return std::move(tmp).error().context(
        msg::creating_temp_directory(base / fmt::format("{}-XXXXXX", kStagingPrefix)));
  StagingFolder guard(*tmp);

  return unpack_plugin_archive(package, *tmp, plugins_root, limits);
}

Result<InstalledPackage> unpack_plugin_archive(const fs::path& package, const fs::path& tmp,
                                               const fs::path& plugins_root, const InstallLimits& limits) {
  const ZipArchive archive = TP_TRY(open_package(package));
  TP_TRY(unpack_entries(archive.za, tmp, limits));
  const fs::path plugin_dir = TP_TRY(unpacked_plugin_folder(tmp));
  const auto manifest = TP_TRY(load_plugin_manifest(plugin_dir / "plugin.toml"));
  TP_TRY(check_installable(manifest));
  const fs::path id_dir = plugins_root / manifest.id;
  const fs::path install_dir = id_dir / manifest.version;
  TP_TRY(ensure_real_folder(id_dir));
  TP_TRY(install_copy_of(plugin_dir, id_dir, manifest.version));
  return InstalledPackage{manifest.id, manifest.version, install_dir};
}

Status copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code ec;
  fs::create_directories(target, ec);
  if (ec) return Error(ec.message()).context(msg::creating_directory(target));
  fs::directory_iterator it(source, ec);
  if (ec) return Error(ec.message()).context(msg::reading_source_directory(source));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return Error(ec.message());
    const fs::path from = it->path();
    const fs::path to = target / from.filename();
    const auto status = it->symlink_status(ec);
    if (ec) return Error(ec.message());
    if (fs::is_directory(status)) {
      TP_TRY(copy_dir_recursive(from, to));
      continue;
    }
    if (fs::is_symlink(status))
      return Error("symbolic links are not copied")
          .context(msg::copying(from, to));
    fs::copy_file(from, to, fs::copy_options::overwrite_existing, ec);
    if (ec)
      return Error(ec.message()).context(msg::copying(from, to));
  }
  if (ec) return Error(ec.message());
  return {};
}

}  // namespace tp
