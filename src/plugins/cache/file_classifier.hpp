// How a path is treated for indexing, decided from the path alone (no file is opened).
//
//     FileClassifier classifier(discovery);
//     switch (classify_file(classifier, path).kind) { ... }
//
// Rules, first match wins: a ".noindex" component (any case) -> Ignored; inside a
// plugin folder -> PluginManifest ("plugin.toml"), PluginBinary (a "bin" component
// anywhere in the path) or Ignored; a path with a component that is not UTF-8 ->
// Ignored; the cache's own names ".tp.txt.tmp"/".tp.meta.tmp" -> Ignored, ".tp.meta"
// -> TpMeta, ".tp.txt" -> GeneratedTpText (these suffixes are case-sensitive); no
// extension -> NativeText; an extension a plugin handles -> SupportedByPlugin; one
// of the native text extensions -> NativeText; anything else -> UnsupportedBinary.
#pragma once

#include "plugins/discovery.hpp"

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tp::cache {

namespace fs = std::filesystem;

enum class FileKindTag {
  NativeText, GeneratedTpText, TpMeta, PluginBinary, PluginManifest, SupportedByPlugin, UnsupportedBinary, Ignored,
};

struct FileKind {
  FileKind() = default;
  FileKind(FileKindTag k, std::string id = {}) : kind(k), plugin_id(std::move(id)) {}  // NOLINT: implicit by design

  FileKindTag kind = FileKindTag::Ignored;
  std::string plugin_id;  // only for SupportedByPlugin

  bool operator==(const FileKind&) const = default;
};

// "NativeText", "GeneratedTpText", ..., "Ignored".
std::string_view file_kind_name(FileKindTag kind);
// The name, and for SupportedByPlugin "SupportedByPlugin { plugin_id: \"pdf\" }".
std::string file_kind_debug(const FileKind& kind);

// Built once from one discovery; read-only afterwards, so threads may share it.
struct FileClassifier {
  FileClassifier() = default;
  explicit FileClassifier(const PluginDiscovery& discovery);

  std::vector<fs::path> plugin_dirs;
  std::set<std::string> native_text_extensions;              // lower case, no dot
  std::map<std::string, std::string> plugin_by_extension;    // ".pdf" -> first plugin id
};

FileKind classify_file(const FileClassifier& classifier, const fs::path& path);

// The plugin id an extension (".PDF", any letter case) is given to, or null.
const std::string* plugin_id_for_extension(const FileClassifier& classifier, std::string_view extension);

// True when some component, ASCII-lower-cased, ends with ".noindex".
bool path_has_noindex_component(const fs::path& path);

// "." + `extension` with ASCII letters lower-cased ("PDF" -> ".pdf").
std::string dotted_lowercase_extension(std::string_view extension);

// x.tp.txt -> x.tp.meta in the same folder (".tp.txt" -> ".tp.meta"); none when the
// file name is not UTF-8 or does not end in ".tp.txt".
std::optional<fs::path> meta_path_for_text_path(const fs::path& path);

// "Skipped": the title of a skipped file whose record has no message.
std::string_view skipped_label();

}  // namespace tp::cache
