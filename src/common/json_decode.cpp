// The SAX pass behind `parse_strict` and the single-value readers. nlohmann's
// lexer does the tokenising; our handler builds the order- and kind-keeping tree.
#include "common/json_decode.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace tp::json {
namespace {

using Sax = nlohmann::json;

class TreeBuilder {
 public:
  explicit TreeBuilder(size_t max_depth) : max_depth_(max_depth) {}

  bool null() { return put(JsonValue{}); }
  bool boolean(bool b) {
    JsonValue v;
    v.kind = JsonValue::Kind::Boolean;
    v.boolean = b;
    return put(std::move(v));
  }
  bool number_integer(Sax::number_integer_t n) {
    JsonValue v;
    if (n == 0) {
      // Non-negative literals arrive as unsigned; a signed zero can only be "-0",
      // which is not an unsigned integer literal.
      v.kind = JsonValue::Kind::Float;
      v.float_value = -0.0;
    } else {
      v.kind = JsonValue::Kind::Signed;
      v.signed_value = n;
    }
    return put(std::move(v));
  }
  bool number_unsigned(Sax::number_unsigned_t n) {
    JsonValue v;
    v.kind = JsonValue::Kind::Unsigned;
    v.unsigned_value = n;
    return put(std::move(v));
  }
  bool number_float(Sax::number_float_t f, const std::string&) {
    JsonValue v;
    v.kind = JsonValue::Kind::Float;
    v.float_value = f;
    return put(std::move(v));
  }
  bool string(std::string& s) {
    JsonValue v;
    v.kind = JsonValue::Kind::String;
    v.text = std::move(s);
    return put(std::move(v));
  }
  bool binary(Sax::binary_t&) { return false; }  // never produced by JSON text

  bool start_object(std::size_t) { return open(JsonValue::Kind::Object); }
  bool key(std::string& k) {
    stack_.back()->members.emplace_back(std::move(k), JsonValue{});
    return true;
  }
  bool end_object() { return close(); }
  bool start_array(std::size_t) { return open(JsonValue::Kind::Array); }
  bool end_array() { return close(); }

  bool parse_error(std::size_t position, const std::string&, const nlohmann::detail::exception& ex) {
    if (error_.empty()) error_ = fmt::format("{} at byte {}", complaint(ex), position ? position - 1 : 0);
    return false;
  }

  JsonValue root;
  std::string error_;

 private:
  // Where the next value goes: the root, the last key of an object, or a new element.
  JsonValue* slot() {
    if (stack_.empty()) return &root;
    JsonValue* top = stack_.back();
    if (top->kind == JsonValue::Kind::Object) return &top->members.back().second;
    top->items.emplace_back();
    return &top->items.back();
  }
  bool put(JsonValue v) {
    *slot() = std::move(v);
    return true;
  }
  bool open(JsonValue::Kind kind) {
    if (stack_.size() >= max_depth_) {
      error_ = "recursion limit exceeded";
      return false;
    }
    JsonValue* v = slot();
    v->kind = kind;
    stack_.push_back(v);
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  // The lexer's finding in our own words: its texts carry the library's name,
  // line and column, and wording a caller should not have to know.
  static std::string_view complaint(const nlohmann::detail::exception& ex) {
    const std::string_view what = ex.what();
    auto has = [&](std::string_view part) { return what.find(part) != std::string_view::npos; };
    if (ex.id == 406) return "number out of range";  // out_of_range: a literal beyond a double
    if (has("control character")) return "control character (\\u0000-\\u001F) found while parsing a string";
    if (has("ill-formed UTF-8")) return "invalid unicode code point";
    if (has("must be followed by U+DC00")) return "lone leading surrogate in hex escape";
    if (has("must follow U+D800")) return "invalid unicode code point";
    if (has("hex digits") || has("after backslash")) return "invalid escape";
    if (has("missing closing quote")) return "EOF while parsing a string";
    if (has("invalid number")) return "invalid number";
    if (has("invalid literal")) return "expected value";
    if (has("unexpected end of input")) {
      if (has("parsing array")) return "EOF while parsing a list";
      if (has("parsing object")) return "EOF while parsing an object";
      return "EOF while parsing a value";
    }
    if (has("expected end of input")) return "trailing characters";
    if (has("parsing object key")) return "key must be a string";
    if (has("object separator")) return "expected `:`";
    if (has("parsing object")) return "expected `,` or `}`";
    if (has("parsing array")) return "expected `,` or `]`";
    return "expected value";
  }

  size_t max_depth_;
  // Open arrays and objects. Pointers stay valid: a container only grows while it
  // is the innermost open one, and the parents' last elements are never moved.
  std::vector<JsonValue*> stack_;
};

std::string float_text(double f) {
  if (std::isnan(f)) return "NaN";
  if (std::isinf(f)) return f > 0 ? "inf" : "-inf";
  std::string s = fmt::format("{}", f);
  if (s.find_first_of(".e") == std::string::npos) s += ".0";
  return s;
}

}  // namespace

const JsonValue* JsonValue::find(std::string_view key) const {
  for (const auto& [k, v] : members)
    if (k == key) return &v;
  return nullptr;
}

size_t JsonValue::count_members(std::string_view key) const {
  size_t n = 0;
  for (const auto& m : members) n += m.first == key;
  return n;
}

Result<JsonValue> parse_strict(std::string_view text, const ParseOptions& options) {
  if (text.substr(0, 3) == "\xEF\xBB\xBF") return Error("expected value at byte 0");
  TreeBuilder builder(options.max_depth);
  const bool ok = Sax::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                                 /*strict=*/true, /*ignore_comments=*/false);
  if (!ok) return Error(builder.error_.empty() ? "invalid JSON" : builder.error_);
  // nlohmann's lexer takes a NUL byte for the end of the input. Inside a string or
  // before the value ends it is already an error, so one here can only follow the
  // value, and the text after it must not be dropped unseen.
  if (const size_t nul = text.find('\0'); nul != std::string_view::npos)
    return Error(fmt::format("trailing characters at byte {}", nul));
  return std::move(builder.root);
}

namespace {
std::string quoted(const std::string& s) {
  return nlohmann::json(s).dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}
void write_to(const JsonValue& v, std::string& out) {
  using K = JsonValue::Kind;
  switch (v.kind) {
    case K::Null: out += "null"; return;
    case K::Boolean: out += v.boolean ? "true" : "false"; return;
    case K::Unsigned: out += std::to_string(v.unsigned_value); return;
    case K::Signed: out += std::to_string(v.signed_value); return;
    case K::Float:
      // JSON has no NaN or infinity; the parser never produces them either.
      out += std::isfinite(v.float_value) ? float_text(v.float_value) : "null";
      return;
    case K::String: out += quoted(v.text); return;
    case K::Array:
      out += '[';
      for (size_t i = 0; i < v.items.size(); ++i) {
        if (i) out += ',';
        write_to(v.items[i], out);
      }
      out += ']';
      return;
    case K::Object:
      out += '{';
      for (size_t i = 0; i < v.members.size(); ++i) {
        if (i) out += ',';
        out += quoted(v.members[i].first);
        out += ':';
        write_to(v.members[i].second, out);
      }
      out += '}';
      return;
  }
}
}  // namespace

std::string write_text(const JsonValue& value) {
  std::string out;
  write_to(value, out);
  return out;
}

std::string describe(const JsonValue& v) {
  using K = JsonValue::Kind;
  switch (v.kind) {
    case K::Null: return "null";
    case K::Boolean: return v.boolean ? "boolean `true`" : "boolean `false`";
    case K::Unsigned: return fmt::format("integer `{}`", v.unsigned_value);
    case K::Signed: return fmt::format("integer `{}`", v.signed_value);
    case K::Float: return fmt::format("floating point `{}`", float_text(v.float_value));
    case K::String: return "string " + quoted(v.text);
    case K::Array: return "sequence";
    case K::Object: return "map";
  }
  return "value";
}

Error invalid_type(const JsonValue& found, std::string_view expected) {
  return err("invalid type: {}, expected {}", describe(found), expected);
}
Error invalid_value(const JsonValue& found, std::string_view expected) {
  return err("invalid value: {}, expected {}", describe(found), expected);
}
Error invalid_length(size_t length, std::string_view expected) {
  return err("invalid length {}, expected {}", length, expected);
}
Error missing_field(std::string_view name) { return err("missing field `{}`", name); }
Error duplicate_field(std::string_view name) { return err("duplicate field `{}`", name); }

Result<std::string> read_text(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::String) return invalid_type(v, "a string");
  return v.text;
}

Result<bool> read_bool(const JsonValue& v) {
  if (v.kind != JsonValue::Kind::Boolean) return invalid_type(v, "a boolean");
  return v.boolean;
}

Result<uint64_t> read_u64(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::Unsigned) return v.unsigned_value;
  if (v.kind == JsonValue::Kind::Signed) return invalid_value(v, "u64");
  return invalid_type(v, "u64");
}

Result<uint32_t> read_u32(const JsonValue& v) {
  if (v.kind == JsonValue::Kind::Unsigned) {
    if (v.unsigned_value > std::numeric_limits<uint32_t>::max()) return invalid_value(v, "u32");
    return static_cast<uint32_t>(v.unsigned_value);
  }
  if (v.kind == JsonValue::Kind::Signed) return invalid_value(v, "u32");
  return invalid_type(v, "u32");
}

Result<double> read_f64(const JsonValue& v) {
  switch (v.kind) {
    case JsonValue::Kind::Unsigned: return static_cast<double>(v.unsigned_value);
    case JsonValue::Kind::Signed: return static_cast<double>(v.signed_value);
    case JsonValue::Kind::Float: return v.float_value;
    default: return invalid_type(v, "f64");
  }
}

}  // namespace tp::json
