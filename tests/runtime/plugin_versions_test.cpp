// Finding a version, refusing an install discovery does not list, removing one
// version's folder and nothing else, the preferences an uninstall leaves behind,
// and the plugins folder answered (and created) for the desktop to open.
#include "plugins/runtime/plugin_versions.hpp"

#include "plugins/fixture.hpp"
#include "plugins/state_db/plugin_state.hpp"
#include "state_db/state_db_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// Builds a plugin.toml that names `id` and `version`, handles .pdf and runs the process entry
// "tool". A version folder needs this manifest plus bin/tool to be discovered.
std::string manifest(const std::string& id, const std::string& version) {
  return "schema = \"tp.plugin.v1\"\nid = \"" + id + "\"\nname = \"" + id + " text\"\nversion = \"" + version +
         "\"\nhandles = [\".pdf\"]\n[entry]\nkind = \"process\"\ncommand = \"tool\"\n";
}

// Installs `id` `version` by hand at `dir`.
void place(const fs::path& dir, const std::string& id, const std::string& version) {
  // The manifest sits at the top of `dir`, so `dir` is the folder discovery reports as the
  // version's root_dir.
  write_file(dir / "plugin.toml", manifest(id, version));
  write_file(dir / "bin/tool", "#!/bin/sh\nexit 0\n");
  // owner_all gives the owner read, write and execute on the script, so it can serve as the entry
  // binary.
  fs::permissions(dir / "bin/tool", fs::perms::owner_all);
}

// Runs discovery over the one root for the current platform. On failure it records a non-fatal
// test failure and returns an empty discovery, so the test goes on and fails at its own checks.
PluginDiscovery discover(const fs::path& root, const DiscoveryPreferences& prefs = {}) {
  auto d = discover_plugins({root}, kCurrentPluginPlatform, prefs);
  EXPECT_TRUE(d.ok());
  return d.ok() ? *d : PluginDiscovery{};
}

TEST(PluginVersionLookup, ByteExactVersionsAndTheirErrors) {
  TempDir tmp;
  const fs::path root = tmp / "plugins";
  place(root / "pdf/1.0", "pdf", "1.0");
  place(root / "pdf/2.0", "pdf", "2.0");
  const PluginDiscovery d = discover(root);

  EXPECT_EQ(installed_version(d, "pdf", "1.0")->root_dir, root / "pdf/1.0");
  // The lookup compares the version text byte for byte, so " 1.0 " with its spaces does not match
  // 1.0. The message quotes the version as given, which gives the double spaces.
  EXPECT_EQ(installed_version(d, "pdf", " 1.0 ").error().message(), "plugin pdf version  1.0  is not installed");
  // An unknown id gets a shorter message than an unknown version of a known id.
  EXPECT_EQ(installed_version(d, "docx", "1.0").error().message(), "plugin docx is not installed");
}

TEST(PluginVersionLookup, InstallNotListedByDiscovery) {
  TempDir tmp;
  const fs::path root = tmp / "plugins";
  // Without bin/tool, discovery lists no plugin here and reports one manifest issue instead.
  write_file(root / "pdf/1.0/plugin.toml", manifest("pdf", "1.0"));  // no entry binary
  const PluginDiscovery d = discover(root);
  ASSERT_EQ(d.manifest_issues.size(), 1u);
  const std::string issue = d.manifest_issues[0].message;
  EXPECT_TRUE(issue.starts_with("plugin entry binary is missing at ")) << issue;

  // The folder is written with "./" and a trailing slash and still picks up the issue, whose text
  // is appended after the fixed prefix.
  EXPECT_EQ(unregistered_install_error(d, root / "pdf/./1.0/").message(),
            "plugin installed but could not be registered: " + issue);
  // A folder with neither a plugin nor an issue gets the generic reason.
  EXPECT_EQ(unregistered_install_error(d, root / "pdf/2.0").message(),
            "plugin installed but could not be registered: installed plugin was not discovered");
}

TEST(PluginVersionFolder, RemovesOnlyThatVersionsOwnFolder) {
  TempDir tmp;
  const fs::path root = tmp / "plugins";
  place(root / "pdf/1.0", "pdf", "1.0");
  place(root / "pdf/2.0", "pdf", "2.0");
  PluginDiscovery d = discover(root);

  // Removal takes the plugin roots, the discovery and the chosen InstalledPlugin.
  ASSERT_TRUE(remove_plugin_version_folder({root}, d, *installed_version(d, "pdf", "1.0")).ok());
  EXPECT_FALSE(fs::exists(root / "pdf/1.0"));
  EXPECT_TRUE(fs::exists(root / "pdf/2.0/bin/tool"));
  // Only 1.0's folder goes: the id folder stays, since it still holds 2.0.
  EXPECT_TRUE(fs::exists(root / "pdf"));
}

// Each row lays out a folder that is not one version's own. Removal must refuse with a message
// naming the folder to delete by hand, and must delete nothing.
TEST(PluginVersionFolder, RefusesFoldersThatAreNotOneVersionsOwn) {
  struct Row {
    const char* what;
    std::function<void(const fs::path& root, const fs::path& elsewhere)> lay_out;
    std::string id, version;
  };
  const std::vector<Row> rows = {
      {"a manifest at the top of the plugins root",
       [](const fs::path& root, const fs::path&) { place(root, "stray", "1.0"); }, "stray", "1.0"},
      {"a folder not named after the version",
       [](const fs::path& root, const fs::path&) { place(root / "pdf/latest", "pdf", "1.0"); }, "pdf", "1.0"},
      {"a folder holding another plugin",
       [](const fs::path& root, const fs::path&) {
         place(root / "pdf/1.0", "pdf", "1.0");
         // The nested manifest makes pdf/1.0 hold a second plugin, ocr 3.0.
         place(root / "pdf/1.0/extras/ocr", "ocr", "3.0");
       },
       "pdf", "1.0"},
      {"a version folder that is a link",
       [](const fs::path& root, const fs::path& elsewhere) {
         place(elsewhere / "pdf", "pdf", "1.0");
         fs::create_directories(root / "pdf");
         // pdf/1.0 is a directory symlink to a plugin folder outside the root.
         fs::create_directory_symlink(elsewhere / "pdf", root / "pdf/1.0");
       },
       "pdf", "1.0"},
  };
  // Each row gets a fresh temporary folder, so layouts from earlier rows cannot leak in.
  for (const Row& row : rows) {
    TempDir tmp;
    const fs::path root = tmp / "plugins";
    fs::create_directories(root);
    row.lay_out(root, tmp / "elsewhere");
    // A bystander plugin that must survive every refused removal.
    place(root / "keep/1.0", "keep", "1.0");
    // Discovery does not follow links, so the linked version is given as the registry would list it.
    PluginDiscovery d = discover(root);
    InstalledPlugin target;
    // Where the lookup finds the version, its discovered root_dir is used. Otherwise the target is
    // built by hand as root/id/version.
    if (auto found = installed_version(d, row.id, row.version)) {
      target = *found;
    } else {
      target.id = row.id;
      target.version = row.version;
      target.root_dir = root / row.id / row.version;
    }
    auto removed = remove_plugin_version_folder({root}, d, target);
    ASSERT_FALSE(removed.ok()) << row.what;
    EXPECT_EQ(removed.error().message(), "plugin " + row.id + " version " + row.version +
                                             " is not in a folder of its own; remove " + target.root_dir.string() +
                                             " by hand")
        << row.what;
    EXPECT_TRUE(fs::exists(root / "keep/1.0/bin/tool")) << row.what;
    // The target's manifest is still there, so the refusal removed nothing.
    EXPECT_TRUE(fs::exists(target.root_dir / "plugin.toml")) << row.what;
  }
}

// The helpers dereference the stored results directly, so they assume the reads succeed.
class AfterUninstall : public testing::StateDbTest {
 protected:
  std::map<std::string, std::string> active() { return *plugin_active_versions(db_); }
  std::vector<std::string> disabled() { return *disabled_plugin_ids(db_); }

  TempDir plugins_;
  // Declared after plugins_ so that plugins_ is already constructed when this path is built from
  // it.
  fs::path root_ = plugins_ / "plugins";
};

TEST_F(AfterUninstall, EnabledPluginKeepsTheVersionDiscoveryChooses) {
  place(root_ / "pdf/1.0", "pdf", "1.0");
  place(root_ / "pdf/2.0", "pdf", "2.0");
  // The stored active version is 3.0, which is not installed.
  ASSERT_TRUE(set_plugin_active_version(db_, {"pdf", "3.0"}).ok());  // the one just removed
  // The discovery preferences pass the active-version map {pdf: 3.0} and an empty disabled list.
  // Discovery falls back to an installed version (2.0 here), and that is what gets stored.
  ASSERT_TRUE(store_preferences_after_uninstall(db_, discover(root_, {{{"pdf", "3.0"}}, {}}), "pdf").ok());
  EXPECT_EQ(active().at("pdf"), "2.0");
  EXPECT_TRUE(disabled().empty());
}

TEST_F(AfterUninstall, DisabledPluginStaysDisabledWithItsRows) {
  place(root_ / "pdf/1.0", "pdf", "1.0");
  place(root_ / "pdf/2.0", "pdf", "2.0");
  ASSERT_TRUE(set_plugin_active_version(db_, {"pdf", "3.0"}).ok());
  ASSERT_TRUE(set_plugin_enabled_preference(db_, "pdf", false).ok());
  // A run row for pdf that must outlive the uninstall while other versions remain.
  exec("INSERT INTO plugin_runs (id, plugin_id, source_path, started_at, status) "
       "VALUES ('plugin-run-1', 'pdf', '/docs/a.pdf', '2024-01-01T00:00:00Z', 'ready')");

  ASSERT_TRUE(store_preferences_after_uninstall(db_, discover(root_, {{{"pdf", "3.0"}}, {"pdf"}}), "pdf").ok());
  EXPECT_EQ(active().at("pdf"), "2.0");
  EXPECT_EQ(disabled(), std::vector<std::string>{"pdf"});
  EXPECT_EQ(rows("SELECT id FROM plugin_runs"), std::vector<std::string>{"plugin-run-1"});

  // A stored version that is still installed is left as it is.
  ASSERT_TRUE(set_plugin_active_version(db_, {"pdf", "1.0"}).ok());
  // Here the stored 1.0 is still installed, so it stays instead of being replaced.
  ASSERT_TRUE(store_preferences_after_uninstall(db_, discover(root_, {{{"pdf", "1.0"}}, {"pdf"}}), "pdf").ok());
  EXPECT_EQ(active().at("pdf"), "1.0");
  EXPECT_EQ(disabled(), std::vector<std::string>{"pdf"});
}

TEST_F(AfterUninstall, LastVersionTakesThePreferenceAndTheRows) {
  // The id folder exists but holds no version, so discovery finds no pdf at all.
  fs::create_directories(root_ / "pdf");
  ASSERT_TRUE(set_plugin_enabled_preference(db_, "pdf", false).ok());
  exec("INSERT INTO plugin_runs (id, plugin_id, source_path, started_at, status) "
       "VALUES ('plugin-run-1', 'pdf', '/docs/a.pdf', '2024-01-01T00:00:00Z', 'ready')");
  // With no version left, the active version, the disabled entry and the run rows are all cleared.
  ASSERT_TRUE(store_preferences_after_uninstall(db_, discover(root_, {{}, {"pdf"}}), "pdf").ok());
  EXPECT_TRUE(active().empty());
  EXPECT_TRUE(disabled().empty());
  EXPECT_TRUE(rows("SELECT id FROM plugin_runs").empty());
}

TEST(PluginsFolder, CreatedBeforeItIsAnswered) {
  TempDir tmp;
  // An empty candidate list cannot resolve a folder.
  EXPECT_EQ(plugin_folder_path({}).error().message(), "Could not resolve the plugin folder.");
  const fs::path root = tmp / "data/Trawlpelican/plugins";
  // Only the first candidate is answered and created; the second is never touched.
  EXPECT_EQ(*plugin_folder_path({root, tmp / "second"}), root.string());
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_FALSE(fs::exists(tmp / "second"));
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  // The created folder is private to its owner: rwx for the owner, nothing for group or others.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
}  // namespace tp
