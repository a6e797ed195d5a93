// File classification rules and the small path helpers beside them.
#include "plugins/cache/file_classifier.hpp"

#include <gtest/gtest.h>

namespace tp::cache {
namespace {

// Only the extension map and the plugin folders are filled; the classifier is built from this
// discovery alone.
FileClassifier classifier_with(std::map<std::string, std::vector<std::string>> extension_plugins,
                               std::set<fs::path> plugin_dirs) {
  PluginDiscovery d;
  d.extension_plugins = std::move(extension_plugins);
  d.plugin_dirs = std::move(plugin_dirs);
  return FileClassifier(d);
}

TEST(FileClassifier, RulesInOrder) {
  // ".pdf" lists two plugins and the first, pdf-a, is the one named; ".none" has an empty list, so
  // it counts as unsupported.
  const FileClassifier with_pdf = classifier_with(
      {{".pdf", {"pdf-a", "pdf-b"}}, {".txt", {"txt-plugin"}}, {".none", {}}},
      {"/plugins/pdf-a/1.0.0", "/opt/bin/plugins/odd/1.0"});
  const FileClassifier plain = classifier_with({}, {});
  using K = FileKindTag;
  // In a plugin folder only the exact name plugin.toml and files below a lowercase bin folder are
  // plugin files; other files there, even a .pdf, are ignored.
  struct Row { const FileClassifier* c; const char* path; FileKind want; };
  // Rows follow rule precedence: .noindex, plugin folders, non-UTF-8 names, cache suffixes, then
  // the extension, with each rule shadowing the ones after it.
  const Row rows[] = {
      // .noindex wins over everything, in any case.
      {&with_pdf, "/docs/Private.NOINDEX/r.pdf", {K::Ignored}},
      {&with_pdf, "/docs/x.noindex/r.pdf.tp.txt", {K::Ignored}},
      {&with_pdf, "/plugins/pdf-a/1.0.0/.noindex/plugin.toml", {K::Ignored}},
      // Plugin folders.
      {&with_pdf, "/plugins/pdf-a/1.0.0/plugin.toml", {K::PluginManifest}},
      {&with_pdf, "/plugins/pdf-a/1.0.0/Plugin.toml", {K::Ignored}},
      {&with_pdf, "/plugins/pdf-a/1.0.0/bin/extract", {K::PluginBinary}},
      {&with_pdf, "/plugins/pdf-a/1.0.0/Bin/extract", {K::Ignored}},
      {&with_pdf, "/plugins/pdf-a/1.0.0/README.md", {K::Ignored}},
      {&with_pdf, "/plugins/pdf-a/1.0.0/sample.pdf", {K::Ignored}},
      {&with_pdf, "/opt/bin/plugins/odd/1.0/README.md", {K::PluginBinary}},  // "bin" above the plugin folder
      {&with_pdf, "/opt/bin/plugins/odd/1.0/plugin.toml", {K::PluginManifest}},
      {&with_pdf, "/plugins/pdf-a/1.0.0x/r.pdf", {K::SupportedByPlugin, "pdf-a"}},  // not inside: prefix of text only
      // Non-UTF-8 names and folders.
      {&with_pdf, "/docs/caf\xE9.pdf", {K::Ignored}},
      {&with_pdf, "/d\xE9/r.pdf", {K::Ignored}},
      // Cache names, case-sensitive.
      {&with_pdf, "/i/r.pdf.tp.txt", {K::GeneratedTpText}},
      {&with_pdf, "/i/r.pdf.tp.meta", {K::TpMeta}},
      {&with_pdf, "/i/r.pdf.tp.txt.tmp", {K::Ignored}},
      {&with_pdf, "/i/r.pdf.tp.meta.tmp", {K::Ignored}},
      {&with_pdf, "/i/r.pdf.TP.TXT", {K::SupportedByPlugin, "txt-plugin"}},  // by its extension like any file
      {&plain, "/i/r.pdf.TP.TXT", {K::NativeText}},
      {&with_pdf, "/i/r.pdf.TP.META", {K::UnsupportedBinary}},
      {&with_pdf, "/i/r.TP.TXT.TMP", {K::UnsupportedBinary}},
      // Extensions.
      {&with_pdf, "/d/Makefile", {K::NativeText}},
      {&with_pdf, "/d/.bashrc", {K::NativeText}},
      {&with_pdf, "/d/a.", {K::UnsupportedBinary}},
      {&with_pdf, "/d/R.PDF", {K::SupportedByPlugin, "pdf-a"}},
      {&plain, "/d/R.PDF", {K::UnsupportedBinary}},
      {&with_pdf, "/d/notes.txt", {K::SupportedByPlugin, "txt-plugin"}},  // a plugin claim beats the native list
      {&plain, "/d/notes.txt", {K::NativeText}},
      {&with_pdf, "/d/README.MD", {K::NativeText}},
      {&with_pdf, "/d/photo.jpg", {K::UnsupportedBinary}},
      {&with_pdf, "/d/x.none", {K::UnsupportedBinary}},  // a handle with no plugin ids
      // A trailing separator adds nothing: "x/" names x.
      {&with_pdf, "/d/", {K::NativeText}},
      {&with_pdf, "/d/R.PDF//", {K::SupportedByPlugin, "pdf-a"}},
      {&with_pdf, "/plugins/pdf-a/1.0.0/plugin.toml/", {K::PluginManifest}},
  };
  // Kinds are compared through their debug strings, so a failing row prints both kinds readably.
  for (const Row& row : rows) {
    FileKind got = classify_file(*row.c, row.path);
    EXPECT_EQ(file_kind_debug(got), file_kind_debug(row.want)) << row.path;
  }
}

TEST(FileClassifier, Helpers) {
  EXPECT_EQ(file_kind_debug({FileKindTag::SupportedByPlugin, "pdf"}), "SupportedByPlugin { plugin_id: \"pdf\" }");
  // Lowercasing touches ASCII letters only, so "ÄB" keeps its Ä and becomes ".Äb".
  EXPECT_EQ(dotted_lowercase_extension("PdF"), ".pdf");
  EXPECT_EQ(dotted_lowercase_extension("ÄB"), ".Äb");
  EXPECT_TRUE(path_has_noindex_component("/a/.noindex"));
  // The component must carry the dot: a plain "noindex" folder does not count.
  EXPECT_FALSE(path_has_noindex_component("/a/noindex/b"));
  EXPECT_EQ(meta_path_for_text_path("/i/r.pdf.tp.txt"), fs::path("/i/r.pdf.tp.meta"));
  // The suffix swap works even on an empty stem, but only for the exact lowercase .tp.txt and a
  // UTF-8 name.
  EXPECT_EQ(meta_path_for_text_path("/i/.tp.txt"), fs::path("/i/.tp.meta"));
  EXPECT_FALSE(meta_path_for_text_path("/i/r.pdf.TP.TXT"));
  EXPECT_FALSE(meta_path_for_text_path("/i/caf\xE9.tp.txt"));
  EXPECT_EQ(skipped_label(), "Skipped");
}

}  // namespace
}  // namespace tp::cache
