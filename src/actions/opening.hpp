// Opening a file or folder: with the desktop's default application
// (`xdg-open`), or with a custom opener the page sends, a program and argument
// templates holding "{path}", "{line}" and "{column}".
//
//     OpenFileRequest req{.path = "~/notes.md", .line = 12,
//                         .command = "gvim", .arguments = {{"+{line}", "{path}"}}};
//     Status s = open_file_path(req);  // starts gvim +12 /home/me/notes.md
//
// No shell is ever involved: each template becomes exactly one argument, and
// placeholders are replaced in one pass, so a path holding "{line}" reaches the
// program unchanged. Both openers get the path made absolute, so a file named
// "-x" can never be taken for an option.
#pragma once

#include "common/error.hpp"
#include "common/json_decode.hpp"
#include "platform/process.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

struct OpenFileRequest {
  std::string path{};
  std::optional<uint64_t> line{};
  std::optional<uint64_t> column{};
  std::optional<std::string> command{};
  std::optional<std::vector<std::string>> arguments{};
};

// Decodes an object, or an array of all five fields in this order.
extern const json::Record<OpenFileRequest> kOpenFileRequest;

// Trims `text` (Unicode white space), expands a leading tilde and checks that
// the path exists (links followed): "Path does not exist: {path}". The path is
// answered as expanded, neither made absolute nor canonical.
Result<std::filesystem::path> resolve_existing_path(std::string_view text);

// The absolute form of `p`, made by prefixing the working folder (no link is
// resolved, nothing is looked up); `p` itself when the working folder is unreadable.
std::filesystem::path absolute_path(const std::filesystem::path& p);

// The program file a command names: a path with a folder part must be an
// existing file ("Executable does not exist: {path}"); a bare name is looked up
// in PATH ("Executable was not found in PATH: {command}").
Result<std::filesystem::path> find_executable(std::string_view command);

// One argument per template, "{path}", "{line}" and "{column}" replaced in a
// single left-to-right pass (replacement text is never scanned again).
std::vector<std::string> expand_opener_arguments(const std::vector<std::string>& templates, std::string_view path,
                                                 std::string_view line, std::string_view column);

// Runs a program with every standard stream on /dev/null, waits for it, and
// fails with "Command failed with status exit code: N" unless it exits 0.
Status run_command_checked(platform::ProcessOptions command);

Status open_file_path(const OpenFileRequest& request);

// Checks a custom opener's program: "Enter an application or executable." when
// blank, else the errors of `find_executable`.
Status validate_file_opener_command(std::string_view command);

}  // namespace tp
