// The package installer: a good package end to end, entry-name rules, every
// check in order, hostile packages (escapes, links, unsafe ids and versions,
// size and entry caps, damaged and encrypted archives), and the replace swap.
#include "plugins/installer/installer.hpp"

#include "plugins/discovery.hpp"
#include "plugins/manifest.hpp"

#include "fixture.hpp"
#include "support/scoped_env.hpp"
#include "zip_fixture.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace tp {
namespace {

namespace fs = std::filesystem;
using testing::make_zip;
using testing::TempDir;
using testing::ZipEntry;

// Builds a small valid manifest. The id and version are pasted into TOML strings as given, so rows
// can pass folder-unsafe values such as ".." or "1.0/evil" straight to the installer. `extra` goes
// before the [entry] header because any key after that header would belong to the entry table.
std::string manifest(const std::string& id = "demo", const std::string& version = "1.0.0",
                     const std::string& extra = "") {
  return "schema = \"tp.plugin.v1\"\nid = \"" + id + "\"\nname = \"Demo\"\nversion = \"" + version +
         "\"\nhandles = [\".pdf\"]\n" + extra + "[entry]\nkind = \"process\"\ncommand = \"tool\"\n";
}

// A script that prints "ran", so running the installed entry proves it landed with an execute bit.
const std::string kTool = "#!/bin/sh\necho ran\n";

// lstat reports a link's own mode rather than its target's. If the call fails, `st` stays zeroed
// and the mode reads 0, so a mode check fails instead of reading garbage.
mode_t mode_of(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode;
}

// Each test gets a fresh TempDir. The installer's runtime folder, the plugins root and the
// packages all live inside it, so expect_nothing_left_behind can survey everything a run could
// touch.
class Installer : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp_ / "run");
    // The runtime folder gets owner-only permissions (0700), the form the XDG base directory rules
    // give a runtime folder.
    fs::permissions(tmp_ / "run", fs::perms::owner_all, fs::perm_options::replace);
    // Redirects the runtime folder variable into the temp folder, so whatever the installer stages
    // under it is checked afterwards.
    env_.set("XDG_RUNTIME_DIR", (tmp_ / "run").string());
    // The root is not created here. ChecksRunInOrderWithTheirMessages relies on that to show which
    // check first creates it.
    root_ = tmp_ / "data" / "plugins";
  }

  // Every call with the default name rewrites pkgs/p.tpplugin, so the row loops reuse one package
  // path.
  fs::path package(const std::vector<ZipEntry>& entries, const std::string& name = "p.tpplugin") {
    fs::path p = tmp_ / "pkgs" / name;
    fs::create_directories(p.parent_path());
    make_zip(p, entries);
    return p;
  }

  // Nothing may be left in the private temp folder, and nothing may appear
  // beside the plugins root or the packages.
  void expect_nothing_left_behind() {
    // With the error code, a staging folder that was never made iterates as empty rather than
    // throwing.
    std::error_code ec;
    for (const auto& e : fs::recursive_directory_iterator(tmp_ / "run" / "trawlpelican", ec))
      ADD_FAILURE() << "left behind: " << e.path();
    // Only the three folders the tests create may sit at the top. Tests that build a src folder
    // for the zip tool must remove it before reaching this check.
    std::set<std::string> top;
    for (const auto& e : fs::directory_iterator(tmp_.path())) top.insert(e.path().filename().string());
    EXPECT_EQ(top, (std::set<std::string>{"data", "pkgs", "run"}));
    std::set<std::string> data;
    // The data folder may be empty or hold only the plugins root. Any sibling would be something
    // the installer created outside its root.
    for (const auto& e : fs::directory_iterator(tmp_ / "data", ec)) data.insert(e.path().filename().string());
    EXPECT_TRUE(data.empty() || data == std::set<std::string>{"plugins"});
  }

  TempDir tmp_;
  testing::ScopedEnv env_;
  fs::path root_;
};

TEST_F(Installer, GoodPackageInstallsAndIsDiscoveredWithAnExecutableEntry) {
  // The stray "r/" tree shows that only the folder holding the manifest is installed. The "p/"
  // folder entry's mode of 0000 is ignored, and "p/data.txt" is given with no mode at all.
  auto pkg = package({
      {"p/", "", S_IFDIR | 0000},  // a folder mode is never applied
      {"p/plugin.toml", manifest(), S_IFREG | 0644},
      {"p/bin/tool", kTool, S_IFREG | 0600},  // not marked executable, but in bin/
      {"p/helper", kTool, S_IFREG | 04755},   // setuid dropped
      {"p/data.txt", "x"},
      {"p\\docs\\readme.txt", "backslashes separate"},
      {"p/caf\x82.txt", "code page 437 name"},
      {"r/other.txt", "left behind"},
  });
  // A trailing separator adds nothing: "p.tpplugin/" names the package.
  auto installed = install_plugin_archive(pkg.string() + "/", root_);
  // full() prints the whole error chain, so a failed install shows its innermost cause.
  ASSERT_TRUE(installed) << installed.error().full();
  EXPECT_EQ(installed->plugin_id, "demo");
  EXPECT_EQ(installed->version, "1.0.0");
  EXPECT_EQ(installed->install_dir, root_ / "demo" / "1.0.0");
  const fs::path dir = installed->install_dir;
  // The install folder is 0755 despite the package's 0000 folder entry. TempDir sets umask 022, so
  // nothing masks it further.
  EXPECT_EQ(mode_of(dir) & 07777, 0755u);
  // A 0600 file under bin/ still becomes 0755, because files in bin/ are made executable.
  EXPECT_EQ(mode_of(dir / "bin/tool") & 07777, 0755u);
  // 04755 comes out as 0755: the setuid bit is dropped and the execute bits are kept.
  EXPECT_EQ(mode_of(dir / "helper") & 07777, 0755u);
  // An entry stored without a mode gets 0644.
  EXPECT_EQ(mode_of(dir / "data.txt") & 07777, 0644u);
  // Backslashes in the stored name split it into folders, so "p\docs\readme.txt" becomes
  // docs/readme.txt.
  EXPECT_EQ(testing::read_file(dir / "docs/readme.txt"), "backslashes separate");
  // The name stored with a non-UTF-8 byte is expected under the UTF-8 name written here. The
  // entry's own comment says its byte is read as code page 437.
  EXPECT_EQ(testing::read_file(dir / "caf\xC3\xA9.txt"), "code page 437 name");
  EXPECT_FALSE(fs::exists(root_ / "demo" / "r"));
  EXPECT_FALSE(fs::exists(dir / "r"));
  // The id folder holds only the version folder, so no staging folder remains beside it.
  std::set<std::string> in_id;
  for (const auto& e : fs::directory_iterator(root_ / "demo")) in_id.insert(e.path().filename().string());
  EXPECT_EQ(in_id, std::set<std::string>{"1.0.0"});

  // Discovery must accept what the installer wrote and resolve the entry command to the bin/tool
  // file.
  auto found = discover_plugins_in_roots({root_});
  ASSERT_TRUE(found);
  ASSERT_TRUE(found->active_plugins.count("demo"));
  const auto entry = found->active_plugins["demo"].entry_path;
  EXPECT_EQ(entry, dir / "bin/tool");
  int status = -1;
  // Running the quoted path through the shell proves the file is executable and its script runs.
  EXPECT_EQ(testing::run_command(testing::shell_quote(entry.string()), &status), "ran\n");
  EXPECT_EQ(status, 0);
  expect_nothing_left_behind();
}

// With plugin.toml at the archive's top, the whole archive is the plugin. A leading "./" is
// dropped, so "./b.txt" lands as b.txt.
TEST_F(Installer, ManifestAtTheTopCopiesEverything) {
  auto pkg = package({{"plugin.toml", manifest()}, {"bin/tool", kTool}, {"extra/a.txt", "a"}, {"./b.txt", "b"}});
  auto installed = install_plugin_archive(pkg, root_);
  ASSERT_TRUE(installed) << installed.error().full();
  EXPECT_TRUE(fs::exists(installed->install_dir / "extra/a.txt"));
  EXPECT_TRUE(fs::exists(installed->install_dir / "b.txt"));
  // bin/tool was stored without a mode and still becomes 0755 because it is in bin/.
  EXPECT_EQ(mode_of(installed->install_dir / "bin/tool") & 0777, 0755u);
}

// The zip tool's -fd option writes data descriptors, which put each entry's sizes after its data,
// so the reader cannot learn them from the local header alone.
TEST_F(Installer, PackagesFromTheZipToolWithDataDescriptors) {
  testing::write_file(tmp_ / "src/p/plugin.toml", manifest());
  testing::write_file(tmp_ / "src/p/run", kTool);
  // Replacing with owner_all makes the source file 0700. The install must turn the stored x bit
  // into 0755 and the plain manifest into 0644.
  fs::permissions(tmp_ / "src/p/run", fs::perms::owner_all);
  fs::create_directories(tmp_ / "pkgs");
  int status = -1;
  testing::run_command("cd " + testing::shell_quote((tmp_ / "src").string()) + " && zip -q -fd -r " +
                           testing::shell_quote((tmp_ / "pkgs/dd.tpplugin").string()) + " p",
                       &status);
  // Without the zip tool the package is never built, so the test stops here instead of reporting
  // an unrelated failure.
  ASSERT_EQ(status, 0);
  // Removing the sources leaves the package as the only copy of the files.
  fs::remove_all(tmp_ / "src");
  auto installed = install_plugin_archive(tmp_ / "pkgs/dd.tpplugin", root_);
  ASSERT_TRUE(installed) << installed.error().full();
  EXPECT_EQ(mode_of(installed->install_dir / "run") & 0777, 0755u);  // an x bit from a Unix host
  EXPECT_EQ(mode_of(installed->install_dir / "plugin.toml") & 0777, 0644u);
}

TEST(ArchiveEntryNames, ReadAsWindowsPaths) {
  // Each row compares one string: the kept name parts joined by "|", or the error message. For
  // example, "p\bin\tool" gives "p|bin|tool".
  struct Row { const char* name; std::string expected; };  // kept parts joined by "|", or the error
  // A colon is kept inside a later part ("p/a:b"), but in the first part it is refused. "C:x" is
  // only invalid, while "C:\x", "C:/x" and UNC or device prefixes count as absolute. Names that
  // reduce to nothing ("." or "./") are empty.
  const Row rows[] = {
      {"./p/plugin.toml", "p|plugin.toml"},
      {"p//plugin.toml", "p|plugin.toml"},
      {"p\\bin\\tool", "p|bin|tool"},
      {"p/./x", "p|x"},
      {"p/a:b", "p|a:b"},
      {"a:b", "plugin archive contains an invalid path"},
      {"../x", "plugin archive contains an invalid path"},
      {"a\\..\\b", "plugin archive contains an invalid path"},
      {"/x", "plugin archive contains an invalid path"},
      {"\\x", "plugin archive contains an invalid path"},
      {"C:x", "plugin archive contains an invalid path"},
      {"C:\\x", "plugin archive contains an absolute path"},
      {"C:/x", "plugin archive contains an absolute path"},
      {"\\\\server\\share\\x", "plugin archive contains an absolute path"},
      {"//server/share/x", "plugin archive contains an absolute path"},
      {"\\\\?\\C:\\x", "plugin archive contains an absolute path"},
      {"\\\\.\\dev", "plugin archive contains an absolute path"},
      {"./", "plugin archive contains an empty path"},
      {".", "plugin archive contains an empty path"},
  };
  for (const auto& row : rows) {
    // Each name is judged alone, with no package and no file system involved.
    auto parts = archive_entry_parts(row.name);
    std::string got;
    if (parts) {
      for (const auto& p : *parts) got += (got.empty() ? "" : "|") + p;
    } else {
      got = parts.error().message();
    }
    EXPECT_EQ(got, row.expected) << row.name;
  }
}

TEST_F(Installer, ChecksRunInOrderWithTheirMessages) {
  // The extension is checked before anything else, the plugins root untouched.
  for (const char* name : {"x.TPPLUGIN", "x.tpplugin.zip", ".tpplugin", "noext"}) {
    // The extension must be exactly ".tpplugin" in lower case, after a non-empty stem. None of
    // these files exists, so the failure comes before any open.
    auto r = install_plugin_archive(tmp_ / "pkgs" / name, root_);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().message(), "plugin package must use the .tpplugin extension") << name;
  }
  // The root is still absent, which shows the extension check runs before anything is created.
  EXPECT_FALSE(fs::exists(root_));

  // A well-named package that does not exist fails at open. By then the root exists, so the root
  // is created before the package is opened.
  auto missing = install_plugin_archive(tmp_ / "pkgs" / "x.tpplugin", root_);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed opening plugin package " + (tmp_ / "pkgs/x.tpplugin").string());
  EXPECT_TRUE(fs::is_directory(root_));
  // Only a regular file is opened as a package: a FIFO (without a writer it
  // would block for ever) or a folder is refused at once.
  fs::create_directories(tmp_ / "pkgs" / "folder.tpplugin");
  // The FIFO has no writer. Opening it for reading would block if the installer did not check the
  // file type first.
  ASSERT_EQ(::mkfifo((tmp_ / "pkgs" / "fifo.tpplugin").c_str(), 0600), 0);
  for (const char* name : {"fifo.tpplugin", "folder.tpplugin"}) {
    auto odd = install_plugin_archive(tmp_ / "pkgs" / name, root_);
    ASSERT_FALSE(odd) << name;
    EXPECT_EQ(odd.error().message(), "failed opening plugin package " + (tmp_ / "pkgs" / name).string());
    // chain().back() is the innermost cause under the outer "failed opening" message.
    EXPECT_EQ(odd.error().chain().back(), "not a regular file") << name;
  }
  fs::remove(tmp_ / "pkgs" / "fifo.tpplugin");
  fs::remove(tmp_ / "pkgs" / "folder.tpplugin");

  // Every row must fail with its message and leave no demo folder. Rows are listed in the order
  // the checks run.
  struct Row { const char* what; std::vector<ZipEntry> entries; std::string message; };
  const Row rows[] = {
      {"no manifest", {{"p/bin/tool", kTool}}, "plugin archive does not contain plugin.toml"},
      {"two manifests", {{"p/plugin.toml", manifest()}, {"p/examples/plugin.toml", manifest()}},
       "plugin archive must contain exactly one plugin.toml"},
      {"case differs: two manifests", {{"p/plugin.toml", manifest()}, {"P/plugin.toml", manifest()}},
       "plugin archive must contain exactly one plugin.toml"},
      {"manifest too deep", {{"p/q/plugin.toml", manifest()}}, "plugin archive must unpack to a single plugin directory"},
      {"invalid manifest", {{"p/plugin.toml", manifest("Demo")}}, "plugin id must match ^[a-z0-9.-]+$"},
      {"unparsable manifest", {{"p/plugin.toml", "id = "}}, "failed to parse plugin.toml as TOML"},
      {"platform not listed", {{"p/plugin.toml", manifest("demo", "1.0.0", "platforms = [\"windows-x64\"]\n")}},
       "plugin does not support platform linux-x64"},
      {"empty platform list", {{"p/plugin.toml", manifest("demo", "1.0.0", "platforms = []\n")}},
       "plugin does not support platform linux-x64"},
      // Far below the size cap once packed, and valid TOML, but refused before unpacking.
      {"manifest above its own cap", {{"p/plugin.toml", manifest() + "#" + std::string(kPluginManifestMaxBytes, 'x')}},
       "plugin manifest is too large"},
      {"a file where a folder is needed", {{"p/bin", "file"}, {"p/bin/x", "x"}, {"p/plugin.toml", manifest()}},
       "Not a directory: "},
  };
  // The rows share the p.tpplugin name, so each iteration overwrites the previous row's package.
  for (const auto& row : rows) {
    auto r = install_plugin_archive(package(row.entries), root_);
    ASSERT_FALSE(r) << row.what;
    // A prefix comparison, because some messages go on after the row's text; "Not a directory: "
    // is followed by a path.
    EXPECT_EQ(r.error().message().substr(0, row.message.size()), row.message) << row.what;
    EXPECT_FALSE(fs::exists(root_ / "demo")) << row.what;
  }
  // Listing linux-x64 is what this build needs; a missing entry program still installs.
  auto linux_only = install_plugin_archive(
      package({{"p/plugin.toml", manifest("demo", "1.0.0", "platforms = [\"linux-x64\"]\n")}}), root_);
  EXPECT_TRUE(linux_only) << linux_only.error().full();
  expect_nothing_left_behind();
}

TEST_F(Installer, HostilePackagesAreRefusedAndLeaveNothingBehind) {
  // 300 KiB of zeros is 307200 bytes and packs very small. Two copies in one entry (614400) or in
  // two entries (614400 together) exceed the 512000 cap, while a single copy stays under it, so
  // the cap is judged on unpacked size.
  const std::string big(300 * 1024, '\0');
  std::vector<ZipEntry> many = {{"p/plugin.toml", manifest()}};
  // The manifest plus 2100 empty files makes 2101 entries, above the limit of 2000 set below.
  for (int i = 0; i < 2100; ++i) many.push_back({"p/f" + std::to_string(i), ""});

  struct Row { const char* what; std::vector<ZipEntry> entries; std::string message; };
  // The backslash row's C++ text gives TOML "1.0\\evil", which is one backslash in the value. The
  // message escapes it, so it shows two.
  const Row rows[] = {
      {"parent escape", {{"p/plugin.toml", manifest()}, {"../x", "escape"}}, "plugin archive contains an invalid path"},
      {"deep parent escape", {{"p/plugin.toml", manifest()}, {"p/../../x", "escape"}}, "plugin archive contains an invalid path"},
      {"rooted entry", {{"p/plugin.toml", manifest()}, {"/tmp/x", "escape"}}, "plugin archive contains an invalid path"},
      {"drive entry", {{"p/plugin.toml", manifest()}, {"C:\\x", "escape"}}, "plugin archive contains an absolute path"},
      {"symbolic link entry", {{"p/plugin.toml", manifest()}, {"p/bin/tool", "/bin/sh", S_IFLNK | 0777}},
       "plugin archive contains a symbolic link: p/bin/tool"},
      {"id of ..", {{"p/plugin.toml", manifest("..")}}, "plugin id \"..\" cannot be used as a folder name"},
      {"id of .", {{"p/plugin.toml", manifest(".")}}, "plugin id \".\" cannot be used as a folder name"},
      {"version climbing out", {{"p/plugin.toml", manifest("demo", "../../x")}}, "plugin version \"../../x\" cannot be used as a folder name"},
      {"version with a separator", {{"p/plugin.toml", manifest("demo", "1.0/evil")}}, "plugin version \"1.0/evil\" cannot be used as a folder name"},
      {"version with a backslash", {{"p/plugin.toml", manifest("demo", "1.0\\\\evil")}}, "plugin version \"1.0\\\\evil\" cannot be used as a folder name"},
      {"version of ..", {{"p/plugin.toml", manifest("demo", "..")}}, "plugin version \"..\" cannot be used as a folder name"},
      {"one entry above the size cap", {{"p/plugin.toml", manifest()}, {"p/big", big + big}}, "plugin archive unpacks to more than 512000 bytes"},
      {"entries adding up above the size cap", {{"p/plugin.toml", manifest()}, {"p/a", big}, {"p/b", big}}, "plugin archive unpacks to more than 512000 bytes"},
      {"too many entries", many, "plugin archive has more than 2000 entries"},
  };
  // Low limits keep the oversized packages small enough to build quickly.
  InstallLimits limits;
  limits.max_entries = 2000;
  limits.max_unpacked_bytes = 512000;
  for (const auto& row : rows) {
    auto r = install_plugin_archive(package(row.entries), root_, limits);
    ASSERT_FALSE(r) << row.what;
    EXPECT_EQ(r.error().message(), row.message) << row.what;
    std::error_code ec;
    // The root must stay empty after each refusal: no id folder and no partly filled version.
    EXPECT_TRUE(fs::is_empty(root_, ec)) << row.what;
    // These are the places the escaping entries would land if their names were followed.
    EXPECT_FALSE(fs::exists(tmp_ / "x")) << row.what;
    EXPECT_FALSE(fs::exists("/tmp/x/escape")) << row.what;
  }
  expect_nothing_left_behind();
}

TEST_F(Installer, DamagedAndEncryptedArchivesGiveTheReadersErrors) {
  // A flipped data byte: the checksum fails while streaming, reported bare.
  auto crc = package({{"p/plugin.toml", manifest()}, {"p/data", "PAYLOAD-PAYLOAD-PAYLOAD", std::nullopt, true}}, "crc.tpplugin");
  std::string bytes = testing::read_file(crc);
  auto at = bytes.find("PAYLOAD-PAYLOAD");
  ASSERT_NE(at, std::string::npos);
  // Changing one data byte leaves the archive's structure intact. Only the checksum check, run
  // while the entry is read, can catch it.
  bytes[at] = 'X';
  testing::write_file(crc, bytes);
  auto r = install_plugin_archive(crc, root_);
  ASSERT_FALSE(r);
  // The reader's message comes back bare, with no installer text around it.
  EXPECT_EQ(r.error().message(), "CRC error");

  // Cut in half: no central directory.
  auto cut = package({{"p/plugin.toml", manifest()}, {"p/bin/tool", kTool}}, "cut.tpplugin");
  bytes = testing::read_file(cut);
  // Keeping the first half drops the end of the file, where the central directory lives.
  testing::write_file(cut, bytes.substr(0, bytes.size() / 2));
  r = install_plugin_archive(cut, root_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed reading " + cut.string());

  // Not a ZIP at all.
  testing::write_file(tmp_ / "pkgs/text.tpplugin", "hello");
  r = install_plugin_archive(tmp_ / "pkgs/text.tpplugin", root_);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().message(), "failed reading " + (tmp_ / "pkgs/text.tpplugin").string());

  // Encrypted with the zip tool: the reader wants a password.
  testing::write_file(tmp_ / "src/p/plugin.toml", manifest());
  int status = -1;
  // -P sets a password, so the entries are stored encrypted.
  testing::run_command("cd " + testing::shell_quote((tmp_ / "src").string()) + " && zip -q -P secret -r " +
                           testing::shell_quote((tmp_ / "pkgs/enc.tpplugin").string()) + " p",
                       &status);
  ASSERT_EQ(status, 0);
  r = install_plugin_archive(tmp_ / "pkgs/enc.tpplugin", root_);
  ASSERT_FALSE(r);
  // The reader's own message is passed through unchanged.
  EXPECT_EQ(r.error().message(), "No password provided");

  // A real symbolic link stored by the zip tool is refused, never recreated.
  fs::remove_all(tmp_ / "src");
  testing::write_file(tmp_ / "src/p/plugin.toml", manifest());
  fs::create_symlink("/etc/passwd", tmp_ / "src/p/link");
  // -y stores the link itself rather than the file it points to.
  testing::run_command("cd " + testing::shell_quote((tmp_ / "src").string()) + " && zip -q -y -r " +
                           testing::shell_quote((tmp_ / "pkgs/link.tpplugin").string()) + " p",
                       &status);
  ASSERT_EQ(status, 0);
  r = install_plugin_archive(tmp_ / "pkgs/link.tpplugin", root_);
  ASSERT_FALSE(r);
  // The refusal names the entry by its stored path.
  EXPECT_EQ(r.error().message(), "plugin archive contains a symbolic link: p/link");
  fs::remove_all(tmp_ / "src");

  // None of the damaged, encrypted or linked packages left anything in the root.
  EXPECT_TRUE(fs::is_empty(root_));
  expect_nothing_left_behind();
}

TEST_F(Installer, ReinstallReplacesTheWholeFolderOnlyOnceTheCopyIsComplete) {
  auto first = package({{"p/plugin.toml", manifest()}, {"p/bin/tool", kTool}, {"p/only-first.txt", "1"}}, "one.tpplugin");
  auto second = package({{"p/plugin.toml", manifest()}, {"p/bin/tool", kTool}, {"p/only-second.txt", "2"}}, "two.tpplugin");
  // The second package has the same id and version, so it replaces the first install in place.
  ASSERT_TRUE(install_plugin_archive(first, root_));
  auto again = install_plugin_archive(second, root_);
  ASSERT_TRUE(again) << again.error().full();
  // Files only the first package had are gone, so the old folder is replaced whole rather than
  // merged.
  EXPECT_FALSE(fs::exists(again->install_dir / "only-first.txt"));
  EXPECT_TRUE(fs::exists(again->install_dir / "only-second.txt"));
  std::set<std::string> in_id;
  for (const auto& e : fs::directory_iterator(root_ / "demo")) in_id.insert(e.path().filename().string());
  EXPECT_EQ(in_id, std::set<std::string>{"1.0.0"});

  // A copy that cannot be made (the id folder is read-only for this user)
  // keeps the earlier install whole.
  const fs::path run = tmp_ / "run";
  // The id folder becomes 0555, so a staging folder cannot be created inside it.
  fs::permissions(root_ / "demo", fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                                      fs::perms::group_exec | fs::perms::others_read | fs::perms::others_exec);
  // As root, the permission bits would be ignored. Handing these folders to the user
  // capture_unprivileged switches to lets the bits decide, and lets that user reach the root and
  // the runtime folder.
  if (::geteuid() == 0) {
    for (const auto& p : {tmp_.path(), tmp_ / "data", root_, root_ / "demo", run})
      ASSERT_EQ(::chown(p.c_str(), 65534, 65534), 0);
  }
  // The install runs in a forked child. Its error message comes back through a pipe.
  std::string message = testing::capture_unprivileged([&] {
    auto r = install_plugin_archive(first, root_);
    return r ? std::string("installed") : r.error().message();
  });
  // rfind at position 0 tests for a prefix. The staging folder is created inside the id folder,
  // named with a dot, the version and ".installing-" plus a suffix that varies.
  EXPECT_EQ(message.rfind("failed creating directory " + (root_ / "demo").string() + "/.1.0.0.installing-", 0), 0u) << message;
  // The failed staging left the second install whole: its unique file and its entry are both still
  // there.
  EXPECT_TRUE(fs::exists(root_ / "demo/1.0.0/only-second.txt"));
  EXPECT_TRUE(fs::exists(root_ / "demo/1.0.0/bin/tool"));
}

TEST_F(Installer, TpdevInstallPrintsTheInstalledPlugin) {
  auto pkg = package({{"p/plugin.toml", manifest()}, {"p/bin/tool", kTool}});
  int status = -1;
  // TP_BUILD_BIN_DIR is expected from the build as the folder holding the built tpdev program.
  auto out = testing::run_command(std::string(TP_BUILD_BIN_DIR) + "/tpdev install " + testing::shell_quote(pkg.string()) +
                                      " --plugins-root " + testing::shell_quote(root_.string()),
                                  &status);
  EXPECT_EQ(status, 0);
  // The command prints one JSON line with the id, version and install folder in that order.
  EXPECT_EQ(out, "{\"plugin_id\":\"demo\",\"version\":\"1.0.0\",\"install_dir\":\"" + (root_ / "demo/1.0.0").string() + "\"}\n");
}

}  // namespace
}  // namespace tp
