// The plugin manifest: reading, TOML decoding with fixed shapes and messages,
// and the validation rules.
//
// toml++ keeps a table's keys sorted by name, but decoding must see them in
// document order (the first bad value in the text decides the error), so each
// table's keys are ordered by their source positions before decoding.
#include "plugins/manifest.hpp"
#include "plugins/context_messages.hpp"

#include "common/paths.hpp"
#include "common/text.hpp"
#include "platform/regular_file.hpp"
#include "plugins/url_check.hpp"

#include <fmt/format.h>
#include <toml++/toml.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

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

namespace {

// Outer context for both TOML syntax errors and decoding errors; the cause beneath it carries the
// message and the place in the text.
constexpr std::string_view kParseFailed = "failed to parse plugin.toml as TOML";

// A decoding failure with the place of the offending value.
struct DecodeError {
  std::string message;
  toml::source_position at{};
};

// Alternative 0 holds the decoded value and alternative 1 the error, which is why `failed` tests
// for index 1.
template <typename T>
using Decoded = std::variant<T, DecodeError>;

template <typename T>
bool failed(const Decoded<T>& d) { return d.index() == 1; }

// The error is placed where the offending node begins in the source text, not where its key is.
DecodeError fail(std::string message, const toml::node& where) { return {std::move(message), where.source().begin}; }

// Gives the text shown for a float in "invalid type" messages; NaN and the infinities get fixed
// names because they have no plain decimal form.
std::string describe_float(double v) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", v);
  // Keeps a whole-valued float from looking like an integer: if fmt prints 2.0 as "2", the message
  // shows "2.0"; "1e+20" already has an exponent and is left as is.
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// How a value found is named in "invalid type" messages.
std::string describe(const toml::node& node) {
  switch (node.type()) {
    // The string is shown escaped and in double quotes by `quoted_form`, the same way rule
    // messages show schemas and handles.
    case toml::node_type::string: return "string " + quoted_form(**node.as_string());
    case toml::node_type::integer: return fmt::format("integer `{}`", **node.as_integer());
    case toml::node_type::floating_point: return fmt::format("floating point `{}`", describe_float(**node.as_floating_point()));
    case toml::node_type::boolean: return fmt::format("boolean `{}`", **node.as_boolean() ? "true" : "false");
    case toml::node_type::array: return "sequence";
    default: return "map";  // tables and the four date-time kinds
  }
}

// Shorter names than `describe` gives, used in "expected table, found ..." when an enumeration
// table's inner value has the wrong type.
std::string toml_type_name(const toml::node& node) {
  switch (node.type()) {
    case toml::node_type::string: return "string";
    case toml::node_type::integer: return "integer";
    case toml::node_type::floating_point: return "float";
    case toml::node_type::boolean: return "boolean";
    case toml::node_type::array: return "array";
    case toml::node_type::table: return "table";
    default: return "datetime";
  }
}

// Dates, times and date-times are grouped because the entry and capabilities decoders treat all
// three alike.
bool is_date_time(const toml::node& node) { return node.is_date() || node.is_time() || node.is_date_time(); }

// A table's entries in the order their keys first appear in the text.
std::vector<std::pair<std::string_view, const toml::node*>> in_document_order(const toml::table& table) {
  struct Item {
    toml::source_position at;
    std::string_view key;
    const toml::node* node;
  };
  std::vector<Item> items;
  for (auto&& [key, node] : table) {
    // A key's own source position is preferred; the value's position is used only when the key has
    // none recorded.
    auto at = key.source().begin;
    if (!at) at = node.source().begin;
    items.push_back({at, key.str(), &node});
  }
  std::stable_sort(items.begin(), items.end(), [](const Item& a, const Item& b) {
    return std::pair(a.at.line, a.at.column) < std::pair(b.at.line, b.at.column);
  });
  std::vector<std::pair<std::string_view, const toml::node*>> out;
  for (const auto& i : items) out.emplace_back(i.key, i.node);
  return out;
}

Decoded<std::string> decode_string(const toml::node& node) {
  if (auto s = node.as_string()) return s->get();
  return fail(fmt::format("invalid type: {}, expected a string", describe(node)), node);
}

Decoded<bool> decode_bool(const toml::node& node) {
  if (auto b = node.as_boolean()) return b->get();
  return fail(fmt::format("invalid type: {}, expected a boolean", describe(node)), node);
}

Decoded<uint64_t> decode_u64(const toml::node& node) {
  if (auto i = node.as_integer()) {
    // A negative integer is the right type but the wrong value: `-5` gives "invalid value: integer
    // `-5`, expected u64".
    if (i->get() < 0) return fail(fmt::format("invalid value: {}, expected u64", describe(node)), node);
    return uint64_t(i->get());
  }
  return fail(fmt::format("invalid type: {}, expected u64", describe(node)), node);
}

// Decodes elements in array order and returns the first element's error, placed at that element.
// An empty array gives an empty vector.
template <typename T, typename F>
Decoded<std::vector<T>> decode_list(const toml::node& node, F&& decode_element) {
  auto array = node.as_array();
  if (!array) return fail(fmt::format("invalid type: {}, expected a sequence", describe(node)), node);
  std::vector<T> out;
  for (const auto& element : *array) {
    auto d = decode_element(element);
    if (failed(d)) return std::get<1>(std::move(d));
    out.push_back(std::get<0>(std::move(d)));
  }
  return out;
}

Decoded<std::vector<std::string>> decode_string_list(const toml::node& node) {
  return decode_list<std::string>(node, decode_string);
}

// Enumeration names and the "expected ..." text of their unknown-variant message.
template <typename E>
struct EnumNames;
template <>
struct EnumNames<PluginEntryKind> {
  // Text after "expected" in the unknown-variant message; it must list the same names that `all`
  // returns.
  static constexpr std::string_view expected = "`process`";
  static std::vector<std::pair<std::string_view, PluginEntryKind>> all() { return {{"process", PluginEntryKind::Process}}; }
};
template <>
struct EnumNames<PluginPermission> {
  static constexpr std::string_view expected = "`read_source_file` or `write_tp_outputs`";
  static std::vector<std::pair<std::string_view, PluginPermission>> all() {
    return {{"read_source_file", PluginPermission::ReadSourceFile}, {"write_tp_outputs", PluginPermission::WriteTpOutputs}};
  }
};
template <>
struct EnumNames<PluginPlatform> {
  static constexpr std::string_view expected =
      "one of `linux-x64`, `linux-arm64`, `windows-x64`, `macos-x64`, `macos-arm64`";
  // Built from `plugin_platform_name`, so the accepted spellings cannot drift from the names
  // written back out by `to_json`.
  static std::vector<std::pair<std::string_view, PluginPlatform>> all() {
    std::vector<std::pair<std::string_view, PluginPlatform>> out;
    for (auto p : {PluginPlatform::LinuxX64, PluginPlatform::LinuxArm64, PluginPlatform::WindowsX64,
                   PluginPlatform::MacosX64, PluginPlatform::MacosArm64})
      out.emplace_back(plugin_platform_name(p), p);
    return out;
  }
};

// A linear search over the names. An unknown name is reported at `where`, which callers set to the
// string or table that holds it.
template <typename E>
Decoded<E> enum_by_name(std::string_view name, const toml::node& where) {
  for (const auto& [n, v] : EnumNames<E>::all())
    if (n == name) return v;
  return fail(fmt::format("unknown variant `{}`, expected {}", name, EnumNames<E>::expected), where);
}

// An enumeration value: its name as a string, or a table of exactly one key
// (the name) whose value is empty.
template <typename E>
Decoded<E> decode_enum(const toml::node& node) {
  // A plain string such as `kind = "process"` is looked up directly.
  if (auto s = node.as_string()) return enum_by_name<E>(s->get(), node);
  if (auto table = node.as_table()) {
    // An empty table and a table with two or more keys fail with different messages, and both are
    // placed at the table itself.
    if (table->empty()) return fail("wanted exactly 1 element, found 0 elements", node);
    if (table->size() > 1) return fail("wanted exactly 1 element, more than 1 element", node);
    auto only = table->begin();
    const toml::node& value = only->second;
    // The variant name is checked before its inner value, so `{ foo = 1 }` reports the unknown
    // variant, not the inner type.
    auto variant = enum_by_name<E>(only->first.str(), node);
    if (failed(variant)) return variant;
    // Only an empty table or an empty array is accepted as the inner value: `{ process = {} }` and
    // `{ process = [] }` both give Process, while `{ process = 1 }` fails with "expected table,
    // found integer".
    if (auto inner = value.as_table()) {
      if (!inner->empty()) return fail("expected empty table", value);
    } else if (auto inner_array = value.as_array()) {
      if (!inner_array->empty()) return fail("expected empty array", value);
    } else {
      return fail("expected table, found " + toml_type_name(value), value);
    }
    return variant;
  }
  return fail("wanted string or table", node);
}

template <typename E>
Decoded<std::vector<E>> decode_enum_list(const toml::node& node) {
  return decode_list<E>(node, decode_enum<E>);
}

// On failure this returns the error from the enclosing decoder, whose `Decoded` result is built
// from the `DecodeError`. The target is assigned only on success.
#define TP_DECODE_INTO(target, expr)               \
  do {                                             \
    auto decoded_ = (expr);                        \
    if (failed(decoded_)) return std::get<1>(std::move(decoded_)); \
    target = std::get<0>(std::move(decoded_));     \
  } while (0)

Decoded<PluginEntry> decode_entry(const toml::node& node) {
  PluginEntry entry;
  if (auto table = node.as_table()) {
    bool has_kind = false, has_command = false;
    // Keys are taken in text order, so the first bad value in the document decides the error. Keys
    // other than the four known ones are ignored.
    for (const auto& [key, value] : in_document_order(*table)) {
      if (key == "kind") { TP_DECODE_INTO(entry.kind, decode_enum<PluginEntryKind>(*value)); has_kind = true; }
      else if (key == "command") { TP_DECODE_INTO(entry.command, decode_string(*value)); has_command = true; }
      else if (key == "args") TP_DECODE_INTO(entry.args, decode_string_list(*value));
      else if (key == "check_args") TP_DECODE_INTO(entry.check_args, decode_string_list(*value));
    }
    // Both missing-field checks run after every key has been decoded, so a bad `args` earlier in
    // the text is reported before a missing `kind`.
    if (!has_kind) return fail("missing field `kind`", node);
    if (!has_command) return fail("missing field `command`", node);
    return entry;
  }
  if (auto array = node.as_array()) {
    // Positional form: kind, command, args (may be left out), check_args.
    auto length_error = [&](size_t n) {
      return fail(fmt::format("invalid length {}, expected struct PluginEntry with 4 elements", n), node);
    };
    // Any array shorter than four elements fails, after the elements before the cut have been
    // decoded. The length reported is 0, 1 or 3, depending on the step reached, so sizes 2 and 3
    // both report 3. Elements past the fourth are ignored.
    if (array->size() < 1) return length_error(0);
    TP_DECODE_INTO(entry.kind, decode_enum<PluginEntryKind>((*array)[0]));
    if (array->size() < 2) return length_error(1);
    TP_DECODE_INTO(entry.command, decode_string((*array)[1]));
    if (array->size() >= 3) TP_DECODE_INTO(entry.args, decode_string_list((*array)[2]));
    if (array->size() < 4) return length_error(3);
    TP_DECODE_INTO(entry.check_args, decode_string_list((*array)[3]));
    return entry;
  }
  // A date or time value is treated like a table with no keys, so it reports the missing `kind`
  // rather than an invalid type.
  if (is_date_time(node)) return fail("missing field `kind`", node);
  return fail(fmt::format("invalid type: {}, expected struct PluginEntry", describe(node)), node);
}

Decoded<PluginCapabilities> decode_capabilities(const toml::node& node) {
  PluginCapabilities caps;
  if (auto table = node.as_table()) {
    for (const auto& [key, value] : in_document_order(*table)) {
      if (key == "text") TP_DECODE_INTO(caps.text, decode_bool(*value));
      else if (key == "layout") TP_DECODE_INTO(caps.layout, decode_bool(*value));
      else if (key == "ocr") TP_DECODE_INTO(caps.ocr, decode_bool(*value));
    }
    return caps;
  }
  if (auto array = node.as_array()) {
    // The positional form fills text, layout and ocr in that order. A shorter array leaves the
    // remaining flags false, and elements past the third are ignored.
    bool* flags[] = {&caps.text, &caps.layout, &caps.ocr};
    for (size_t i = 0; i < array->size() && i < 3; ++i) TP_DECODE_INTO(*flags[i], decode_bool((*array)[i]));
    return caps;
  }
  // A date or time value yields all flags false, the same as an empty table.
  if (is_date_time(node)) return caps;
  return fail(fmt::format("invalid type: {}, expected struct PluginCapabilities", describe(node)), node);
}

Decoded<PluginManifest> decode_manifest(const toml::table& root) {
  PluginManifest m;
  bool has_schema = false, has_id = false, has_name = false, has_version = false, has_handles = false,
       has_entry = false;
  for (const auto& [key, value] : in_document_order(root)) {
    const toml::node& v = *value;
    if (key == "schema") { TP_DECODE_INTO(m.schema, decode_string(v)); has_schema = true; }
    else if (key == "id") { TP_DECODE_INTO(m.id, decode_string(v)); has_id = true; }
    else if (key == "name") { TP_DECODE_INTO(m.name, decode_string(v)); has_name = true; }
    else if (key == "version") { TP_DECODE_INTO(m.version, decode_string(v)); has_version = true; }
    else if (key == "description") TP_DECODE_INTO(m.description, decode_string(v));
    else if (key == "developer") TP_DECODE_INTO(m.developer, decode_string(v));
    else if (key == "homepage") TP_DECODE_INTO(m.homepage, decode_string(v));
    else if (key == "handles") { TP_DECODE_INTO(m.handles, decode_string_list(v)); has_handles = true; }
    else if (key == "entry") { TP_DECODE_INTO(m.entry, decode_entry(v)); has_entry = true; }
    else if (key == "capabilities") TP_DECODE_INTO(m.capabilities, decode_capabilities(v));
    else if (key == "permissions") TP_DECODE_INTO(m.permissions, decode_enum_list<PluginPermission>(v));
    else if (key == "timeout_seconds") TP_DECODE_INTO(m.timeout_seconds, decode_u64(v));
    else if (key == "platforms") TP_DECODE_INTO(m.platforms, decode_enum_list<PluginPlatform>(v));
  }
  // Required fields are checked only after the whole table has decoded, and in this fixed order:
  // with both `id` and `entry` missing, the error is "missing field `id`".
  const std::pair<bool, const char*> required[] = {{has_schema, "schema"}, {has_id, "id"},
                                                   {has_name, "name"},     {has_version, "version"},
                                                   {has_handles, "handles"}, {has_entry, "entry"}};
  for (const auto& [present, name] : required)
    if (!present) return DecodeError{fmt::format("missing field `{}`", name), {1, 1}};
  return m;
}

#undef TP_DECODE_INTO

std::string with_position(const std::string& message, const toml::source_position& at) {
  if (!at) return message;
  return fmt::format("{} at line {}, column {}", message, at.line, at.column);
}

// Whitespace-only text counts as blank under whatever `trim_unicode` strips, so "   " fails the
// name and version rules.
bool is_blank(std::string_view text) { return trim_unicode(text).empty(); }

bool is_printable(UChar32 cp) {
  switch (u_charType(cp)) {
    case U_CONTROL_CHAR: case U_FORMAT_CHAR: case U_SURROGATE: case U_PRIVATE_USE_CHAR:
    case U_UNASSIGNED: case U_LINE_SEPARATOR: case U_PARAGRAPH_SEPARATOR:
      return false;
    case U_SPACE_SEPARATOR:
      return cp == ' ';
    default:
      return true;
  }
}

}  // namespace

std::string quoted_form(std::string_view text) {
  std::string out = "\"";
  // Invalid UTF-8 is first converted lossily, so the loop below steps through well-formed
  // sequences only.
  std::string valid = is_valid_utf8(text) ? std::string(text) : utf8_lossy(text);
  size_t i = 0;
  while (i < valid.size()) {
    UChar32 cp;
    size_t start = i;
    // `i` is advanced past one code point, and `start` keeps where it began so its bytes can be
    // copied unchanged.
    U8_NEXT(reinterpret_cast<const uint8_t*>(valid.data()), i, valid.size(), cp);
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\t': out += "\\t"; continue;
      case '\r': out += "\\r"; continue;
      case '\n': out += "\\n"; continue;
      case 0: out += "\\0"; continue;
      default: break;
    }
    // Code points that are not printable, and combining marks that would attach to the quote or
    // the previous character, are written as lowercase hex escapes.
    if (!is_printable(cp) || u_hasBinaryProperty(cp, UCHAR_GRAPHEME_EXTEND))
      out += fmt::format("\\u{{{:x}}}", uint32_t(cp));
    else
      out.append(valid, start, i - start);
  }
  return out + "\"";
}

Result<PluginManifest> load_plugin_manifest(const std::filesystem::path& path) {
  auto read_failed = [&](Error cause) {
    return std::move(cause).context(msg::reading_manifest(path));
  };
  // Regular files only, opened without blocking, and capped: a FIFO or a device
  // named plugin.toml must not hang discovery, a huge one must not slow every pass.
  auto text = platform::read_regular_file(path, kPluginManifestMaxBytes);
  if (!text) {
    // The platform's too-large failure is recognized by its message text and replaced with the
    // manifest's own message. Every read failure is then wrapped in the reading-manifest context.
    if (text.error().message() == platform::kFileTooLargeMessage)
      return read_failed(Error(std::string(kPluginManifestTooLargeMessage)));
    return read_failed(std::move(text).error());
  }
  // Text that is not UTF-8 is refused as a read failure before TOML parsing starts.
  if (!is_valid_utf8(*text)) return read_failed(Error("stream did not contain valid UTF-8"));
  return parse_plugin_manifest(*text);
}

Result<PluginManifest> parse_plugin_manifest(std::string_view text) {
  toml::table root;
  try {
    root = toml::parse(text);
  } catch (const toml::parse_error& e) {
    // The place comes from toml++'s error and is appended to its description, beneath the same
    // outer context as decoding errors.
    return Error(with_position(std::string(e.description()), e.source().begin)).context(std::string(kParseFailed));
  }
  auto decoded = decode_manifest(root);
  if (failed(decoded)) {
    const auto& e = std::get<1>(decoded);
    return Error(with_position(e.message, e.at)).context(std::string(kParseFailed));
  }
  PluginManifest manifest = std::get<0>(std::move(decoded));
  // Validation runs only on a fully decoded manifest, and its error is returned without the
  // parse-failure context.
  TP_TRY(validate_plugin_manifest(manifest));
  return manifest;
}

Status validate_plugin_manifest(const PluginManifest& m) {
  // Only the exact text `tp.plugin.v1` is accepted: no trimming and no case folding.
  if (m.schema != "tp.plugin.v1")
    return err("unsupported plugin schema {}; expected tp.plugin.v1", quoted_form(m.schema));
  // The id is limited to lowercase ASCII letters, digits, '.' and '-'. Example: "My-Plugin" fails
  // at 'M', and an empty id fails as well.
  bool id_ok = !m.id.empty() && std::all_of(m.id.begin(), m.id.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '-';
  });
  if (!id_ok) return Error("plugin id must match ^[a-z0-9.-]+$");
  if (is_blank(m.name)) return Error("plugin name must not be empty");
  if (is_blank(m.version)) return Error("plugin version must not be empty");
  // The homepage is checked only when it is present; an absent homepage passes.
  if (m.homepage) {
    auto url = check_absolute_url(*m.homepage);
    if (!url) return std::move(url).error().context("plugin homepage must be a valid URI");
  }
  if (m.handles.empty()) return Error("plugin handles must not be empty");
  for (const auto& handle : m.handles) {
    // A handle needs a dot and at least one lowercase letter or digit: ".pdf" passes, "." is too
    // short, and ".PDF" fails on the uppercase letters.
    bool ok = handle.size() >= 2 && handle[0] == '.' && std::all_of(handle.begin() + 1, handle.end(), [](char c) {
      return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    });
    if (!ok) return err("plugin handle {} must match ^\\.[a-z0-9]+$", quoted_form(handle));
  }
  if (is_blank(m.entry.command)) return Error("entry.command must not be empty");
  // The timeout is checked only when it is set: 0 and 3601 are refused, while 1 and 3600 pass.
  if (m.timeout_seconds && (*m.timeout_seconds < 1 || *m.timeout_seconds > 3600))
    return Error("timeout_seconds must be between 1 and 3600");
  return {};
}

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
  // `args` is always written, even when empty, while `check_args` is written only when present, so
  // an empty `check_args` still appears as an empty array.
  entry["args"] = m.entry.args;
  if (m.entry.check_args) entry["check_args"] = *m.entry.check_args;
  j["entry"] = entry;
  j["capabilities"] = to_json(m.capabilities);
  Json perms = Json::array();
  for (auto p : m.permissions) perms.push_back(plugin_permission_name(p));
  j["permissions"] = perms;
  if (m.timeout_seconds) j["timeout_seconds"] = *m.timeout_seconds;
  // An absent platform list is left out, but an empty one is written as an empty array; this keeps
  // "every platform" and "none" apart in the JSON form.
  if (m.platforms) {
    Json plats = Json::array();
    for (auto p : *m.platforms) plats.push_back(plugin_platform_name(p));
    j["platforms"] = plats;
  }
  return j;
}

}  // namespace tp
