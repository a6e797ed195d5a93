// ripgrep's output as lines: where the bytes come from (the pipe, or a test's
// script) and the splitting into lines that are handed on in place, each followed
// by enough zeroed padding for the match-line parser to read past its end.
//
//     FdByteSource output(child.stdout_fd());
//     for_each_line(output, [&](std::string_view line) { ...; return true; },
//                   [&](std::string_view piece, bool first, bool last) { ...; return true; },
//                   [&](const std::string& error) { ... });
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace tp {

// Readable bytes guaranteed after every line handed on by `for_each_line`
// (at least what simdjson needs; checked where the parser is built).
inline constexpr size_t kLinePadding = 64;
// Longer lines are never held whole: they are handed on in pieces.
inline constexpr size_t kMaxHeldLine = 1024 * 1024;

// Where the bytes of ripgrep's output come from: the pipe, or a test's script.
class ByteSource {
 public:
  struct Chunk {
    size_t size = 0;  // 0 with no error: end of output
    std::optional<std::string> error;
    bool retriable = false;  // after an error: reading may go on
  };
  virtual ~ByteSource() = default;
  virtual Chunk read(char* buf, size_t cap) = 0;
};

// A pipe read end (not owned). EINTR is retried; other errors end the reading.
class FdByteSource : public ByteSource {
 public:
  explicit FdByteSource(int fd) : fd_(fd) {}
  Chunk read(char* buf, size_t cap) override;

 private:
  int fd_;
};

// Calls `on_line` for each line (bytes up to a line feed, the feed removed; the
// last line may lack one). Lines handed on are followed by `kLinePadding` readable
// bytes. A line longer than `kMaxHeldLine` goes to `on_long_piece` instead, in
// pieces as they are read (`first` on the first, `last` on the last, which may be
// empty), so its memory stays bounded. Both answer false to stop. `on_error` is
// told of each failed read (the partial line is dropped: a long line's pieces
// then end without a last one). Answers true when the output ended, false when
// stopped.
bool for_each_line(ByteSource& source, const std::function<bool(std::string_view)>& on_line,
                   const std::function<bool(std::string_view piece, bool first, bool last)>& on_long_piece,
                   const std::function<void(const std::string&)>& on_error);

}  // namespace tp
