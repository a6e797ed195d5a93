// Manifest records: enumeration names and JSON forms. Decoding follows.
#include "plugins/manifest.hpp"

namespace tp {

std::string_view plugin_entry_kind_name(PluginEntryKind) { return "process"; }

std::string_view plugin_permission_name(PluginPermission permission) {
  switch (permission) {
    case PluginPermission::ReadSourceFile: return "read_source_file";
    case PluginPermission::WriteTpOutputs: return "write_tp_outputs";
  }
  return "";
}

std::string_view plugin_platform_name(PluginPlatform platform) {
  switch (platform) {
    case PluginPlatform::LinuxX64: return "linux-x64";
    case PluginPlatform::LinuxArm64: return "linux-arm64";
    case PluginPlatform::WindowsX64: return "windows-x64";
    case PluginPlatform::MacosX64: return "macos-x64";
    case PluginPlatform::MacosArm64: return "macos-arm64";
  }
  return "";
}

std::optional<PluginPlatform> plugin_platform_from_name(std::string_view name) {
  for (auto p : {PluginPlatform::LinuxX64, PluginPlatform::LinuxArm64, PluginPlatform::WindowsX64,
                 PluginPlatform::MacosX64, PluginPlatform::MacosArm64})
    if (plugin_platform_name(p) == name) return p;
  return std::nullopt;
}

Result<PluginManifest> load_plugin_manifest(const std::filesystem::path& path) {
  return Error("plugin manifests cannot be read yet");
}

Result<PluginManifest> parse_plugin_manifest(std::string_view) {
  return Error("plugin manifests cannot be read yet");
}

Status validate_plugin_manifest(const PluginManifest&) { return {}; }

std::string quoted_form(std::string_view text) { return "\"" + std::string(text) + "\""; }

Json to_json(const PluginCapabilities& c) {
  Json j = Json::object();
  j["text"] = c.text;
  j["layout"] = c.layout;
  j["ocr"] = c.ocr;
  return j;
}

Json to_json(const PluginManifest& m) {
  Json j = Json::object();
  j["schema"] = m.schema;
  j["id"] = m.id;
  j["name"] = m.name;
  j["version"] = m.version;
  if (m.description) j["description"] = *m.description;
  if (m.developer) j["developer"] = *m.developer;
  if (m.homepage) j["homepage"] = *m.homepage;
  j["handles"] = m.handles;
  Json entry = Json::object();
  entry["kind"] = plugin_entry_kind_name(m.entry.kind);
  entry["command"] = m.entry.command;
  entry["args"] = m.entry.args;
  if (m.entry.check_args) entry["check_args"] = *m.entry.check_args;
  j["entry"] = entry;
  j["capabilities"] = to_json(m.capabilities);
  Json perms = Json::array();
  for (auto p : m.permissions) perms.push_back(plugin_permission_name(p));
  j["permissions"] = perms;
  if (m.timeout_seconds) j["timeout_seconds"] = *m.timeout_seconds;
  if (m.platforms) {
    Json plats = Json::array();
    for (auto p : *m.platforms) plats.push_back(plugin_platform_name(p));
    j["platforms"] = plats;
  }
  return j;
}

}  // namespace tp
