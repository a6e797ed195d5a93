// The classification rules and the small path functions other parts share.
#include "plugins/cache/file_classifier.hpp"

#include "common/ascii.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "plugins/cache/cache_paths.hpp"

#include <fmt/format.h>

namespace tp::cache {
namespace {

// Lower case and without a dot, because `classify_file` looks them up with the extension
// lower-cased and its leading dot removed.
constexpr std::string_view kNativeTextExtensions[] = {
    "c",  "cpp", "css", "csv", "go",  "h",   "html", "java",   "js",   "json", "jsonl", "jsx", "log", "md", "mjs",
    "py", "rb",  "rs",  "sh",  "sql", "svg", "svelte", "toml", "ts",   "tsx",  "txt",   "xml", "yaml", "yml",
};

}  // namespace

// For each extension, only the first plugin id listed is kept. Extensions with an empty id list
// get no entry, so `plugin_id_for_extension` returns null for them.
FileClassifier::FileClassifier(const PluginDiscovery& discovery)
    : plugin_dirs(discovery.plugin_dirs.begin(), discovery.plugin_dirs.end()),
      native_text_extensions(std::begin(kNativeTextExtensions), std::end(kNativeTextExtensions)) {
  for (const auto& [handle, ids] : discovery.extension_plugins) {
    if (!ids.empty()) plugin_by_extension.emplace(handle, ids.front());
  }
}

// The return after the switch covers values outside the enumerators, which would otherwise leave
// the function without a value.
std::string_view file_kind_name(FileKindTag kind) {
  switch (kind) {
    case FileKindTag::NativeText: return "NativeText";
    case FileKindTag::GeneratedTpText: return "GeneratedTpText";
    case FileKindTag::TpMeta: return "TpMeta";
    case FileKindTag::PluginBinary: return "PluginBinary";
    case FileKindTag::PluginManifest: return "PluginManifest";
    case FileKindTag::SupportedByPlugin: return "SupportedByPlugin";
    case FileKindTag::UnsupportedBinary: return "UnsupportedBinary";
    case FileKindTag::Ignored: return "Ignored";
  }
  return "Ignored";
}

std::string file_kind_debug(const FileKind& kind) {
  if (kind.kind == FileKindTag::SupportedByPlugin) {
    return fmt::format("SupportedByPlugin {{ plugin_id: \"{}\" }}", kind.plugin_id);
  }
  return std::string(file_kind_name(kind.kind));
}

bool path_has_noindex_component(const fs::path& path) {
  // Every component is checked, folders as well as the file, so a ".noindex" folder hides
  // everything below it. The lossy decode lets components that are not UTF-8 match too.
  for (const std::string& part : path_components(path)) {
    if (ascii_lowercase(utf8_lossy(part)).ends_with(".noindex")) return true;
  }
  return false;
}

std::string dotted_lowercase_extension(std::string_view extension) { return "." + ascii_lowercase(extension); }

std::optional<fs::path> meta_path_for_text_path(const fs::path& path) {
  if (!path.has_filename()) return std::nullopt;
  std::string name = path.filename().string();
  if (!is_valid_utf8(name) || !name.ends_with(kTextSuffix)) return std::nullopt;
  // Only the suffix is swapped: "x.pdf.tp.txt" becomes "x.pdf.tp.meta" in the same folder.
  return path.parent_path() / (name.substr(0, name.size() - kTextSuffix.size()) + ".tp.meta");
}

std::string_view skipped_label() { return "Skipped"; }

const std::string* plugin_id_for_extension(const FileClassifier& classifier, std::string_view extension) {
  // The extension is lower-cased with its dot kept, so ".PDF" finds the ".pdf" entry.
  const auto it = classifier.plugin_by_extension.find(ascii_lowercase(extension));
  return it == classifier.plugin_by_extension.end() ? nullptr : &it->second;
}

FileKind classify_file(const FileClassifier& classifier, const fs::path& given) {
  using K = FileKindTag;
  // Without this, "x.pdf/" would have an empty file name and be ignored.
  const fs::path path = without_trailing_separator(given);  // "x.pdf/" names x.pdf
  if (path_has_noindex_component(path)) return {K::Ignored};

  const bool has_name = path.has_filename();
  const std::string name = has_name ? path.filename().string() : std::string();
  const bool usable_name = has_name && is_valid_utf8(name);

  // Plugin folders are checked before the UTF-8 rule, so their files never reach the extension
  // rules. The "bin" test looks at every component, including those above the plugin folder.
  for (const fs::path& dir : classifier.plugin_dirs) {
    if (!path_starts_with(path, dir)) continue;
    if (!usable_name) return {K::Ignored};
    if (name == "plugin.toml") return {K::PluginManifest};
    for (const std::string& part : path_components(path)) {
      if (part == "bin") return {K::PluginBinary};
    }
    return {K::Ignored};
  }

  // Paths that are not UTF-8 anywhere are never indexed: their display text would
  // collide with another file's.
  if (!usable_name || !path_is_utf8(path)) return {K::Ignored};
  if (name.ends_with(".tp.txt.tmp") || name.ends_with(".tp.meta.tmp")) return {K::Ignored};
  if (name.ends_with(".tp.meta")) return {K::TpMeta};
  if (name.ends_with(kTextSuffix)) return {K::GeneratedTpText};

  // The platform's split: "a.pdf" -> ".pdf", ".bashrc" -> none, "a." -> ".".
  const std::string ext = path.extension().string();
  // Names without an extension, such as "Makefile" or ".bashrc", are treated as text.
  if (ext.empty()) return {K::NativeText};
  // A plugin's claim comes before the native list, so a plugin registered for ".md" would take
  // Markdown files.
  if (const std::string* plugin = plugin_id_for_extension(classifier, ext)) return {K::SupportedByPlugin, *plugin};
  // For "a." the extension is "."; substr(1) is empty, matches no native entry, and the file
  // becomes UnsupportedBinary unless a plugin claims ".".
  if (classifier.native_text_extensions.count(ascii_lowercase(ext.substr(1)))) return {K::NativeText};
  return {K::UnsupportedBinary};
}

}  // namespace tp::cache
