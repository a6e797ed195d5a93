// Reading a small file that someone else wrote (a plugin manifest, a metadata
// document) without letting it hang or exhaust us.
//
// A FIFO, a device or a folder named like the file is refused before anything
// is read (the open is non-blocking, so a FIFO without a writer cannot wait),
// and a file longer than the caller's cap is refused by its size, and again by
// what is actually read, so a file that grows while it is read stays bounded:
//
//     auto text = platform::read_regular_file(path, 1 << 20);
//     if (!text) return std::move(text).error().context("failed reading " + path_display(path));
#pragma once

#include "common/error.hpp"
#include "platform/owned_fd.hpp"

#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace tp::platform {

inline constexpr std::string_view kNotRegularFileMessage = "not a regular file";
inline constexpr std::string_view kFileTooLargeMessage = "file is too large";

// The whole content of the regular file at `path`, at most `cap` bytes. Errors:
// the system's text (no such file, no permission), "not a regular file", or
// "file is too large".
Result<std::string> read_regular_file(const std::filesystem::path& path, size_t cap);

// The same for the file `name` in the folder open as `dir_fd`, which must not be a
// symbolic link (the system's "Too many levels of symbolic links" otherwise).
Result<std::string> read_regular_file_at(int dir_fd, const std::string& name, size_t cap);

// Opens `path` for reading without blocking and answers the descriptor
// (close-on-exec, back in blocking mode) when it is a regular file. Errors as
// `read_regular_file`.
Result<OwnedFd> open_regular_file(const std::filesystem::path& path);

}  // namespace tp::platform
