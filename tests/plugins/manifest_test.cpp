// Manifest decoding, validation and messages: the defaults of a minimal
// manifest, every shape rule, every validation rule, and loading from files.
#include "plugins/manifest.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <sys/stat.h>
#include <unistd.h>

namespace tp {
namespace {

// Only top-level keys and no table header, so kEntry or extra top-level keys can follow it.
const std::string kHead =
    "schema = \"tp.plugin.v1\"\nid = \"demo\"\nname = \"Demo\"\nversion = \"1.0.0\"\nhandles = [\".pdf\"]\n";
// The entry table comes last, because keys after its header would belong to it.
const std::string kEntry = "[entry]\nkind = \"process\"\ncommand = \"tool\"\n";

TEST(Manifest, MinimalManifestGetsDefaults) {
  auto m = parse_plugin_manifest(kHead + kEntry);
  ASSERT_TRUE(m) << m.error().full();
  EXPECT_EQ(m->id, "demo");
  EXPECT_EQ(m->entry.command, "tool");
  EXPECT_TRUE(m->entry.args.empty());
  // check_args is absent here, which differs from the empty list another form keeps.
  EXPECT_FALSE(m->entry.check_args);
  EXPECT_TRUE(m->permissions.empty());
  // Absent capabilities equal a value-initialised PluginCapabilities.
  EXPECT_EQ(m->capabilities, PluginCapabilities{});
  // Each optional field the minimal manifest leaves out stays absent, not empty.
  EXPECT_FALSE(m->timeout_seconds);
  EXPECT_FALSE(m->platforms);
  EXPECT_FALSE(m->description);
  EXPECT_FALSE(m->developer);
  EXPECT_FALSE(m->homepage);
}

TEST(Manifest, AcceptedForms) {
  struct Row { const char* what; std::string text; std::function<void(const PluginManifest&)> check; };
  // The entry may be a table, dotted keys, an inline table or a four-element array in the order
  // kind, command, args, check_args. kind may be a string or a one-key table whose value is empty.
  // Capabilities may be an array, where [true] sets the first field, and a date-time gives all
  // false. Unknown keys such as "Handles" are ignored.
  const Row rows[] = {
      {"dotted entry keys", kHead + "entry.kind = \"process\"\nentry.command = \"t\"\n",
       [](auto& m) { EXPECT_EQ(m.entry.command, "t"); }},
      {"inline entry with args", kHead + "entry = { kind = \"process\", command = \"t\", args = [\"-a\"], check_args = [] }\n",
       [](auto& m) { EXPECT_EQ(m.entry.args, std::vector<std::string>{"-a"}); EXPECT_EQ(m.entry.check_args, std::vector<std::string>{}); }},
      {"positional entry keeps an empty check_args", kHead + "entry = [\"process\", \"tool\", [], []]\n",
       [](auto& m) { ASSERT_TRUE(m.entry.check_args); EXPECT_TRUE(m.entry.check_args->empty()); }},
      {"kind as table with empty table", kHead + "entry = { kind = { process = {} }, command = \"t\" }\n",
       [](auto& m) { EXPECT_EQ(m.entry.kind, PluginEntryKind::Process); }},
      {"kind as table with empty array", kHead + "entry = { kind = { process = [] }, command = \"t\" }\n",
       [](auto& m) { EXPECT_EQ(m.entry.kind, PluginEntryKind::Process); }},
      {"capabilities array with one true", kHead + "capabilities = [true]\n" + kEntry,
       [](auto& m) { EXPECT_EQ(m.capabilities, (PluginCapabilities{true, false, false})); }},
      {"capabilities as a date-time are all false", kHead + "capabilities = 1979-05-27T07:32:00Z\n" + kEntry,
       [](auto& m) { EXPECT_EQ(m.capabilities, PluginCapabilities{}); }},
      {"unknown keys anywhere, any value", kHead + "extra = [1, {a = 2}]\nHandles = 5\n" + kEntry + "zzz = 1979-05-27\n[capabilities]\nocr = true\nsize = \"big\"\n",
       [](auto& m) { EXPECT_TRUE(m.capabilities.ocr); }},
      {"permissions as array of tables", kHead + kEntry + "[[permissions]]\nread_source_file = {}\n[[permissions]]\nwrite_tp_outputs = []\n",
       [](auto& m) { EXPECT_EQ(m.permissions, (std::vector{PluginPermission::ReadSourceFile, PluginPermission::WriteTpOutputs})); }},
      {"empty platforms is empty, not absent", kHead + "platforms = []\n" + kEntry,
       [](auto& m) { ASSERT_TRUE(m.platforms); EXPECT_TRUE(m.platforms->empty()); }},
      {"version keeps its spaces", "schema = \"tp.plugin.v1\"\nid = \"d\"\nname = \" N \"\nversion = \" 1.0 \"\nhandles = [\".pdf\", \".pdf\"]\n" + kEntry,
       [](auto& m) { EXPECT_EQ(m.version, " 1.0 "); EXPECT_EQ(m.name, " N "); }},
      {"timeout bounds pass", kHead + "timeout_seconds = 3600\n" + kEntry,
       [](auto& m) { EXPECT_EQ(m.timeout_seconds, 3600u); }},
      {"id with dots and digits", "schema = \"tp.plugin.v1\"\nid = \"my.plugin-2\"\nname = \"N\"\nversion = \"1\"\nhandles = [\".pdf\"]\n" + kEntry,
       [](auto& m) { EXPECT_EQ(m.id, "my.plugin-2"); }},
      {"homepage forms", kHead + "homepage = \"https://b\xC3\xBC" "cher.example/x?y#z\"\n" + kEntry,
       [](auto& m) { EXPECT_TRUE(m.homepage); }},
      {"CRLF line endings", "schema = \"tp.plugin.v1\"\r\nid = \"d\"\r\nname = \"N\"\r\nversion = \"1\"\r\nhandles = [\".pdf\"]\r\n[entry]\r\nkind = \"process\"\r\ncommand = \"t\"\r\n",
       [](auto& m) { EXPECT_EQ(m.entry.command, "t"); }},
  };
  // A failed parse stops the loop before its check runs on a value that does not exist.
  for (const auto& row : rows) {
    auto m = parse_plugin_manifest(row.text);
    ASSERT_TRUE(m) << row.what << ": " << m.error().full();
    row.check(*m);
  }
}

// Decoding failures: the outermost message is always the TOML one; the cause
// starts with the decoding message (a position follows it).
TEST(Manifest, DecodingErrorsNameTheFirstBadValueInDocumentOrder) {
  // An empty cause matches any text, since rfind("", 0) is 0. For the syntax and repeated-key rows
  // only the two-level chain is checked.
  struct Row { const char* what; std::string text; std::string cause; };
  const std::string schema_id = "schema = \"tp.plugin.v1\"\nid = \"d\"\nname = \"N\"\n";
  // Missing fields are reported in declaration order, so schema comes before entry. In an inline
  // entry, a missing kind is reported at the entry's place in the document, so a bad value earlier
  // or later decides which error wins.
  const Row rows[] = {
      {"syntax error", "schema = \n", ""},
      {"repeated key", kHead + "id = \"again\"\n" + kEntry, ""},
      {"wrong-case key leaves handles missing", schema_id + "version = \"1\"\nHandles = [\".pdf\"]\n" + kEntry, "missing field `handles`"},
      {"schema and entry missing names schema", "id = \"d\"\nname = \"N\"\nversion = \"1\"\nhandles = [\".pdf\"]\n", "missing field `schema`"},
      {"float version", schema_id + "version = 1.0\nhandles = [\".pdf\"]\n" + kEntry, "invalid type: floating point `1.0`, expected a string"},
      {"negative timeout", kHead + "timeout_seconds = -5\n" + kEntry, "invalid value: integer `-5`, expected u64"},
      {"string timeout", kHead + "timeout_seconds = \"300\"\n" + kEntry, "invalid type: string \"300\", expected u64"},
      {"bad value before entry beats entry's missing kind", kHead + "timeout_seconds = true\nentry = { command = \"t\" }\n", "invalid type: boolean `true`, expected u64"},
      {"entry's missing kind at its own position", kHead + "entry = { command = \"t\" }\ntimeout_seconds = true\n", "missing field `kind`"},
      {"entry missing command", kHead + "entry = { kind = \"process\" }\n", "missing field `command`"},
      {"handles not a list", schema_id + "version = \"1\"\nhandles = \".pdf\"\n" + kEntry, "invalid type: string \".pdf\", expected a sequence"},
      {"handle element not a string", schema_id + "version = \"1\"\nhandles = [5]\n" + kEntry, "invalid type: integer `5`, expected a string"},
      {"entry as integer", kHead + "entry = 5\n", "invalid type: integer `5`, expected struct PluginEntry"},
      {"entry as date-time", kHead + "entry = 1979-05-27\n", "missing field `kind`"},
      {"capabilities as string", kHead + "capabilities = \"x\"\n" + kEntry, "invalid type: string \"x\", expected struct PluginCapabilities"},
      {"capability not a boolean", kHead + "capabilities = { ocr = 1 }\n" + kEntry, "invalid type: integer `1`, expected a boolean"},
      {"positional entry of 0", kHead + "entry = []\n", "invalid length 0, expected struct PluginEntry with 4 elements"},
      {"positional entry of 1", kHead + "entry = [\"process\"]\n", "invalid length 1, expected struct PluginEntry with 4 elements"},
      {"positional entry of 2", kHead + "entry = [\"process\", \"tool\"]\n", "invalid length 3, expected struct PluginEntry with 4 elements"},
      {"positional entry of 3", kHead + "entry = [\"process\", \"tool\", []]\n", "invalid length 3, expected struct PluginEntry with 4 elements"},
      {"kind in another case", kHead + "entry = { kind = \"Process\", command = \"t\" }\n", "unknown variant `Process`, expected `process`"},
      {"empty kind table", kHead + "entry = { kind = {}, command = \"t\" }\n", "wanted exactly 1 element, found 0 elements"},
      {"kind table of two", kHead + "entry = { kind = { process = {}, x = {} }, command = \"t\" }\n", "wanted exactly 1 element, more than 1 element"},
      {"kind table with non-empty table", kHead + "entry = { kind = { process = { a = 1 } }, command = \"t\" }\n", "expected empty table"},
      {"kind table with non-empty array", kHead + "entry = { kind = { process = [1] }, command = \"t\" }\n", "expected empty array"},
      {"kind table with a string", kHead + "entry = { kind = { process = \"x\" }, command = \"t\" }\n", "expected table, found string"},
      {"kind as integer", kHead + "entry = { kind = 1, command = \"t\" }\n", "wanted string or table"},
      {"unknown permission", kHead + "permissions = [\"net\"]\n" + kEntry, "unknown variant `net`, expected `read_source_file` or `write_tp_outputs`"},
      {"unknown platform", kHead + "platforms = [\"Linux-x64\"]\n" + kEntry,
       "unknown variant `Linux-x64`, expected one of `linux-x64`, `linux-arm64`, `windows-x64`, `macos-x64`, `macos-arm64`"},
  };
  for (const auto& row : rows) {
    auto m = parse_plugin_manifest(row.text);
    ASSERT_FALSE(m) << row.what;
    // The outer message is the same for every decoding failure.
    EXPECT_EQ(m.error().message(), "failed to parse plugin.toml as TOML") << row.what;
    // Exactly two levels: the TOML message and the decoder's cause.
    ASSERT_EQ(m.error().chain().size(), 2u) << row.what;
    // A prefix test, because a position follows the cause.
    EXPECT_EQ(m.error().chain()[1].rfind(row.cause, 0), 0u) << row.what << ": " << m.error().chain()[1];
  }
}

TEST(Manifest, ValidationRulesInOrderWithBareMessages) {
  // `extra` is placed before [entry], so those keys stay top-level.
  auto doc = [](std::string schema, std::string id, std::string name, std::string version, std::string handles,
                std::string command, std::string extra = "") {
    return "schema = " + schema + "\nid = " + id + "\nname = " + name + "\nversion = " + version +
           "\nhandles = " + handles + "\n" + extra + "[entry]\nkind = \"process\"\ncommand = " + command + "\n";
  };
  // Each of these values passes its own rule, so each row breaks only the rule it names.
  const std::string ok_s = "\"tp.plugin.v1\"", ok_i = "\"d\"", ok_n = "\"N\"", ok_v = "\"1\"", ok_h = "[\".pdf\"]", ok_c = "\"t\"";
  struct Row { const char* what; std::string text; std::string message; };
  const Row rows[] = {
      {"schema in capitals", doc("\"TP.PLUGIN.V1\"", ok_i, ok_n, ok_v, ok_h, ok_c), "unsupported plugin schema \"TP.PLUGIN.V1\"; expected tp.plugin.v1"},
      {"schema trailing space, breaks every rule", doc("\"tp.plugin.v1 \"", "\"\"", "\"\"", "\"\"", "[]", "\"\""), "unsupported plugin schema \"tp.plugin.v1 \"; expected tp.plugin.v1"},
      {"schema with quote and tab", doc("'a\"\\\t'", ok_i, ok_n, ok_v, ok_h, ok_c), "unsupported plugin schema \"a\\\"\\\\\\t\"; expected tp.plugin.v1"},
      {"empty id", doc(ok_s, "\"\"", ok_n, ok_v, ok_h, ok_c), "plugin id must match ^[a-z0-9.-]+$"},
      {"upper-case id", doc(ok_s, "\"My-Plugin\"", ok_n, ok_v, ok_h, ok_c), "plugin id must match ^[a-z0-9.-]+$"},
      {"blank name (U+3000)", doc(ok_s, ok_i, "\"\xE3\x80\x80\"", ok_v, ok_h, ok_c), "plugin name must not be empty"},
      {"version of one space", doc(ok_s, ok_i, ok_n, "\" \"", ok_h, ok_c), "plugin version must not be empty"},
      {"empty homepage", doc(ok_s, ok_i, ok_n, ok_v, ok_h, ok_c, "homepage = \"\"\n"), "plugin homepage must be a valid URI"},
      {"bare host homepage", doc(ok_s, ok_i, ok_n, ok_v, ok_h, ok_c, "homepage = \"example.com\"\n"), "plugin homepage must be a valid URI"},
      {"empty handles", doc(ok_s, ok_i, ok_n, ok_v, "[]", ok_c), "plugin handles must not be empty"},
      {"handle without dot first", doc(ok_s, ok_i, ok_n, ok_v, "[\".pdf\", \"pdf\", \".\"]", ok_c), "plugin handle \"pdf\" must match ^\\.[a-z0-9]+$"},
      {"handle of a dot", doc(ok_s, ok_i, ok_n, ok_v, "[\".\"]", ok_c), "plugin handle \".\" must match ^\\.[a-z0-9]+$"},
      {"upper-case handle", doc(ok_s, ok_i, ok_n, ok_v, "[\".PDF\"]", ok_c), "plugin handle \".PDF\" must match ^\\.[a-z0-9]+$"},
      {"double extension", doc(ok_s, ok_i, ok_n, ok_v, "[\".tar.gz\"]", ok_c), "plugin handle \".tar.gz\" must match ^\\.[a-z0-9]+$"},
      {"handle with combining mark", doc(ok_s, ok_i, ok_n, ok_v, "[\".e\xCC\x81\\u0007\"]", ok_c), "plugin handle \".e\\u{301}\\u{7}\" must match ^\\.[a-z0-9]+$"},
      {"blank command", doc(ok_s, ok_i, ok_n, ok_v, ok_h, "\" \\t\""), "entry.command must not be empty"},
      {"timeout 0", doc(ok_s, ok_i, ok_n, ok_v, ok_h, ok_c, "timeout_seconds = 0\n"), "timeout_seconds must be between 1 and 3600"},
      {"timeout 3601", doc(ok_s, ok_i, ok_n, ok_v, ok_h, ok_c, "timeout_seconds = 3601\n"), "timeout_seconds must be between 1 and 3600"},
  };
  for (const auto& row : rows) {
    auto m = parse_plugin_manifest(row.text);
    ASSERT_FALSE(m) << row.what;
    EXPECT_EQ(m.error().message(), row.message) << row.what;
    // Only the homepage error carries a second cause. Every other validation message stands alone.
    bool homepage = row.message == "plugin homepage must be a valid URI";
    EXPECT_EQ(m.error().chain().size(), homepage ? 2u : 1u) << row.what;
  }
}

TEST(Manifest, HomepageUrlSubset) {
  struct Row { const char* url; bool ok; };
  // Spaces around a URL, a space in its path, and tabs or newlines anywhere are accepted, but a
  // space in the host is not. Ports go up to 65535, IPv4 parts up to 255, and schemes without "//"
  // such as mailto or urn pass.
  const Row rows[] = {
      {"https://example.com", true},
      {"  http://example.com/a b  ", true},
      {"mailto:a@b", true},
      {"urn:isbn:0451450523", true},
      {"file:///tmp/x", true},
      {"https://b\xC3\xBC" "cher.example", true},
      {"http://[::1]:8080/", true},
      {"http://user:pw@host:65535", true},
      {"http://1.2.3.4", true},
      {"ht\ttp://exa\nmple.com", true},
      {"", false},
      {"example.com", false},
      {"1http://x", false},
      {"http://exa mple.com", false},
      {"http://[::1", false},
      {"http://[zz]/", false},
      {"http://", false},
      {"http://host:65536", false},
      {"http://host:8a", false},
      {"http://a<b", false},
      {"http://1.2.3.256", false},
      {"http://user@", false},
  };
  for (const auto& row : rows) {
    // Each URL goes in as the manifest's homepage value, so validation accepts or refuses it.
    auto m = parse_plugin_manifest(kHead + "homepage = " + quoted_form(row.url) + "\n" + kEntry);
    EXPECT_EQ(bool(m), row.ok) << row.url << (m ? "" : ": " + m.error().full());
  }
}

class ManifestFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // One folder per process, shared by these tests one after another. Each test writes the same
    // plugin.toml name and TearDown removes the folder.
    dir_ = std::filesystem::temp_directory_path() / ("tp-manifest-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::filesystem::path write(const std::string& bytes) {
    auto p = dir_ / "plugin.toml";
    // Binary mode writes the bytes as given, including a byte order mark or a byte that is not
    // UTF-8.
    std::ofstream(p, std::ios::binary) << bytes;
    return p;
  }
  std::filesystem::path dir_;
};

TEST_F(ManifestFile, ByteOrderMarkLoadsLikeThePlainFile) {
  auto plain = load_plugin_manifest(write(kHead + kEntry));
  // A UTF-8 byte order mark is skipped, so both loads must produce equal manifests.
  auto bom = load_plugin_manifest(write("\xEF\xBB\xBF" + kHead + kEntry));
  ASSERT_TRUE(plain);
  ASSERT_TRUE(bom) << bom.error().full();
  EXPECT_EQ(*plain, *bom);
}

TEST_F(ManifestFile, InvalidUtf8AndMissingFileGiveTheReadMessage) {
  // A byte that is not valid UTF-8 fails at reading, before any TOML parsing, so the message is
  // the read message.
  auto latin1 = load_plugin_manifest(write(kHead + "description = \"caf\xE9\"\n" + kEntry));
  ASSERT_FALSE(latin1);
  EXPECT_EQ(latin1.error().message(), "failed reading plugin manifest at " + (dir_ / "plugin.toml").string());
  auto missing = load_plugin_manifest(dir_ / "nope" / "plugin.toml");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().message(), "failed reading plugin manifest at " + (dir_ / "nope" / "plugin.toml").string());
  // A missing file gives the read message plus one cause.
  EXPECT_EQ(missing.error().chain().size(), 2u);
}

// Only a regular file of bounded size is read, and nothing else can block the
// reader: a FIFO without a writer, a link to an endless device, a huge file.
TEST_F(ManifestFile, OnlyRegularFilesWithinTheCapAreRead) {
  const auto fifo = dir_ / "fifo" / "plugin.toml";
  std::filesystem::create_directories(fifo.parent_path());
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  const auto zero = dir_ / "zero" / "plugin.toml";
  std::filesystem::create_directories(zero.parent_path());
  // The link is followed: the target is a device, so it is not a regular file and is refused
  // before any endless read.
  std::filesystem::create_symlink("/dev/zero", zero);
  const auto huge = dir_ / "huge" / "plugin.toml";
  std::filesystem::create_directories(huge.parent_path());
  std::ofstream(huge) << kHead << kEntry;
  // Truncating to the cap plus one makes a sparse file that reports that size without filling the
  // disk. Only a size check made before reading can refuse it quickly.
  ASSERT_EQ(::truncate(huge.c_str(), off_t(kPluginManifestMaxBytes) + 1), 0);  // sparse

  const struct { std::filesystem::path path; std::string cause; } rows[] = {
      {fifo, "not a regular file"},
      {zero, "not a regular file"},
      {huge, "plugin manifest is too large"},
  };
  for (const auto& row : rows) {
    auto m = load_plugin_manifest(row.path);
    ASSERT_FALSE(m) << row.path;
    EXPECT_EQ(m.error().message(), "failed reading plugin manifest at " + row.path.string());
    EXPECT_EQ(m.error().chain().back(), row.cause) << row.path;
  }

  // A manifest of exactly the cap still loads.
  std::string text = kHead + kEntry + "#";
  // The padding brings the text to exactly the cap: its size, plus (cap − size − 1) x's, plus the
  // newline.
  text += std::string(kPluginManifestMaxBytes - text.size() - 1, 'x') + "\n";
  auto at_cap = load_plugin_manifest(write(text));
  EXPECT_TRUE(at_cap) << at_cap.error().full();
}

}  // namespace
}  // namespace tp
