// The match-line parser: the usual layout read directly, anything else through a
// simdjson document; both give the same hit. A line too long to hold is shrunk
// while it streams past, then read like any other.
#include "search/match_line_parser.hpp"

#include "common/base64.hpp"
#include "common/text.hpp"
#include "search/line_source.hpp"

#include <simdjson.h>

#include <algorithm>
#include <cstring>

namespace tp {

static_assert(kLinePadding >= simdjson::SIMDJSON_PADDING, "lines must carry the parser's padding");

namespace {

constexpr std::string_view kTypePrefix = R"({"type":")";
constexpr std::string_view kMatchPrefix = R"({"type":"match")";

// Byte offsets of the ranges -> UTF-16 units, in one pass over the line.
void convert_ranges_to_utf16(std::string_view text, std::vector<MatchRange>& ranges) {
  std::vector<uint64_t> offsets;
  offsets.reserve(ranges.size() * 2);
  for (const auto& r : ranges) {
    offsets.push_back(r.start);
    offsets.push_back(r.end);
  }
  std::sort(offsets.begin(), offsets.end());
  offsets.erase(std::unique(offsets.begin(), offsets.end()), offsets.end());
  std::vector<uint64_t> units = offsets;
  utf8_offsets_to_utf16(text, units);
  auto to_units = [&](uint64_t byte) {
    return units[static_cast<size_t>(std::lower_bound(offsets.begin(), offsets.end(), byte) - offsets.begin())];
  };
  for (auto& r : ranges) {
    r.start = to_units(r.start);
    r.end = to_units(r.end);
  }
  std::sort(ranges.begin(), ranges.end());
}

}  // namespace

namespace {

namespace dom = simdjson::dom;

// What a match line says, as views into the parser's document. Members are read
// in whatever order they come, in one pass (no lookups by key); a member of the
// wrong type is left out.
struct MatchFields {
  std::string_view path_text, path_bytes, line_text, line_bytes;
  bool has_path_text = false, has_line_text = false;
  std::optional<uint64_t> line_number, absolute_offset;
  std::optional<uint64_t> first_start;  // of the first submatch, whatever its kind
  uint64_t submatches_seen = 0;         // only the first kHitMaxRanges are read
};

// {"text": "..."} or {"bytes": "base64"}.
void read_text_or_bytes(dom::element value, std::string_view& text, bool& has_text, std::string_view& bytes) {
  dom::object object;
  if (value.get_object().get(object)) return;  // another type: neither form
  for (auto [key, v] : object) {
    if (key == "text") has_text = !v.get_string().get(text);
    else if (key == "bytes" && v.get_string().get(bytes)) bytes = {};
  }
}

void read_submatches(dom::element value, MatchFields& f, std::vector<MatchRange>& out) {
  dom::array array;
  if (value.get_array().get(array)) return;
  out.reserve(std::min(array.size(), kHitMaxRanges));
  for (dom::element item : array) {
    if (f.submatches_seen++ >= kHitMaxRanges) continue;
    uint64_t start = 0, end = 0;
    bool start_ok = false, end_ok = false;
    dom::object object;
    if (!item.get_object().get(object)) {
      for (auto [key, v] : object) {
        if (key == "start") start_ok = !v.get_uint64().get(start);
        else if (key == "end") end_ok = !v.get_uint64().get(end);
      }
    }
    if (!f.first_start) f.first_start = start_ok ? start : 0;
    if (start_ok && end_ok && start < end) out.push_back({start, end});
  }
}

void read_data(dom::element value, MatchFields& f, std::vector<MatchRange>& ranges) {
  dom::object data;
  if (value.get_object().get(data)) return;
  for (auto [key, v] : data) {
    uint64_t n = 0;
    if (key == "path") read_text_or_bytes(v, f.path_text, f.has_path_text, f.path_bytes);
    else if (key == "lines") read_text_or_bytes(v, f.line_text, f.has_line_text, f.line_bytes);
    else if (key == "submatches") read_submatches(v, f, ranges);
    else if (key == "line_number" && !v.get_uint64().get(n)) f.line_number = n;
    else if (key == "absolute_offset" && !v.get_uint64().get(n)) f.absolute_offset = n;
  }
}

// ripgrep writes every match line in one layout:
//   {"type":"match","data":{"path":P,"lines":P,"line_number":N,"absolute_offset":N,
//    "submatches":[{"match":P,"start":N,"end":N},...]}}   with P = {"text":S} or {"bytes":S}
// Reading exactly that layout directly costs a fraction of building a document
// for it. Anything else (another order, extra members, a surrogate escape, a
// number that is not a plain integer, trailing blanks) is left to the general
// reader, so both always give the same hit.
class MatchLineScanner {
 public:
  MatchLineScanner(std::string_view line, std::string& path_buf, std::string& line_buf)
      : p_(line.data()), end_(line.data() + line.size()), path_buf_(path_buf), line_buf_(line_buf) {}

  bool scan(MatchFields& f, std::vector<MatchRange>& ranges) {
    if (!literal(R"({"type":"match","data":{"path":)") ||
        !text_or_bytes(f.path_text, f.has_path_text, f.path_bytes, path_buf_) || !literal(R"(,"lines":)") ||
        !text_or_bytes(f.line_text, f.has_line_text, f.line_bytes, line_buf_) || !literal(R"(,"line_number":)"))
      return false;
    if (!literal("null")) {
      uint64_t n = 0;
      if (!number(n)) return false;
      f.line_number = n;
    }
    uint64_t offset = 0;
    if (!literal(R"(,"absolute_offset":)") || !number(offset) || !literal(R"(,"submatches":[)")) return false;
    f.absolute_offset = offset;
    if (!literal("]")) {
      do {
        std::string_view ignored_text, ignored_bytes;
        bool ignored_has = false;
        uint64_t start = 0, end = 0;
        if (!literal(R"({"match":)") || !text_or_bytes(ignored_text, ignored_has, ignored_bytes, skip_buf_) ||
            !literal(R"(,"start":)") || !number(start) || !literal(R"(,"end":)") || !number(end) || !literal("}"))
          return false;
        if (!f.first_start) f.first_start = start;
        if (start < end && f.submatches_seen < kHitMaxRanges) ranges.push_back({start, end});
        ++f.submatches_seen;
      } while (literal(","));
      if (!literal("]")) return false;
    }
    return literal("}}") && p_ == end_;
  }

 private:
  bool literal(std::string_view text) {
    if (static_cast<size_t>(end_ - p_) < text.size() || std::memcmp(p_, text.data(), text.size()) != 0) return false;
    p_ += text.size();
    return true;
  }

  bool text_or_bytes(std::string_view& text, bool& has_text, std::string_view& bytes, std::string& buf) {
    if (literal(R"({"text":)")) {
      if (!string(text, buf)) return false;
      has_text = true;
    } else if (!literal(R"({"bytes":)") || !string(bytes, buf)) {
      return false;
    }
    return literal("}");
  }

  // A JSON string: a view of the line when it holds no escape, else decoded into `buf`.
  bool string(std::string_view& out, std::string& buf) {
    if (!literal("\"")) return false;
    const char* start = p_;
    p_ = find_special(p_, end_);
    if (p_ == end_) return false;
    if (static_cast<unsigned char>(*p_) < 0x20) return false;
    if (*p_ == '"') {
      out = std::string_view(start, static_cast<size_t>(p_ - start));
      ++p_;
      return true;
    }
    buf.assign(start, static_cast<size_t>(p_ - start));
    while (p_ < end_) {
      const char c = *p_++;
      if (c == '"') {
        out = buf;
        return true;
      }
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        buf += c;
        continue;
      }
      if (p_ == end_) return false;
      switch (*p_++) {
        case '"': buf += '"'; break;
        case '\\': buf += '\\'; break;
        case '/': buf += '/'; break;
        case 'b': buf += '\b'; break;
        case 'f': buf += '\f'; break;
        case 'n': buf += '\n'; break;
        case 'r': buf += '\r'; break;
        case 't': buf += '\t'; break;
        case 'u': {
          if (end_ - p_ < 4) return false;
          char32_t cp = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = *p_++;
            const int v = h >= '0' && h <= '9' ? h - '0' : h >= 'a' && h <= 'f' ? h - 'a' + 10
                        : h >= 'A' && h <= 'F' ? h - 'A' + 10 : -1;
            if (v < 0) return false;
            cp = cp * 16 + static_cast<char32_t>(v);
          }
          if (cp >= 0xD800 && cp <= 0xDFFF) return false;  // pairs are the general reader's
          append_utf8(buf, cp);
          break;
        }
        default: return false;
      }
    }
    return false;
  }

  // The first '"', '\\' or control byte in [p, end), eight bytes at a time.
  static const char* find_special(const char* p, const char* end) {
    constexpr uint64_t kOnes = 0x0101010101010101ull, kHigh = 0x8080808080808080ull;
    auto has_zero = [](uint64_t v) { return (v - kOnes) & ~v & kHigh; };
    for (; std::endian::native == std::endian::little && end - p >= 8; p += 8) {
      uint64_t v;
      std::memcpy(&v, p, 8);
      // Flags a byte equal to '"' or '\\', or below 0x20; only the lowest flag is exact.
      const uint64_t hits = has_zero(v ^ (kOnes * '"')) | has_zero(v ^ (kOnes * '\\')) | ((v - kOnes * 0x20) & ~v & kHigh);
      if (hits) return p + __builtin_ctzll(hits) / 8;
    }
    while (p < end && *p != '"' && *p != '\\' && static_cast<unsigned char>(*p) >= 0x20) ++p;
    return p;
  }

  // A plain decimal integer that fits 64 bits (no sign, fraction or exponent).
  bool number(uint64_t& value) {
    const char* start = p_;
    value = 0;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') {
      const uint64_t d = static_cast<uint64_t>(*p_ - '0');
      if (value > (UINT64_MAX - d) / 10) return false;
      value = value * 10 + d;
      ++p_;
    }
    if (p_ == start || (*start == '0' && p_ - start > 1)) return false;
    return p_ == end_ || (*p_ != '.' && *p_ != 'e' && *p_ != 'E');
  }

  const char* p_;
  const char* end_;
  std::string& path_buf_;
  std::string& line_buf_;
  std::string skip_buf_;
};

// A match line too long to hold, shrunk while it streams past into a line that
// gives the same hit: every string keeps its first kKeptStringBytes bytes
// (counted decoded; cut before a character or an escape, never between the
// halves of an escaped surrogate pair), a string inside the submatch list (the
// matched text, which no reader uses) its first kKeptInnerBytes, and the
// submatch list ("submatches" of "data") its first kHitMaxRanges elements; the
// elements left out are counted. Keys, numbers and the layout are copied as
// they come, so ripgrep's own layout stays the direct reader's. A line that
// still outgrows kMaxShrunkBytes or nests deeper than kMaxDepth is refused:
// ripgrep writes neither.
class LongLineShrinker {
 public:
  // Enough of a line's text, and of the base64 of its bytes, for the parser to
  // cut it where it cuts a whole line.
  static constexpr size_t kKeptStringBytes = (kHitMaxLineBytes / 3 + 2) * 4;
  static constexpr size_t kKeptInnerBytes = 32;
  static constexpr size_t kMaxShrunkBytes = 8 * 1024 * 1024;
  static constexpr size_t kMaxDepth = 16;

  void reset() {
    out_.clear();
    levels_.clear();
    skip_level_ = 0;
    dropped_ = 0;
    refused_ = in_string_ = false;
  }

  void feed(std::string_view piece) {
    const char* p = piece.data();
    const char* end = p + piece.size();
    while (p < end && !refused_) p = in_string_ ? string_bytes(p, end) : structural(p);
    if (out_.size() > kMaxShrunkBytes) refused_ = true;
    if (refused_) out_.clear();
  }

  // The shrunk line; none when it was refused.
  std::optional<std::string_view> text() const {
    if (refused_) return std::nullopt;
    return std::string_view(out_);
  }
  uint64_t dropped() const { return dropped_; }

 private:
  struct Level {
    bool array = false;
    bool expect_key = false;         // an object before a member's key
    bool key_is_submatches = false;  // an object whose latest key is "submatches"
    bool capped = false;             // the submatch list
    bool inner = false;              // inside the submatch list
    uint64_t commas = 0;
  };

  void put(char c) {
    if (!skip_level_) out_ += c;
  }

  // One byte outside strings.
  const char* structural(const char* p) {
    const char c = *p++;
    Level* top = levels_.empty() ? nullptr : &levels_.back();
    switch (c) {
      case '"':
        is_key_ = top && !top->array && top->expect_key;
        string_limit_ = !is_key_ && top && top->inner ? kKeptInnerBytes : kKeptStringBytes;
        put(c);
        key_start_ = out_.size();
        in_string_ = true;
        copying_ = !skip_level_;
        string_size_ = 0;
        escape_ = 0;
        after_high_ = false;
        break;
      case '{':
      case '[': {
        if (levels_.size() == kMaxDepth) {
          refused_ = true;
          break;
        }
        Level level;
        level.array = c == '[';
        level.expect_key = c == '{';
        level.capped = level.array && levels_.size() == 2 && !top->array && top->key_is_submatches;
        level.inner = top && (top->inner || top->capped);
        put(c);
        levels_.push_back(level);
        break;
      }
      case '}':
      case ']':
        if (!top) {
          refused_ = true;
          break;
        }
        if (skip_level_ == levels_.size()) skip_level_ = 0;  // the submatch list ends
        put(c);
        levels_.pop_back();
        break;
      case ':':
        if (top) top->expect_key = false;
        put(c);
        break;
      case ',':
        if (top && !top->array) top->expect_key = true;
        if (top && top->capped && ++top->commas >= kHitMaxRanges) {  // the element after it is past the cap
          if (!skip_level_) skip_level_ = levels_.size();
          ++dropped_;
          break;
        }
        put(c);
        break;
      default:
        put(c);
    }
    return p;
  }

  // Bytes inside a string, up to and including its closing quote.
  const char* string_bytes(const char* p, const char* end) {
    while (p < end) {
      if (escape_) {
        const char c = *p++;
        if (copying_) out_ += c;
        if (escape_ < 0) {
          escape_ = c == 'u' ? 4 : 0;
          unit_ = 0;
          if (!escape_) {
            ++string_size_;
            after_high_ = false;
          }
        } else {
          const int v = c >= '0' && c <= '9' ? c - '0' : (c | 0x20) >= 'a' && (c | 0x20) <= 'f' ? (c | 0x20) - 'a' + 10 : 0;
          unit_ = unit_ * 16 + static_cast<char32_t>(v);
          if (--escape_ == 0) {
            // A high surrogate counts 1 and its low half 3: never more than decoded.
            after_high_ = unit_ >= 0xD800 && unit_ <= 0xDBFF;
            string_size_ += after_high_ || unit_ < 0x80 ? 1 : unit_ < 0x800 ? 2 : 3;
          }
        }
        continue;
      }
      const char* q = p;
      if (copying_) {
        // Plain bytes up to the limit, then on to the end of the character.
        while (q < end && *q != '"' && *q != '\\' &&
               (string_size_ < string_limit_ || (static_cast<unsigned char>(*q) & 0xC0) == 0x80)) {
          ++q;
          ++string_size_;
        }
        out_.append(p, q);
        if (q != p) after_high_ = false;
        if (q < end && *q != '"' && *q != '\\') copying_ = false;  // the limit, at a character's start
      } else {
        while (q < end && *q != '"' && *q != '\\') ++q;
      }
      p = q;
      if (p == end || (!copying_ && *p != '"' && *p != '\\')) continue;
      if (*p == '"') {
        ++p;
        in_string_ = false;
        if (is_key_ && !levels_.empty())
          levels_.back().key_is_submatches = std::string_view(out_).substr(key_start_) == "submatches";
        put('"');
        return p;
      }
      if (copying_ && string_size_ >= string_limit_ && !after_high_) copying_ = false;
      if (copying_) out_ += '\\';
      escape_ = -1;
      ++p;
    }
    return p;
  }

  std::string out_;
  std::vector<Level> levels_;
  size_t skip_level_ = 0;  // the submatch list's depth while elements past the cap go by
  uint64_t dropped_ = 0;
  bool refused_ = false;
  // The string being read.
  bool in_string_ = false, is_key_ = false, copying_ = false, after_high_ = false;
  size_t string_limit_ = 0, string_size_ = 0, key_start_ = 0;  // size: decoded bytes so far
  int escape_ = 0;  // 0 outside an escape, -1 after the backslash, else hex digits left
  char32_t unit_ = 0;
};
}  // namespace

struct RipgrepLineParser::Impl {
  bool parse_into(std::string_view line, bool padded, SearchHit& hit);

  simdjson::dom::parser parser_;
  std::string scratch_;  // padded copy for lines that are not padded
  std::string raw_;      // decoded base64 bytes
  std::string path_buf_, line_buf_;  // decoded strings that held escapes
  std::shared_ptr<const std::string> last_path_;
  std::unique_ptr<LongLineShrinker> long_line_;  // made for the first long line
};

RipgrepLineParser::RipgrepLineParser() : impl_(std::make_unique<Impl>()) {}
RipgrepLineParser::~RipgrepLineParser() = default;

std::optional<SearchHit> RipgrepLineParser::parse(std::string_view line, bool padded) {
  SearchHit hit;
  if (!parse_into(line, padded, hit)) return std::nullopt;
  return hit;
}

bool RipgrepLineParser::parse_into(std::string_view line, bool padded, SearchHit& hit) {
  return impl_->parse_into(line, padded, hit);
}

void RipgrepLineParser::feed_long_line(std::string_view piece, bool first) {
  if (!impl_->long_line_) impl_->long_line_ = std::make_unique<LongLineShrinker>();
  if (first) impl_->long_line_->reset();
  impl_->long_line_->feed(piece);
}

bool RipgrepLineParser::parse_long_line_into(SearchHit& hit) {
  const auto text = impl_->long_line_ ? impl_->long_line_->text() : std::nullopt;
  if (!text || !impl_->parse_into(*text, false, hit)) return false;
  hit.dropped_submatches += impl_->long_line_->dropped();
  return true;
}

bool RipgrepLineParser::Impl::parse_into(std::string_view line, bool padded, SearchHit& hit) {
  // ripgrep writes "type" first: other types are skipped without parsing. A line
  // that is not a match line gives nothing whether or not it is valid JSON.
  if (line.starts_with(kTypePrefix) && !line.starts_with(kMatchPrefix)) return false;

  MatchFields f;
  std::vector<MatchRange>& ranges = hit.submatches;  // filled in place: its capacity is reused
  ranges.clear();
  // The usual layout directly, when the line is valid UTF-8 (as the general
  // reader requires of the whole document); anything else through the document.
  if (!(is_ascii(line) || is_valid_utf8(line)) ||
      !MatchLineScanner(line, path_buf_, line_buf_).scan(f, ranges)) {
    f = {};
    ranges.clear();
    const char* data_ptr = line.data();
    if (!padded) {
      scratch_.assign(line);
      scratch_.append(simdjson::SIMDJSON_PADDING, '\0');
      data_ptr = scratch_.data();
    }
    dom::object root;
    if (parser_.parse(data_ptr, line.size(), false).get_object().get(root)) return false;
    std::string_view type;
    for (auto [key, v] : root) {
      if (key == "type" && v.get_string().get(type)) return false;
      if (key == "data") read_data(v, f, ranges);
    }
    if (type != "match") return false;
  }

  // The line: text, or base64 bytes when ripgrep found it is not UTF-8.
  std::string_view raw_line;
  bool line_is_text = true;
  if (f.has_line_text) {
    raw_line = f.line_text;
  } else if (!f.line_bytes.empty()) {
    if (auto decoded = decode_base64(f.line_bytes)) {
      raw_ = std::move(*decoded);
      raw_line = raw_;
      line_is_text = false;
    }
  }
  // A hit keeps the head of a long line, cut before a character the cut would split.
  const bool cut = raw_line.size() > kHitMaxLineBytes;
  if (cut) {
    raw_line = raw_line.substr(0, kHitMaxLineBytes);
    raw_line.remove_suffix(incomplete_utf8_tail(raw_line));
  }
  // Trailing ASCII blanks are cut from the end; only a non-ASCII end needs the
  // full Unicode rule (which walks the line).
  std::string_view trimmed = raw_line;
  while (!trimmed.empty()) {
    const auto last = static_cast<unsigned char>(trimmed.back());
    if (last >= 0x80) {
      trimmed = trim_unicode_end(trimmed);
      break;
    }
    if (last != ' ' && (last < 0x09 || last > 0x0D)) break;
    trimmed.remove_suffix(1);
  }

  const size_t read_ranges = ranges.size();
  std::erase_if(ranges, [&](const MatchRange& r) { return r.end > trimmed.size(); });
  // Ranges past a whole line's end are skipped as malformed; past a cut, dropped.
  hit.dropped_submatches = f.submatches_seen - std::min<uint64_t>(f.submatches_seen, kHitMaxRanges) +
                           (cut ? read_ranges - ranges.size() : 0);
  hit.line_text_cut = cut;
  std::sort(ranges.begin(), ranges.end());
  if (!ranges.empty() && !is_ascii(trimmed)) convert_ranges_to_utf16(trimmed, ranges);
  if (line_is_text) hit.line_text.assign(trimmed);
  else hit.line_text = utf8_lossy(trimmed);
  hit.document.reset();
  hit.line_number = 0;
  hit.absolute_offset.reset();
  hit.file_size.reset();
  hit.modified_secs.reset();

  if (f.absolute_offset) {
    const uint64_t add = f.first_start.value_or(0);
    hit.absolute_offset = add > UINT64_MAX - *f.absolute_offset ? UINT64_MAX : *f.absolute_offset + add;
  }
  if (f.line_number) hit.line_number = *f.line_number;

  // The path: text, or the raw bytes of a name that is not UTF-8.
  std::string_view path = f.path_text;
  std::optional<std::string> decoded_path;
  if (!f.has_path_text) {
    path = {};
    if (!f.path_bytes.empty()) decoded_path = decode_base64(f.path_bytes);
    if (decoded_path) path = *decoded_path;
  }
  if (!last_path_ || *last_path_ != path) last_path_ = std::make_shared<const std::string>(path);
  hit.path = last_path_;
  return true;
}

std::optional<SearchHit> parse_ripgrep_match_line(std::string_view line) {
  thread_local RipgrepLineParser parser;
  return parser.parse(line);
}

}  // namespace tp
