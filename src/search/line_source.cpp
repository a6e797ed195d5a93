// Reading ripgrep's output and splitting it into padded lines.
#include "search/line_source.hpp"

#include "common/os_error.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace tp {
namespace {

constexpr size_t kReadChunk = 256 * 1024;

}  // namespace

ByteSource::Chunk FdByteSource::read(char* buf, size_t cap) {
  while (true) {
    ssize_t n = ::read(fd_, buf, cap);
    if (n >= 0) return Chunk{static_cast<size_t>(n), std::nullopt, false};
    if (errno == EINTR) continue;
    return Chunk{0, os_error_message(errno), false};
  }
}

namespace {

// The line buffer of `for_each_line`: left uninitialised (value-initialising
// 256 KiB per search showed up in profiles), with zeroed padding after `usable`.
class LineBuffer {
 public:
  explicit LineBuffer(size_t usable) { grow(usable, 0); }
  char* data() { return bytes_.get(); }
  size_t usable() const { return usable_; }
  // Makes room for `usable` bytes, keeping the first `keep`.
  void grow(size_t usable, size_t keep) {
    std::unique_ptr<char[]> bigger(new char[usable + kLinePadding]);
    if (keep) std::memcpy(bigger.get(), bytes_.get(), keep);
    std::memset(bigger.get() + usable, 0, kLinePadding);
    bytes_ = std::move(bigger);
    usable_ = usable;
  }

 private:
  std::unique_ptr<char[]> bytes_;
  size_t usable_ = 0;
};

}  // namespace

bool for_each_line(ByteSource& source, const std::function<bool(std::string_view)>& on_line,
                   const std::function<bool(std::string_view piece, bool first, bool last)>& on_long_piece,
                   const std::function<void(const std::string&)>& on_error) {
  // Lines are handed on from inside the buffer, which always keeps the
  // padding beyond its usable part.
  LineBuffer buf(kReadChunk);
  size_t start = 0, end = 0, scan = 0;
  bool long_line = false;  // the line being read is handed on in pieces
  auto line_ends = [&](std::string_view line) {
    if (!long_line) return on_line(line);
    long_line = false;
    return on_long_piece(line, false, true);
  };
  while (true) {
    while (scan < end) {
      auto* nl = static_cast<char*>(std::memchr(buf.data() + scan, '\n', end - scan));
      if (!nl) {
        scan = end;
        break;
      }
      const size_t stop = static_cast<size_t>(nl - buf.data());
      if (!line_ends(std::string_view(buf.data() + start, stop - start))) return false;
      start = scan = stop + 1;
    }
    if (long_line && end > start) {  // more of a long line: handed on, not kept
      if (!on_long_piece(std::string_view(buf.data() + start, end - start), false, false)) return false;
      start = scan = end;
    }
    if (start > 0) {
      std::memmove(buf.data(), buf.data() + start, end - start);
      end -= start;
      scan -= start;
      start = 0;
    }
    if (end == buf.usable()) {  // one line fills the buffer
      if (buf.usable() < kMaxHeldLine) {
        buf.grow(buf.usable() * 2, end);
      } else {
        long_line = true;
        if (!on_long_piece(std::string_view(buf.data(), end), true, false)) return false;
        end = scan = 0;
      }
    }
    ByteSource::Chunk chunk = source.read(buf.data() + end, buf.usable() - end);
    if (chunk.error) {
      on_error(*chunk.error);
      start = end = scan = 0;  // the partial line is dropped
      long_line = false;
      if (!chunk.retriable) return true;
      continue;
    }
    if (chunk.size == 0) {
      if ((end > start || long_line) && !line_ends(std::string_view(buf.data() + start, end - start))) return false;
      return true;
    }
    end += chunk.size;
  }
}

}  // namespace tp
