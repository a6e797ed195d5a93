// Strict decoding of JSON text into typed values: command arguments, records the
// page sends, documents plugins write.
//
// nlohmann's DOM forgets what a strict reader must see (a key given twice, an
// integer written as 1.0 or 1e3), so `parse_strict` runs a SAX pass into a small
// tree, `JsonValue`, that keeps every member in text order, duplicates included,
// and the kind of every number. Typed readers then turn values into C++ values
// with fixed complaint texts:
//
//     missing field `query`                          (record without a required key)
//     duplicate field `query`                        (record naming a key twice)
//     invalid type: string "1000", expected u64      (wrong JSON kind)
//     invalid value: integer `-1`, expected u64      (right kind, out of range)
//     invalid length 20, expected struct SearchRequest with 21 elements
//     invalid length 22, expected fewer elements in array
//
// The vocabulary of found values is `null`, boolean `true`, integer `-1`,
// floating point `2.5`, string "x", sequence, map; of expectations `a string`,
// `a boolean`, `u64`, `u32`, `f64`, `a sequence`, `struct Name`. Optional values
// accept null as "no value" and otherwise expect what their inner kind expects.
//
// A record is decoded through a field table, from a JSON object (keys in any
// order, unknown keys ignored, each known key at most once; the first failure in
// text order wins, missing keys are reported at the end in table order) or from a
// JSON array of its fields in table order:
//
//     struct OpenRequest {
//       std::string path;
//       std::optional<uint64_t> line;           // optional members may be absent
//       bool hidden = true;                     // default kept when the key is absent
//     };
//     const tp::json::Record<OpenRequest> kOpenRequest{"OpenRequest", {
//         tp::json::field("path", &OpenRequest::path),
//         tp::json::field("line", &OpenRequest::line),
//         tp::json::field("hidden", &OpenRequest::hidden, tp::json::kHasDefault),
//     }};
//
//     auto value = TP_TRY(tp::json::parse_strict(text));
//     OpenRequest req = TP_TRY(kOpenRequest.decode(value));
//
// Members of type std::string, bool, uint64_t, uint32_t, double, std::optional<T>
// and std::vector<T> of those get their reader from their type; another record
// type (or any custom rule) is read with `field(name, member, reader)` where the
// reader is `Result<M>(const JsonValue&)`, for example
// `[](const JsonValue& v) { return kInner.decode(v); }`; to read lists of a
// record type, specialise `tp::json::Reader<Inner>` with a static `read`.
#pragma once

#include "common/error.hpp"

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tp::json {

// One JSON value as written in the text: members keep their order and duplicates.
struct JsonValue {
  enum class Kind { Null, Boolean, Unsigned, Signed, Float, String, Array, Object };

  Kind kind = Kind::Null;
  bool boolean = false;
  uint64_t unsigned_value = 0;  // Kind::Unsigned: an integer literal 0 ... 2^64-1
  int64_t signed_value = 0;     // Kind::Signed: a negative integer literal
  double float_value = 0;       // Kind::Float: a fraction or exponent, "-0", or beyond 64 bits
  std::string text;             // Kind::String
  std::vector<JsonValue> items;  // Kind::Array
  std::vector<std::pair<std::string, JsonValue>> members;  // Kind::Object, text order

  bool is_null() const { return kind == Kind::Null; }
  bool is_object() const { return kind == Kind::Object; }
  bool is_array() const { return kind == Kind::Array; }

  // The first member named `key`, or nullptr. Duplicates are the caller's concern
  // (`count_members`); records reject them.
  const JsonValue* find(std::string_view key) const;
  size_t count_members(std::string_view key) const;
};

struct ParseOptions {
  // Levels of nested arrays and objects allowed, the outermost value counting as one.
  size_t max_depth = 127;
};

// Parses exactly one JSON value (RFC 8259; no comments, no byte order mark,
// surrounding white space allowed). Errors are one complaint and where it was
// found, "expected value at byte 0"; the complaints are: expected value,
// trailing characters, EOF while parsing a value (a string, a list, an object),
// key must be a string, expected `:`, expected `,` or `}`, expected `,` or `]`,
// invalid number, number out of range, invalid escape, invalid unicode code
// point, lone leading surrogate in hex escape, control character
// (\u0000-\u001F) found while parsing a string, recursion limit exceeded.
Result<JsonValue> parse_strict(std::string_view text, const ParseOptions& options = {});

// Compact JSON text of `value` that parses back to the same tree: duplicates,
// member order and number kinds are kept (a float is always written with a
// fraction or an exponent). Invalid UTF-8 in strings is replaced.
std::string write_text(const JsonValue& value);

// How a found value is named in complaints: null, boolean `true`, integer `-1`,
// floating point `2.5`, string "x", sequence, map.
std::string describe(const JsonValue& value);

// The complaint texts, for readers written elsewhere.
Error invalid_type(const JsonValue& found, std::string_view expected);
Error invalid_value(const JsonValue& found, std::string_view expected);
Error invalid_length(size_t length, std::string_view expected);
Error missing_field(std::string_view name);
Error duplicate_field(std::string_view name);

// Typed readers of single values.
Result<std::string> read_text(const JsonValue& v);  // a string, any content
Result<bool> read_bool(const JsonValue& v);         // true or false only
Result<uint64_t> read_u64(const JsonValue& v);      // integer literal 0 ... 2^64-1 only
Result<uint32_t> read_u32(const JsonValue& v);      // integer literal 0 ... 2^32-1 only
Result<double> read_f64(const JsonValue& v);        // any number

// Reader chosen by type: Reader<T>::read(const JsonValue&) -> Result<T>.
template <typename T, typename = void>
struct Reader;
template <>
struct Reader<std::string> {
  static Result<std::string> read(const JsonValue& v) { return read_text(v); }
};
template <>
struct Reader<bool> {
  static Result<bool> read(const JsonValue& v) { return read_bool(v); }
};
template <>
struct Reader<uint64_t> {
  static Result<uint64_t> read(const JsonValue& v) { return read_u64(v); }
};
template <>
struct Reader<uint32_t> {
  static Result<uint32_t> read(const JsonValue& v) { return read_u32(v); }
};
template <>
struct Reader<double> {
  static Result<double> read(const JsonValue& v) { return read_f64(v); }
};
// null is "no value"; anything else must be what T accepts.
template <typename T>
struct Reader<std::optional<T>> {
  static Result<std::optional<T>> read(const JsonValue& v) {
    if (v.is_null()) return std::optional<T>{};
    auto inner = Reader<T>::read(v);
    if (!inner) return std::move(inner).error();
    return std::optional<T>(std::move(*inner));
  }
};
// An array whose elements are read in order; the first failing element decides.
template <typename T>
struct Reader<std::vector<T>> {
  static Result<std::vector<T>> read(const JsonValue& v) {
    if (!v.is_array()) return invalid_type(v, "a sequence");
    std::vector<T> out;
    out.reserve(v.items.size());
    for (const auto& item : v.items) {
      auto one = Reader<T>::read(item);
      if (!one) return std::move(one).error();
      out.push_back(std::move(*one));
    }
    return out;
  }
};

// What a reader accepts, in the words of the page's types: "string", "boolean",
// "number", "T[]", and whether null reads as "no value". It describes decoders to
// the check that holds the page's command map to them; a member read by a reader
// of its own is "custom".
struct Shape {
  Shape(std::string t, bool null_is_none = false) : type(std::move(t)), nullable(null_is_none) {}  // NOLINT: implicit by design
  std::string type;
  bool nullable;
};
template <typename T>
struct ShapeOf {
  static Shape get() { return {"custom"}; }
};
template <>
struct ShapeOf<std::string> {
  static Shape get() { return {"string"}; }
};
template <>
struct ShapeOf<bool> {
  static Shape get() { return {"boolean"}; }
};
template <>
struct ShapeOf<uint64_t> {
  static Shape get() { return {"number"}; }
};
template <>
struct ShapeOf<uint32_t> : ShapeOf<uint64_t> {};
template <>
struct ShapeOf<double> : ShapeOf<uint64_t> {};
template <typename T>
struct ShapeOf<std::optional<T>> {
  static Shape get() { return {ShapeOf<T>::get().type, true}; }
};
template <typename T>
struct ShapeOf<std::vector<T>> {
  static Shape get() { return {ShapeOf<T>::get().type + "[]"}; }
};

// Whether a record field may be absent from an object.
enum FieldFlags : unsigned {
  kRequired = 0,
  // An absent key keeps the member's default (its initializer in the struct).
  // std::optional members have this implicitly. In the array form the element
  // is still required unless the record allows trailing defaults.
  kHasDefault = 1,
};

template <typename R>
struct Field {
  std::string_view name;
  bool has_default = false;
  std::function<Status(const JsonValue&, R&)> read;  // decodes into the record's member
  Shape shape;
};

template <typename M>
struct is_optional : std::false_type {};
template <typename M>
struct is_optional<std::optional<M>> : std::true_type {};

// A field whose reader comes from the member's type.
template <typename R, typename M>
Field<R> field(std::string_view name, M R::*member, unsigned flags = kRequired) {
  return Field<R>{name, (flags & kHasDefault) != 0 || is_optional<M>::value,
                  [member](const JsonValue& v, R& record) -> Status {
                    auto value = Reader<M>::read(v);
                    if (!value) return std::move(value).error();
                    record.*member = std::move(*value);
                    return {};
                  },
                  ShapeOf<M>::get()};
}

// A field with its own reader: `Result<M> reader(const JsonValue&)`.
template <typename R, typename M, typename F,
          typename = std::enable_if_t<std::is_invocable_v<F, const JsonValue&>>>
Field<R> field(std::string_view name, M R::*member, F reader, unsigned flags = kRequired) {
  return Field<R>{name, (flags & kHasDefault) != 0 || is_optional<M>::value,
                  [member, reader](const JsonValue& v, R& record) -> Status {
                    Result<M> value = reader(v);
                    if (!value) return std::move(value).error();
                    record.*member = std::move(*value);
                    return {};
                  },
                  Shape{"custom"}};
}

// How the array form treats missing trailing elements.
enum class ArrayForm {
  kAllFields,         // every field present ("invalid length N" at the first missing one)
  kTrailingDefaults,  // trailing fields with a default may be left out
};

// The field table of one record type R (default-constructible).
template <typename R>
class Record {
 public:
  Record(std::string name, std::initializer_list<Field<R>> fields,
         ArrayForm array_form = ArrayForm::kAllFields)
      : name_(name), expecting_("struct " + name), fields_(fields), array_form_(array_form) {}

  const std::string& name() const { return name_; }
  // "struct Name": the expectation named in type errors.
  const std::string& expecting() const { return expecting_; }
  const std::vector<Field<R>>& fields() const { return fields_; }

  // Decodes an object or an array of the fields in table order.
  Result<R> decode(const JsonValue& v) const {
    R record{};
    if (v.is_object()) {
      std::vector<bool> seen(fields_.size(), false);
      for (const auto& [key, value] : v.members) {
        const size_t i = index_of(key);
        if (i == fields_.size()) continue;  // unknown keys are ignored, duplicates too
        if (seen[i]) return duplicate_field(key);
        seen[i] = true;
        auto st = fields_[i].read(value, record);
        if (!st) return std::move(st).error();
      }
      for (size_t i = 0; i < fields_.size(); ++i)
        if (!seen[i] && !fields_[i].has_default) return missing_field(fields_[i].name);
      return record;
    }
    if (v.is_array()) {
      for (size_t i = 0; i < fields_.size(); ++i) {
        if (i >= v.items.size()) {
          if (array_form_ == ArrayForm::kTrailingDefaults && fields_[i].has_default) continue;
          return invalid_length(i, expecting_ + " with " + std::to_string(fields_.size()) +
                                       (fields_.size() == 1 ? " element" : " elements"));
        }
        auto st = fields_[i].read(v.items[i], record);
        if (!st) return std::move(st).error();
      }
      if (v.items.size() > fields_.size())
        return invalid_length(v.items.size(), "fewer elements in array");
      return record;
    }
    return invalid_type(v, expecting_);
  }

 private:
  size_t index_of(std::string_view key) const {
    for (size_t i = 0; i < fields_.size(); ++i)
      if (fields_[i].name == key) return i;
    return fields_.size();
  }

  std::string name_;
  std::string expecting_;
  std::vector<Field<R>> fields_;
  ArrayForm array_form_;
};

}  // namespace tp::json
