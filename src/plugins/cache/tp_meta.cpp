// Strict decoding of `tp.meta.v1` documents and their validation.
//
// The strict reader of common/json_decode.hpp supplies the tree (no byte-order
// mark, at most 127 levels, number kinds and duplicate keys kept); the field
// tables below give the records, their array forms and the range-type rule.
#include "plugins/cache/tp_meta.hpp"
#include "plugins/context_messages.hpp"

#include "common/json_decode.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/regular_file.hpp"

#include <fmt/format.h>

#include <cstring>

namespace tp::cache {
namespace {

// Indexed by the enum's numeric value, so the order must follow the declaration order of
// TpRangeType; range_type_name and range_type_from_name both rely on that.
constexpr std::string_view kRangeTypeNames[kTpRangeTypeCount] = {
    "document", "page",  "section", "heading",  "paragraph",  "block",      "page_break",
    "list_item", "table", "row",     "cell",     "footnote",   "annotation", "image_alt",
};

using json::JsonValue;

// Accepts a bare string ("page") or an object with exactly one key whose value is null ({"page":
// null}); any other JSON kind is a type error. The name lookup is case-sensitive.
Result<TpRangeType> read_range_type(const JsonValue& v) {
  const std::string* name = nullptr;
  if (v.kind == JsonValue::Kind::String) {
    name = &v.text;
  } else if (v.is_object()) {
    // The unit-variant object form: {"page": null}.
    if (v.members.size() != 1) return json::invalid_type(v, "map with a single key");
    // Example: {"page": 1} fails here because the single value is not null.
    if (!v.members[0].second.is_null()) return json::invalid_type(v.members[0].second, "unit variant");
    name = &v.members[0].first;
  } else {
    return json::invalid_type(v, "enum TpRangeType");
  }
  if (auto type = range_type_from_name(*name)) return *type;
  std::string expected;
  // Builds the allowed names for the message, e.g. "`document`, `page`, ..., `image_alt`", with no
  // separator before the first.
  for (size_t i = 0; i < kTpRangeTypeCount; ++i) expected += fmt::format("{}`{}`", i ? ", " : "", kRangeTypeNames[i]);
  return err("unknown variant `{}`, expected one of {}", *name, expected);
}

// The listed order is the field order used when a record is written as an array of its values.
const json::Record<TpSource> kSource{"TpSource", {
    json::field("path", &TpSource::path),
    json::field("size", &TpSource::size),
    json::field("mtime", &TpSource::mtime),
    json::field("hash", &TpSource::hash),
}};

const json::Record<TpGenerator> kGenerator{"TpGenerator", {
    json::field("plugin_id", &TpGenerator::plugin_id),
    json::field("plugin_version", &TpGenerator::plugin_version),
    json::field("settings_hash", &TpGenerator::settings_hash),
    json::field("engine", &TpGenerator::engine),
}};

const json::Record<TpText> kText{"TpText", {
    json::field("path", &TpText::path),
    json::field("encoding", &TpText::encoding),
    json::field("length_bytes", &TpText::length_bytes),
    json::field("mtime", &TpText::mtime),
    json::field("hash", &TpText::hash),
    json::field("offsets", &TpText::offsets),
}};

// type goes through read_range_type instead of the default reader; hints may be left out and then
// keeps its default.
const json::Record<TpRange> kRange{"TpRange", {
    json::field("type", &TpRange::type, read_range_type),
    json::field("start", &TpRange::start),
    json::field("end", &TpRange::end),
    json::field("index", &TpRange::index),
    json::field("page", &TpRange::page),
    json::field("level", &TpRange::level),
    json::field("label", &TpRange::label),
    json::field("hints", &TpRange::hints, json::kHasDefault),
    json::field("confidence", &TpRange::confidence),
}};

}  // namespace
}  // namespace tp::cache

// Lists of ranges are read element by element through the range table.
template <>
struct tp::json::Reader<tp::cache::TpRange> {
  // Lets the vector<TpRange> field of kMeta decode each element through kRange.
  static Result<tp::cache::TpRange> read(const JsonValue& v) { return tp::cache::kRange.decode(v); }
};

namespace tp::cache {
namespace {

// Four to six elements in the array form: ranges and warnings may be left out.
const json::Record<TpMeta> kMeta{"TpMeta", {
    json::field("schema", &TpMeta::schema),
    json::field("source", &TpMeta::source, [](const JsonValue& v) { return kSource.decode(v); }),
    json::field("generator", &TpMeta::generator, [](const JsonValue& v) { return kGenerator.decode(v); }),
    json::field("text", &TpMeta::text, [](const JsonValue& v) { return kText.decode(v); }),
    json::field("ranges", &TpMeta::ranges, json::kHasDefault),
    json::field("warnings", &TpMeta::warnings, json::kHasDefault),
}, json::ArrayForm::kTrailingDefaults};

// Parses strictly into a tree, then maps it onto TpMeta; errors are returned bare here and
// parse_tp_meta adds the context.
Result<TpMeta> decode(std::string_view text) {
  auto value = json::parse_strict(text);
  if (!value) return std::move(value).error();
  return kMeta.decode(*value);
}

// ---------------------------------------------------------------------------
// Validation.

bool blank(const std::string& s) { return trim_unicode(s).empty(); }

// Both cases are accepted, so a digest with upper-case hex passes validation.
bool is_hex_digit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// An absent digest passes. The prefix is checked first so a missing "sha256:" gets its own
// message; 71 is the 7 prefix characters plus 64 hex digits. Example: the prefix plus 63 digits is
// 70 long and fails the length check.
Status check_digest(const std::optional<std::string>& value, std::string_view name) {
  if (!value) return {};
  const std::string& v = *value;
  if (v.size() < 7 || v.compare(0, 7, "sha256:") != 0) return err("{} must start with sha256:", name);
  if (v.size() != 71) return err("{} must contain 64 hex characters", name);
  for (size_t i = 7; i < v.size(); ++i) {
    if (!is_hex_digit(v[i])) return err("{} must contain 64 hex characters", name);
  }
  return {};
}

// Only checks that the text parses; the parsed time is discarded.
Status check_rfc3339(const std::string& value, std::string_view name) {
  auto parsed = parse_rfc3339(value);
  if (!parsed) return std::move(parsed).error().context(fmt::format("{} must be RFC 3339", name));
  return {};
}

}  // namespace

// Casts the enum to an index; each declared enumerator is below kTpRangeTypeCount, so the lookup
// stays in the table.
std::string_view range_type_name(TpRangeType type) { return kRangeTypeNames[static_cast<size_t>(type)]; }

// Linear scan over the names with exact, case-sensitive comparison; the index found is cast back
// to the enum.
std::optional<TpRangeType> range_type_from_name(std::string_view name) {
  for (size_t i = 0; i < kTpRangeTypeCount; ++i) {
    if (kRangeTypeNames[i] == name) return static_cast<TpRangeType>(i);
  }
  return std::nullopt;
}

// Stops at the first failing rule, so the order of checks decides which message a caller sees when
// several fields are wrong.
Status validate_tp_meta(const TpMeta& m) {
  if (m.schema != kTpMetaSchema) return err("unsupported .tp.meta schema {}; expected {}", m.schema, kTpMetaSchema);
  // blank trims Unicode whitespace first, so a path of spaces only counts as empty.
  if (blank(m.source.path)) return Error("source.path must not be empty");
  if (!check_path_text(m.source.path)) return Error("source.path must not contain a NUL byte");
  TP_TRY(check_rfc3339(m.source.mtime, "source.mtime"));
  TP_TRY(check_digest(m.source.hash, "source.hash"));
  if (blank(m.generator.plugin_id)) return Error("generator.plugin_id must not be empty");
  if (blank(m.generator.plugin_version)) return Error("generator.plugin_version must not be empty");
  TP_TRY(check_digest(m.generator.settings_hash, "generator.settings_hash"));
  if (blank(m.text.path)) return Error("text.path must not be empty");
  if (!check_path_text(m.text.path)) return Error("text.path must not contain a NUL byte");
  if (m.text.encoding != "utf-8") return Error("text.encoding must be utf-8");
  if (m.text.offsets && *m.text.offsets != "utf8-bytes") return Error("text.offsets must be utf8-bytes when present");
  // text.mtime is optional and only checked when present, unlike source.mtime.
  if (m.text.mtime) TP_TRY(check_rfc3339(*m.text.mtime, "text.mtime"));
  TP_TRY(check_digest(m.text.hash, "text.hash"));
  for (size_t i = 0; i < m.ranges.size(); ++i) {
    const TpRange& r = m.ranges[i];
    // Rejects empty and reversed ranges: start 10, end 10 fails. The index in the message is
    // 0-based, so the fourth range reports as "range 3".
    if (!(r.start < r.end)) return err("range {} must satisfy start < end", i);
    // page and level are unsigned, so "< 1" rejects exactly 0.
    if (r.page && *r.page < 1) return err("range {} page must be >= 1", i);
    if (r.level && *r.level < 1) return err("range {} level must be >= 1", i);
    // Written so that NaN fails too.
    if (r.confidence && !(*r.confidence >= 0.0 && *r.confidence <= 1.0)) {
      return err("range {} confidence must be between 0 and 1", i);
    }
  }
  return {};
}

Result<TpMeta> parse_tp_meta(std::string_view text) {
  auto meta = decode(text);
  // Only decoding failures get the "failed to parse .tp.meta json" context; validation errors
  // below pass through unwrapped.
  if (!meta) return std::move(meta).error().context("failed to parse .tp.meta json");
  TP_TRY(validate_tp_meta(*meta));
  return meta;
}

namespace {

// `text` as read from the document at `path`, checked and parsed.
Result<TpMeta> parse_read_tp_meta(Result<std::string> text, const std::filesystem::path& path) {
  // Read failures and invalid UTF-8 both get the "failed reading .tp.meta file at" context with
  // the given path.
  if (!text) return std::move(text).error().context(msg::reading_tp_meta(path));
  // Checked before parsing, so a file of invalid UTF-8 reports as a read failure rather than a
  // parse error.
  if (!is_valid_utf8(*text)) return Error("stream did not contain valid UTF-8").context(msg::reading_tp_meta(path));
  return parse_tp_meta(*text);
}

}  // namespace

Result<TpMeta> read_tp_meta_file(const std::filesystem::path& path) {
  // Regular files only, opened without blocking, and at most the cap: a FIFO,
  // a device or a huge file named like a metadata document in the cache must
  // not hang or exhaust a search or a preview. Any of them is unreadable metadata.
  return parse_read_tp_meta(platform::read_regular_file(path, kTpMetaMaxBytes), path);
}

// Only the last component of path is opened, relative to folder_fd; the rest of path appears only
// in messages.
Result<TpMeta> read_tp_meta_file_at(int folder_fd, const std::filesystem::path& path) {
  return parse_read_tp_meta(platform::read_regular_file_at(folder_fd, path.filename().native(), kTpMetaMaxBytes),
                            path);
}

// Writes the object form; absent optionals are left out, while ranges, warnings and each range's
// hints are always written, possibly as empty arrays.
Json tp_meta_json(const TpMeta& m) {
  // Adds the key only when the optional holds a value.
  auto put = [](Json& o, const char* key, const auto& opt) {
    if (opt) o[key] = *opt;
  };
  Json source{{"path", m.source.path}, {"size", m.source.size}, {"mtime", m.source.mtime}};
  put(source, "hash", m.source.hash);
  Json generator{{"plugin_id", m.generator.plugin_id}, {"plugin_version", m.generator.plugin_version}};
  put(generator, "settings_hash", m.generator.settings_hash);
  put(generator, "engine", m.generator.engine);
  Json text{{"path", m.text.path}, {"encoding", m.text.encoding}};
  put(text, "length_bytes", m.text.length_bytes);
  put(text, "mtime", m.text.mtime);
  put(text, "hash", m.text.hash);
  put(text, "offsets", m.text.offsets);
  Json ranges = Json::array();
  for (const TpRange& r : m.ranges) {
    Json o{{"type", range_type_name(r.type)}, {"start", r.start}, {"end", r.end}};
    put(o, "index", r.index);
    put(o, "page", r.page);
    put(o, "level", r.level);
    put(o, "label", r.label);
    // Written unconditionally, even when the list is empty.
    o["hints"] = r.hints;
    put(o, "confidence", r.confidence);
    ranges.push_back(std::move(o));
  }
  return Json{{"schema", m.schema}, {"source", std::move(source)}, {"generator", std::move(generator)},
              {"text", std::move(text)}, {"ranges", std::move(ranges)}, {"warnings", m.warnings}};
}

}  // namespace tp::cache
