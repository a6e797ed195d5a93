// Discovery over generated plugin folders: versions newest first, the active
// choice with preferences and disabled plugins, the extension map, issues for
// broken manifests and unreadable folders, links and .ignore files.
#include "plugins/discovery.hpp"

#include "common/json.hpp"
#include "common/semver.hpp"
#include "platform/data_dirs.hpp"

#include "fixture.hpp"

#include <gtest/gtest.h>

namespace tp {
namespace {

namespace fs = std::filesystem;
using testing::TempDir;
using testing::write_file;

// The text of a plugin.toml for `id` at `version`; `extra` goes just before the [entry] table, so
// it must end in a newline, and any table it opens, such as [capabilities], ends where [entry]
// begins. The entry command "tool" is relative, so discovery looks for it under the plugin's bin/
// folders.
std::string manifest(const std::string& id, const std::string& version, const std::string& extra = "",
                     const std::string& handles = "[\".pdf\"]") {
  return "schema = \"tp.plugin.v1\"\nid = \"" + id + "\"\nname = \"" + id + " plugin\"\nversion = \"" + version +
         "\"\nhandles = " + handles + "\n" + extra + "[entry]\nkind = \"process\"\ncommand = \"tool\"\n";
}

// Writes an executable script that exits 0, readable but not writable by group and others.
void write_tool(const fs::path& p) {
  write_file(p, "#!/bin/sh\nexit 0\n");
  fs::permissions(p, fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
}

// The versions of `id` in the order discovery listed them, or none when it found no such id.
std::vector<std::string> versions_of(const PluginDiscovery& d, const std::string& id) {
  std::vector<std::string> out;
  auto it = d.plugin_versions.find(id);
  if (it != d.plugin_versions.end())
    for (const auto& p : it->second) out.push_back(p.version);
  return out;
}

class Discovery : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_ / "Trawlpelican" / "plugins";
    // A .ignore with "*" one level above the root: every plugin below must still be found.
    write_file(tmp_ / "Trawlpelican" / ".ignore", "*\n");  // above the root: must not hide plugins
    // Both versions list ".pdf" twice; the expected extension map keeps the duplicate.
    for (const char* v : {"1.9.0", "1.0.0-beta"}) {
      write_file(root_ / "alpha" / v / "plugin.toml", manifest("alpha", v, "", "[\".pdf\", \".pdf\"]"));
      write_tool(root_ / "alpha" / v / "bin/tool");
    }
    // 1.10.0 has only the platform folder's tool, and it must rank above 1.9.0 even though
    // "1.10.0" < "1.9.0" as bytes.
    write_file(root_ / "alpha/1.10.0/plugin.toml", manifest("alpha", "1.10.0", "", "[\".pdf\", \".pdf\"]"));
    write_tool(root_ / "alpha/1.10.0/bin/linux-x64/tool");
    write_file(root_ / "beta/2.0/plugin.toml", manifest("beta", "2.0", "[capabilities]\nocr = true\n", "[\".pdf\", \".txt\"]"));
    write_tool(root_ / "beta/2.0/bin/tool");
    write_tool(root_ / "beta/2.0/bin/linux-x64/tool");
    write_file(root_ / "broken/plugin.toml", "schema = \n");
    write_file(root_ / "nobin/plugin.toml", manifest("nobin", "1.0.0"));
    write_file(root_ / "win/plugin.toml", manifest("win", "1.0.0", "platforms = [\"windows-x64\"]\n"));
    write_tool(root_ / "win/bin/tool");
    // A dot-folder is still scanned: "hid" is expected among the plugins.
    write_file(root_ / ".hidden/h/plugin.toml", manifest("hid", "0.1.0"));
    write_tool(root_ / ".hidden/h/bin/tool");
    write_file(root_ / "skipped/plugin.toml", manifest("skipped", "1.0.0"));
    write_file(root_ / ".ignore", "skipped/\n");
    // A link to alpha/1.9.0: alpha must still have three versions, and the link is not counted
    // among plugin_dirs.
    fs::create_directory_symlink(root_ / "alpha/1.9.0", root_ / "linked");
    fs::create_directories(root_ / "slink/bin");
    // A plugin.toml that is a symlink: slink is neither listed nor reported as an issue.
    fs::create_symlink(root_ / "hidden-target.toml", root_ / "slink/plugin.toml");
    write_file(root_ / "hidden-target.toml", manifest("slink", "1.0.0"));
    write_tool(root_ / "slink/bin/tool");
    fs::create_directories(root_ / "blocked");
    // With no permissions, scanning this folder must fail and be reported as an issue.
    fs::permissions(root_ / "blocked", fs::perms::none);
  }

  // Discovery run as an unprivileged user, so the folder without permissions
  // cannot be read even when the tests run as root.
  PluginDiscovery discover_unprivileged(const DiscoveryPreferences& prefs) {
    // The lambda's result comes back as text, so the discovery is written as tab-separated
    // records, one per line, and parsed back below; a failed discovery gives an empty string and
    // so an empty PluginDiscovery.
    std::string text = testing::capture_unprivileged([&] {
      auto d = discover_plugins({root_}, kCurrentPluginPlatform, prefs);
      if (!d) return std::string();
      std::string out;
      for (const auto& issue : d->manifest_issues) out += "issue\t" + issue.path.string() + "\t" + issue.message + "\n";
      for (const auto& [id, list] : d->plugin_versions)
        for (const auto& p : list) out += "version\t" + id + "\t" + p.version + "\t" + p.entry_path.string() + "\n";
      for (const auto& [id, p] : d->active_plugins) out += "active\t" + id + "\t" + p.version + "\n";
      for (const auto& [h, ids] : d->extension_plugins)
        for (const auto& id : ids) out += "ext\t" + h + "\t" + id + "\n";
      for (const auto& dir : d->plugin_dirs) out += "dir\t" + dir.string() + "\n";
      return out;
    });
    PluginDiscovery d;
    size_t start = 0;
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      // Every record written above ends in a newline, so `nl` is found for each line.
      std::string line = text.substr(start, nl - start);
      start = nl + 1;
      std::vector<std::string> f;
      size_t s = 0;
      // Splits on tabs; the fields each record kind reads (up to f[3]) match what was written for
      // it.
      while (true) {
        size_t t = line.find('\t', s);
        f.push_back(line.substr(s, t == std::string::npos ? std::string::npos : t - s));
        if (t == std::string::npos) break;
        s = t + 1;
      }
      if (f[0] == "issue") d.manifest_issues.push_back({f[1], f[2]});
      if (f[0] == "version") {
        InstalledPlugin p;
        p.id = f[1];
        p.version = f[2];
        p.entry_path = f[3];
        d.plugin_versions[f[1]].push_back(p);
      }
      // Only the version of an active plugin survives the trip; the tests read nothing else from
      // it.
      if (f[0] == "active") d.active_plugins[f[1]].version = f[2];
      if (f[0] == "ext") d.extension_plugins[f[1]].push_back(f[2]);
      if (f[0] == "dir") d.plugin_dirs.insert(f[1]);
    }
    return d;
  }

  TempDir tmp_;
  fs::path root_;
};

TEST_F(Discovery, VersionsActiveChoiceExtensionsAndIssues) {
  auto d = discover_unprivileged({});
  // 1.0.0-beta is a prerelease, so it ranks below 1.0.0 and below every other version here.
  EXPECT_EQ(versions_of(d, "alpha"), (std::vector<std::string>{"1.10.0", "1.9.0", "1.0.0-beta"}));
  EXPECT_EQ(versions_of(d, "beta"), std::vector<std::string>{"2.0"});
  EXPECT_EQ(versions_of(d, "hid"), std::vector<std::string>{"0.1.0"});
  EXPECT_FALSE(d.plugin_versions.count("skipped"));
  EXPECT_FALSE(d.plugin_versions.count("slink"));
  // alpha, beta and hid; broken, nobin, win, skipped and slink add nothing.
  EXPECT_EQ(d.plugin_versions.size(), 3u);

  // bin/ is tried before bin/linux-x64/.
  EXPECT_EQ(d.plugin_versions["beta"][0].entry_path, root_ / "beta/2.0/bin/tool");
  EXPECT_EQ(d.plugin_versions["alpha"][0].entry_path, root_ / "alpha/1.10.0/bin/linux-x64/tool");

  EXPECT_EQ(d.active_plugins["alpha"].version, "1.10.0");
  // Only the active alpha (1.10.0) contributes, with its duplicate ".pdf" kept, and ids come in
  // ascending order.
  EXPECT_EQ(d.extension_plugins[".pdf"], (std::vector<std::string>{"alpha", "alpha", "beta", "hid"}));
  EXPECT_EQ(d.extension_plugins[".txt"], std::vector<std::string>{"beta"});

  // Compared as a whole vector, so the issues must also come in this order, by path.
  const std::vector<PluginDiscoveryIssue> issues = {
      {root_ / "blocked", "failed while scanning plugin directory " + (root_ / "blocked").string()},
      {root_ / "broken/plugin.toml", "failed to parse plugin.toml as TOML"},
      {root_ / "nobin/plugin.toml", "plugin entry binary is missing at " + (root_ / "nobin/bin/tool").string() + " or " +
                                        (root_ / "nobin/bin/linux-x64/tool").string()},
      {root_ / "win/plugin.toml", "plugin does not support platform linux-x64"},
  };
  EXPECT_EQ(d.manifest_issues, issues);
  // Folders of broken manifests are recorded too; linked ones are not.
  EXPECT_TRUE(d.plugin_dirs.count(root_ / "broken"));
  EXPECT_TRUE(d.plugin_dirs.count(root_ / "win"));
  EXPECT_FALSE(d.plugin_dirs.count(root_ / "slink"));
  // The three alpha versions, beta/2.0, broken, nobin, win and .hidden/h; blocked, skipped, linked
  // and slink are not among them.
  EXPECT_EQ(d.plugin_dirs.size(), 8u);
}

TEST_F(Discovery, PreferencesAndDisabledPlugins) {
  // Preferred versions per id, then the disabled ids.
  auto d = discover_unprivileged({{{"alpha", "1.9.0"}, {"hid", "9.9.9"}}, {"beta"}});
  EXPECT_EQ(d.active_plugins["alpha"].version, "1.9.0");
  EXPECT_EQ(d.active_plugins["hid"].version, "0.1.0");  // a preference that no longer exists
  // A disabled plugin keeps its versions but is neither active nor in the extension map; ".txt"
  // was beta's alone, so the key disappears.
  EXPECT_FALSE(d.active_plugins.count("beta"));
  EXPECT_EQ(versions_of(d, "beta"), std::vector<std::string>{"2.0"});
  EXPECT_EQ(d.extension_plugins[".pdf"], (std::vector<std::string>{"alpha", "alpha", "hid"}));
  EXPECT_FALSE(d.extension_plugins.count(".txt"));
}

TEST(DiscoveryRecords, FieldsDefaultsAndDuplicateFolders) {
  TempDir tmp;
  const fs::path a = tmp / "r1", b = tmp / "r2";
  for (const auto& root : {a, b}) {
    write_file(root / "p/plugin.toml", manifest("same", "1.0.0", "timeout_seconds = 7\npermissions = [\"read_source_file\"]\n[capabilities]\ntext = true\n"));
    write_tool(root / "p/bin/tool");
  }
  write_file(a / "q/plugin.toml", manifest("ocr", "1.0.0", "[capabilities]\nocr = true\n"));
  // Written as an empty file rather than with write_tool, and still no issue is expected for it.
  write_file(a / "q/bin/tool", "");
  // Replaces the six characters of "tool" (with its quotes) by "/bin/sh": an absolute command is
  // used as it stands, with no bin/ folder.
  write_file(a / "z/plugin.toml", manifest("abs", "1.0.0").replace(manifest("abs", "1.0.0").find("\"tool\""), 6, "\"/bin/sh\""));

  // The missing third root adds no issue: manifest_issues is expected to be empty.
  auto d = discover_plugins({b, a, tmp / "missing"}, kCurrentPluginPlatform, {{{"same", "1.0.0"}}, {}});
  ASSERT_TRUE(d);
  ASSERT_EQ(d->plugin_versions["same"].size(), 2u);
  // Equal versions keep root order; the first is active even when preferred.
  EXPECT_EQ(d->plugin_versions["same"][0].root_dir, b / "p");
  EXPECT_EQ(d->active_plugins["same"].root_dir, b / "p");
  const auto& p = d->active_plugins["same"];
  EXPECT_EQ(p.name, "same plugin");
  // Read from the manifest; "ocr" below shows the defaults of 300 seconds and a "--check" argument
  // for a plugin with the ocr capability.
  EXPECT_EQ(p.timeout_seconds, 7u);
  EXPECT_EQ(p.permissions, std::vector<PluginPermission>{PluginPermission::ReadSourceFile});
  EXPECT_TRUE(p.text);
  EXPECT_FALSE(p.check_args);
  EXPECT_EQ(d->active_plugins["ocr"].check_args, std::vector<std::string>{"--check"});
  EXPECT_EQ(d->active_plugins["ocr"].timeout_seconds, 300u);
  EXPECT_EQ(d->active_plugins["abs"].entry_path, fs::path("/bin/sh"));
  EXPECT_TRUE(d->manifest_issues.empty());

  // No roots at all still succeeds, with nothing found.
  auto none = discover_plugins_in_roots({});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->plugin_versions.empty() && none->manifest_issues.empty());
}

TEST(DiscoveryRecords, VersionsNewestFirst) {
  // Each list is ordered within itself; texts that are not semantic versions
  // compare as bytes, so they are kept to lists of their own.
  const std::vector<std::vector<std::string>> lists = {
      {"1.0.0", "1.0.0+1", "1.10.0", "1.0.0-beta", "1.0.0+2", "1.9.0"},
      {"1.0.0", "abc"},
      {"1.9", "1.10"},
  };
  // 1.0.0+2 ranks above 1.0.0+1, so build metadata breaks ties here; "abc" beats "1.0.0" because
  // 'a' is a greater byte than '1', and "1.9" beats "1.10" because '9' beats '1'.
  const std::vector<std::vector<std::string>> expected = {
      {"1.10.0", "1.9.0", "1.0.0+2", "1.0.0+1", "1.0.0", "1.0.0-beta"},
      {"abc", "1.0.0"},
      {"1.9", "1.10"},
  };
  for (size_t l = 0; l < lists.size(); ++l) {
    TempDir tmp;
    for (size_t i = 0; i < lists[l].size(); ++i) {
      // Each version in its own folder v0, v1, … under one root, all with the id "v".
      auto dir = tmp / ("v" + std::to_string(i));
      write_file(dir / "plugin.toml", manifest("v", lists[l][i]));
      write_tool(dir / "bin/tool");
    }
    auto d = discover_plugins_in_roots({tmp.path()});
    ASSERT_TRUE(d);
    EXPECT_EQ(versions_of(*d, "v"), expected[l]);
    // With no preferences the newest is active.
    EXPECT_EQ(d->active_plugins["v"].version, expected[l][0]);
  }
}

TEST(DiscoveryRecords, RunsAsTheConfiguredPlatform) {
  EXPECT_EQ(plugin_platform_name(kCurrentPluginPlatform), kCurrentPlatform);
}

TEST(Tpdev, ManifestAndDiscoverPrintJsonOrTheError) {
  TempDir tmp;
  write_file(tmp / "p/plugin.toml", manifest("demo", "1.0.0"));
  write_tool(tmp / "p/bin/tool");
  // "Bad" breaks the id pattern because of its capital letter.
  write_file(tmp / "bad/plugin.toml", manifest("Bad", "1.0.0"));
  const std::string tpdev = std::string(TP_BUILD_BIN_DIR) + "/tpdev ";
  int status = -1;
  auto out = testing::run_command(tpdev + "discover " + testing::shell_quote(tmp.path().string()), &status);
  // discover exits 0 even though a manifest issue was found; the issue is part of its JSON.
  EXPECT_EQ(status, 0);
  auto json = Json::parse(out);
  EXPECT_EQ(json["active_plugins"]["demo"]["version"], "1.0.0");
  EXPECT_EQ(json["manifest_issues"][0]["message"], "plugin id must match ^[a-z0-9.-]+$");

  // stderr is merged in, so the error message printed for the bad manifest is captured along with
  // the exit status 1.
  out = testing::run_command(tpdev + "manifest " + testing::shell_quote((tmp / "bad/plugin.toml").string()) + " 2>&1", &status);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(out, "plugin id must match ^[a-z0-9.-]+$\n");
}

}  // namespace
}  // namespace tp
