// File preview: streams a file through an 8 KiB buffer, splitting it into
// lines at line feeds, counting the lines before the window, decoding the lines
// in it and stopping at the first line after it.
//
// A file read with the "windows-1250" label that starts with a UTF-16 byte-order
// mark is split at UTF-16 line feeds and decoded as UTF-16 throughout: split at
// bytes, every line after the first would begin with a stray zero byte and come
// out as Windows-1250 noise.
#include "actions/preview.hpp"

#include "actions/legacy_decoding.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"
#include "plugins/cache/file_classifier.hpp"
#include "plugins/cache/tp_meta.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace tp {
namespace {

Error os_error(int code) { return Error(std::system_category().message(code)); }

class FileDescriptor {
 public:
  explicit FileDescriptor(int fd) : fd_(fd) {}
  FileDescriptor(const FileDescriptor&) = delete;
  FileDescriptor& operator=(const FileDescriptor&) = delete;
  ~FileDescriptor() {
    if (fd_ >= 0) ::close(fd_);
  }
  int get() const { return fd_; }

 private:
  int fd_;
};

// Where a line ended: its length with and without the terminator.
struct LineExtent {
  uint64_t length = 0;    // bytes, terminator included
  uint64_t stripped = 0;  // bytes without a final CR LF, else LF
};

// Splits a file into lines, one line feed at a time. Code units are one byte,
// or two (UTF-16) when the whole file is UTF-16.
class LineSplitter {
 public:
  explicit LineSplitter(int fd) : fd_(fd) {}

  void set_utf16(bool big_endian) {
    utf16_ = true;
    big_endian_ = big_endian;
  }

  // True while bytes remain; fills the buffer when it is empty.
  Result<bool> more() {
    if (pos_ < end_) return true;
    TP_TRY(fill());
    return end_ > 0;
  }

  // The bytes buffered and not yet consumed.
  std::string_view buffered() const { return {buf_ + pos_, end_ - pos_}; }

  // Consumes the rest of the current line, through its line feed or to the end
  // of the file, appending at most `cap` of its bytes to `*kept` when given.
  Result<LineExtent> read_line(std::string* kept, size_t cap) {
    return utf16_ ? read_utf16_line(kept, cap) : read_byte_line(kept, cap);
  }

 private:
  Status fill() {
    pos_ = end_ = 0;
    for (;;) {
      const ssize_t n = ::read(fd_, buf_, sizeof buf_);
      if (n >= 0) {
        end_ = static_cast<size_t>(n);
        return {};
      }
      if (errno != EINTR) return os_error(errno);
    }
  }

  static void keep(std::string* kept, size_t cap, const char* bytes, size_t n) {
    if (kept && kept->size() < cap) kept->append(bytes, std::min(n, cap - kept->size()));
  }

  Result<LineExtent> read_byte_line(std::string* kept, size_t cap) {
    LineExtent line;
    bool last_was_cr = false;
    for (;;) {
      if (!TP_TRY(more())) {
        line.stripped = line.length;
        return line;
      }
      const char* s = buf_ + pos_;
      const size_t n = end_ - pos_;
      const auto* lf = static_cast<const char*>(std::memchr(s, '\n', n));
      const size_t seg = lf ? static_cast<size_t>(lf - s) + 1 : n;
      keep(kept, cap, s, seg);
      pos_ += seg;
      if (lf) {
        const bool cr = seg >= 2 ? s[seg - 2] == '\r' : last_was_cr;
        line.length += seg;
        line.stripped = line.length - 1 - (cr ? 1 : 0);
        return line;
      }
      line.length += seg;
      last_was_cr = s[seg - 1] == '\r';
    }
  }

  Result<LineExtent> read_utf16_line(std::string* kept, size_t cap) {
    LineExtent line;
    bool last_was_cr = false;
    std::optional<char> half;  // first byte of a code unit split across reads
    for (;;) {
      if (!TP_TRY(more())) {
        if (half) {
          keep(kept, cap, &*half, 1);
          ++line.length;
        }
        line.stripped = line.length;
        return line;
      }
      while (pos_ < end_) {
        const char b = buf_[pos_++];
        if (!half) {
          half = b;
          continue;
        }
        const char pair[2] = {*half, b};
        half.reset();
        keep(kept, cap, pair, 2);
        line.length += 2;
        const auto hi = static_cast<unsigned char>(big_endian_ ? pair[0] : pair[1]);
        const auto lo = static_cast<unsigned char>(big_endian_ ? pair[1] : pair[0]);
        const unsigned unit = (hi << 8) | lo;
        if (unit == 0x0A) {
          line.stripped = line.length - 2 - (last_was_cr ? 2 : 0);
          return line;
        }
        last_was_cr = unit == 0x0D;
      }
    }
  }

  int fd_;
  bool utf16_ = false;
  bool big_endian_ = false;
  char buf_[8192];
  size_t pos_ = 0;
  size_t end_ = 0;
};

// How the lines of one file are turned into text.
enum class LineDecoding {
  Utf8,              // lossy UTF-8
  BomOrWindows1250,  // per line: a byte-order mark, else Windows-1250
  Utf16Le,           // the whole file, its mark removed from line 1
  Utf16Be,
};

std::string decode_line(std::string_view bytes, LineDecoding decoding, uint64_t number, bool cut) {
  switch (decoding) {
    case LineDecoding::Utf8:
      if (cut) bytes.remove_suffix(incomplete_utf8_tail(bytes));
      return utf8_lossy(bytes);
    case LineDecoding::BomOrWindows1250:
      return decode_bom_or_windows_1250(bytes);
    case LineDecoding::Utf16Le:
    case LineDecoding::Utf16Be:
      if (number == 1) bytes.remove_prefix(std::min<size_t>(2, bytes.size()));
      return decode_utf16(bytes, decoding == LineDecoding::Utf16Be);
  }
  return utf8_lossy(bytes);
}

// Bytes of `text` once written as a JSON string (without its quotes): control
// characters become escapes of up to six bytes, so a line of NUL bytes weighs
// six times its length in the answer.
size_t json_text_bytes(std::string_view text) {
  size_t n = text.size();
  for (const char c : text) {
    const auto b = static_cast<unsigned char>(c);
    if (b == '"' || b == '\\' || b == '\b' || b == '\f' || b == '\n' || b == '\r' || b == '\t') n += 1;
    else if (b < 0x20) n += 5;
  }
  return n;
}

// The page breaks of the metadata document beside an extracted text file;
// none when the file has no readable, valid metadata (the preview then reads
// it as plain text).
std::optional<PageBreakIndex> read_page_breaks(std::string_view path) {
  const auto meta_path = cache::meta_path_for_text_path(std::filesystem::path(std::string(path)));
  if (!meta_path) return std::nullopt;
  auto meta = cache::read_tp_meta_file(*meta_path);
  if (!meta) return std::nullopt;
  std::vector<PageBreakRange> ranges;
  for (auto& r : meta->ranges)
    if (r.type == cache::TpRangeType::PageBreak) ranges.push_back({r.start, r.page, std::move(r.label)});
  return PageBreakIndex(std::move(ranges));
}

}  // namespace

PageBreakIndex::PageBreakIndex(std::vector<PageBreakRange> ranges) : ranges_(std::move(ranges)) {
  by_start_.resize(ranges_.size());
  for (size_t i = 0; i < by_start_.size(); ++i) by_start_[i] = i;
  std::stable_sort(by_start_.begin(), by_start_.end(),
                   [&](size_t a, size_t b) { return ranges_[a].start < ranges_[b].start; });
}

std::vector<PageBreak> PageBreakIndex::in_line(uint64_t line_start, uint64_t length) const {
  auto it = std::lower_bound(by_start_.begin(), by_start_.end(), line_start,
                             [&](size_t i, uint64_t at) { return ranges_[i].start < at; });
  std::vector<size_t> hits;
  for (; it != by_start_.end() && ranges_[*it].start - line_start < length; ++it) hits.push_back(*it);
  std::sort(hits.begin(), hits.end(), [&](size_t a, size_t b) {
    const uint64_t pa = ranges_[a].page.value_or(0), pb = ranges_[b].page.value_or(0);
    return pa != pb ? pa < pb : a < b;
  });
  std::vector<PageBreak> out;
  out.reserve(hits.size());
  for (size_t i : hits) out.push_back({ranges_[i].page, ranges_[i].label});
  return out;
}

Status check_preview_range(uint64_t start_line, uint64_t end_line) {
  if (start_line == 0 || start_line > end_line) return Error(std::string(kPreviewRangeInvalidMessage));
  return {};
}

Result<FilePreview> read_file_preview(std::string_view path, uint64_t start_line, uint64_t end_line,
                                      std::string_view encoding) {
  TP_TRY(check_path_text(path));
  // Non-blocking, so opening a FIFO cannot wait for a writer; it is refused below.
  FileDescriptor fd(::open(std::string(path).c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
  if (fd.get() < 0) return os_error(errno);
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return os_error(errno);
  if (S_ISDIR(st.st_mode)) return os_error(EISDIR);
  if (!S_ISREG(st.st_mode)) return Error("Preview is only available for regular files.");

  const auto page_breaks = read_page_breaks(path);
  LineSplitter splitter(fd.get());
  LineDecoding decoding = LineDecoding::Utf8;
  if (!page_breaks && encoding == "windows-1250") {
    decoding = LineDecoding::BomOrWindows1250;
    if (TP_TRY(splitter.more())) {
      const auto bom = sniff_byte_order_mark(splitter.buffered());
      if (bom && bom->encoding == TextEncoding::Utf16Le) decoding = LineDecoding::Utf16Le;
      if (bom && bom->encoding == TextEncoding::Utf16Be) decoding = LineDecoding::Utf16Be;
      if (decoding != LineDecoding::BomOrWindows1250) splitter.set_utf16(decoding == LineDecoding::Utf16Be);
    }
  }

  FilePreview preview;
  preview.path = std::string(path);
  preview.start_line = start_line;
  preview.truncated = start_line > 1;
  uint64_t lines_read = 0;
  uint64_t offset = 0;     // byte offset of the current line's start
  size_t text_bytes = 0;   // of the lines kept so far, written as JSON
  while (TP_TRY(splitter.more())) {
    if (lines_read >= kPreviewMaxLines) return Error(std::string(kPreviewTooDeepMessage));
    const uint64_t number = lines_read + 1;
    if (number > end_line || text_bytes >= kPreviewMaxAnswerBytes) {
      preview.truncated = true;
      break;
    }
    const bool in_window = number >= start_line;
    std::string bytes;
    const LineExtent extent = TP_TRY(splitter.read_line(in_window ? &bytes : nullptr, kPreviewMaxLineBytes));
    ++lines_read;
    if (in_window) {
      const bool cut = extent.stripped > bytes.size();
      if (!cut) bytes.resize(extent.stripped);
      PreviewLine line;
      line.number = number;
      line.text = decode_line(bytes, decoding, number, cut);
      text_bytes += json_text_bytes(line.text);
      if (page_breaks) line.page_breaks = page_breaks->in_line(offset, extent.stripped);
      preview.lines.push_back(std::move(line));
    }
    offset += extent.length;
  }
  preview.end_line = preview.lines.empty() ? start_line : preview.lines.back().number;
  return preview;
}

Json to_json(const PageBreak& page_break) {
  Json out = Json::object();
  if (page_break.page) out["page"] = *page_break.page;
  if (page_break.label) out["label"] = *page_break.label;
  return out;
}

Json to_json(const PreviewLine& line) {
  Json out = {{"number", line.number}, {"text", line.text}, {"is_match", false}, {"match_ranges", Json::array()}};
  if (!line.page_breaks.empty()) {
    Json breaks = Json::array();
    for (const auto& b : line.page_breaks) breaks.push_back(to_json(b));
    out["page_breaks"] = std::move(breaks);
  }
  return out;
}

Json to_json(const FilePreview& preview) {
  Json lines = Json::array();
  for (const auto& line : preview.lines) lines.push_back(to_json(line));
  return {{"path", preview.path},
          {"start_line", preview.start_line},
          {"end_line", preview.end_line},
          {"lines", std::move(lines)},
          {"truncated", preview.truncated}};
}

}  // namespace tp
