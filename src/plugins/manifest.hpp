// The plugin manifest `plugin.toml`: its records, how its TOML text becomes a
// `PluginManifest`, and the rules every manifest must satisfy.
//
// Errors are chains. The outermost message is what users see:
//   - "failed reading plugin manifest at {path}"  (unreadable, not a regular file, too large, not UTF-8)
//   - "failed to parse plugin.toml as TOML"        (syntax or decoding; the cause says where)
//   - the failing rule's own message, bare          (validation)
//
//     auto manifest = tp::load_plugin_manifest(dir / "plugin.toml");
//     if (!manifest) log(manifest.error().message());
#pragma once

#include "common/error.hpp"
#include "common/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

enum class PluginEntryKind { Process };

// Declared needs of a plugin; in manifest order.
enum class PluginPermission { ReadSourceFile, WriteTpOutputs };

// Platforms a plugin version can run on; in manifest order.
enum class PluginPlatform { LinuxX64, LinuxArm64, WindowsX64, MacosX64, MacosArm64 };

// The manifest spelling of each value ("process", "read_source_file", "linux-x64", ...).
std::string_view plugin_entry_kind_name(PluginEntryKind kind);
std::string_view plugin_permission_name(PluginPermission permission);
std::string_view plugin_platform_name(PluginPlatform platform);

// The table `entry`: the program that does the work.
struct PluginEntry {
  PluginEntryKind kind = PluginEntryKind::Process;
  std::string command;
  std::vector<std::string> args;
  std::optional<std::vector<std::string>> check_args;  // present but empty is not absent

  bool operator==(const PluginEntry&) const = default;
};

// The table `capabilities`; every flag false when absent.
struct PluginCapabilities {
  bool text = false;
  bool layout = false;
  bool ocr = false;

  bool operator==(const PluginCapabilities&) const = default;
};

struct PluginManifest {
  std::string schema;
  std::string id;
  std::string name;
  std::string version;  // as written: never trimmed
  std::optional<std::string> description;
  std::optional<std::string> developer;
  std::optional<std::string> homepage;
  std::vector<std::string> handles;
  PluginEntry entry;
  PluginCapabilities capabilities;
  std::vector<PluginPermission> permissions;
  std::optional<uint64_t> timeout_seconds;
  std::optional<std::vector<PluginPlatform>> platforms;  // none: every platform; empty: none

  bool operator==(const PluginManifest&) const = default;
};

// Bytes of the largest manifest read; a longer one is refused, unread.
inline constexpr size_t kPluginManifestMaxBytes = 1024 * 1024;
inline constexpr std::string_view kPluginManifestTooLargeMessage = "plugin manifest is too large";

// Reads `path` as UTF-8 (a leading byte-order mark is skipped) and parses it.
// Only a regular file is read, without blocking, and at most
// `kPluginManifestMaxBytes` of it: anything else is a read failure.
Result<PluginManifest> load_plugin_manifest(const std::filesystem::path& path);

// Parses manifest text (TOML 1.0), decodes it and applies `validate_plugin_manifest`.
Result<PluginManifest> parse_plugin_manifest(std::string_view text);

// The manifest rules, in their fixed order; the first failing rule's message wins.
Status validate_plugin_manifest(const PluginManifest& manifest);

// `text` in double quotes with escapes, as rule messages show schemas and handles.
std::string quoted_form(std::string_view text);

// JSON forms, keys in declaration order, absent optionals left out.
Json to_json(const PluginCapabilities& capabilities);
Json to_json(const PluginManifest& manifest);

}  // namespace tp
