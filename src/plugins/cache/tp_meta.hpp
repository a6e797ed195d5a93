// The plugin metadata document `tp.meta.v1`: its records, the strict decoder and
// the validation every document passes before anything uses it.
//
// A plugin writes one beside each extracted text (`report.pdf.tp.meta` beside
// `report.pdf.tp.txt`). The application only reads it:
//
//     auto meta = tp::cache::read_tp_meta_file(meta_path);
//     if (!meta) return meta.error();          // outermost: read, parse or validation message
//     for (const TpRange& r : meta->ranges) ...  // byte offsets into the .tp.txt
//
// Decoding is stricter than a plain JSON parse: a byte-order mark, a key given
// twice in a record, more than 127 nested levels, a negative or fractional
// integer, and null for a required key or a list are all parse errors. Each
// record may also be written as a JSON array of its values in field order.
// Parse errors come back as "failed to parse .tp.meta json" around the detail;
// validation errors come back bare, with the exact messages callers test for.
//
// `source.path` and `text.path` are written by a plugin and may name any file:
// compare them, never write or delete through them.
#pragma once

#include "common/error.hpp"
#include "common/json.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp::cache {

inline constexpr std::string_view kTpMetaSchema = "tp.meta.v1";

// Kinds of structural ranges, in their fixed order; written as their snake_case names.
enum class TpRangeType {
  Document, Page, Section, Heading, Paragraph, Block, PageBreak,
  ListItem, Table, Row, Cell, Footnote, Annotation, ImageAlt,
};
inline constexpr size_t kTpRangeTypeCount = 14;

// "document", "page", ..., "image_alt".
std::string_view range_type_name(TpRangeType type);
// The type named exactly (case-sensitive) by `name`, or none.
std::optional<TpRangeType> range_type_from_name(std::string_view name);

struct TpSource {
  std::string path;                 // absolute, or relative to the .tp.meta's folder
  std::uint64_t size = 0;           // bytes
  std::string mtime;                // RFC 3339
  std::optional<std::string> hash;  // "sha256:" + 64 hex digits
};

struct TpGenerator {
  std::string plugin_id;
  std::string plugin_version;
  std::optional<std::string> settings_hash;  // digest form
  std::optional<std::string> engine;         // free text
};

struct TpText {
  std::string path;                        // absolute, or relative to the .tp.meta's folder
  std::string encoding;                    // always "utf-8" once validated
  std::optional<std::uint64_t> length_bytes;
  std::optional<std::string> mtime;        // RFC 3339
  std::optional<std::string> hash;         // digest form
  std::optional<std::string> offsets;      // "utf8-bytes" when present
};

struct TpRange {
  TpRangeType type = TpRangeType::Document;
  std::uint64_t start = 0;  // byte offset into the text, inclusive
  std::uint64_t end = 0;    // exclusive; start < end once validated
  std::optional<std::uint64_t> index;  // 0-based among its kind
  std::optional<std::uint64_t> page;   // 1-based
  std::optional<std::uint64_t> level;  // 1-based
  std::optional<std::string> label;    // free text from the plugin: render as text only
  std::vector<std::string> hints;
  std::optional<double> confidence;    // 0..1
};

struct TpMeta {
  std::string schema;
  TpSource source;
  TpGenerator generator;
  TpText text;
  std::vector<TpRange> ranges;
  std::vector<std::string> warnings;
};

// Strict decoding, then `validate_tp_meta`. Parse errors: "failed to parse .tp.meta json"
// around the detail ("duplicate field `start`", "missing field `path`", "invalid length 3,
// expected struct TpMeta with 6 elements", ...). Validation errors are returned unwrapped.
Result<TpMeta> parse_tp_meta(std::string_view text);

// The first failing rule, in this order: schema, source.path, source.mtime, source.hash,
// generator.plugin_id, generator.plugin_version, generator.settings_hash, text.path,
// text.encoding, text.offsets, text.mtime, text.hash, then each range in list order.
Status validate_tp_meta(const TpMeta& meta);

// Bytes of the largest metadata document read; a longer one is unreadable.
inline constexpr size_t kTpMetaMaxBytes = 8 * 1024 * 1024;

// Reads the whole file as UTF-8 and parses it. A read failure, a file that is
// not a regular file or is longer than `kTpMetaMaxBytes`, or invalid UTF-8:
// "failed reading .tp.meta file at {path}" around the cause.
Result<TpMeta> read_tp_meta_file(const std::filesystem::path& path);
// The same for the file `path` names, read as its file name in the folder open as
// `folder_fd` (never through a link), whatever `path` itself leads to.
Result<TpMeta> read_tp_meta_file_at(int folder_fd, const std::filesystem::path& path);

// The document in its object form, absent optionals left out (for tools and traces).
Json tp_meta_json(const TpMeta& meta);

}  // namespace tp::cache
