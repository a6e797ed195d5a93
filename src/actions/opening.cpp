// Opening files: path resolution, program lookup, placeholder expansion, and
// the two openers. The default opener is waited for (its exit status is the
// answer); a custom opener runs on in a session of its own and is reaped by
// the process layer.
#include "actions/opening.hpp"

#include "common/env.hpp"
#include "common/paths.hpp"
#include "common/text.hpp"

#include <sys/stat.h>

#include <array>
#include <system_error>

namespace tp {

const json::Record<OpenFileRequest> kOpenFileRequest{"OpenFileRequest",
                                                     {
                                                         json::field("path", &OpenFileRequest::path),
                                                         json::field("line", &OpenFileRequest::line),
                                                         json::field("column", &OpenFileRequest::column),
                                                         json::field("command", &OpenFileRequest::command),
                                                         json::field("arguments", &OpenFileRequest::arguments),
                                                     }};

namespace {

// stat follows symbolic links, so a link whose target is gone counts as missing, while a link to
// an existing file counts as present.
bool path_exists(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0;
}

// Only the file type is looked at: a folder or device named with a slash is refused, and a link to
// a regular file passes.
bool names_regular_file(const std::filesystem::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string number_text(const std::optional<uint64_t>& n) {
  return n && *n != 0 ? std::to_string(*n) : "1";
}

}  // namespace

// For example, "notes.md" with /home/me as the working folder gives "/home/me/notes.md"; on an
// error the path comes back unchanged and may stay relative.
std::filesystem::path absolute_path(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  return ec ? p : abs;
}

Result<std::filesystem::path> resolve_existing_path(std::string_view text) {
  const auto expanded = TP_TRY(expand_tilde_path(trim_unicode(text)));
  if (!path_exists(expanded)) return Error("Path does not exist: " + path_display(expanded));
  return expanded;
}

Result<std::filesystem::path> find_executable(std::string_view command) {
  // The tilde is expanded before the slash test, so "~/bin/tool" becomes a path with a folder part
  // and is checked as a file rather than searched for in PATH.
  const auto expanded = TP_TRY(expand_tilde_path(command));
  // Anything with a separator (absolute, a folder part, "./x") names a file directly.
  if (expanded.native().find('/') != std::string::npos) {
    if (!names_regular_file(expanded)) return Error("Executable does not exist: " + path_display(expanded));
    return expanded;
  }
  if (auto found = platform::find_executable_in_path(expanded.native())) return *found;
  return Error("Executable was not found in PATH: " + std::string(command));
}

std::vector<std::string> expand_opener_arguments(const std::vector<std::string>& templates, std::string_view path,
                                                 std::string_view line, std::string_view column) {
  // No placeholder is a prefix of another, so the order of this list does not change the result.
  const std::array<std::pair<std::string_view, std::string_view>, 3> placeholders = {{
      {"{path}", path},
      {"{line}", line},
      {"{column}", column},
  }};
  std::vector<std::string> out;
  out.reserve(templates.size());
  for (const auto& tmpl : templates) {
    std::string arg;
    std::string_view rest(tmpl);
    // At each position one placeholder is tried and, failing that, a single byte is copied.
    // "+{line}" with line "12" gives "+12"; an unknown "{x}" stays literal.
    while (!rest.empty()) {
      bool replaced = false;
      for (const auto& [name, value] : placeholders) {
        if (rest.substr(0, name.size()) == name) {
          arg += value;
          // The cursor moves through the template, never through `arg`, so replacement text is
          // never scanned again.
          rest.remove_prefix(name.size());
          replaced = true;
          break;
        }
      }
      if (!replaced) {
        arg += rest.front();
        rest.remove_prefix(1);
      }
    }
    out.push_back(std::move(arg));
  }
  return out;
}

Status run_command_checked(platform::ProcessOptions command) {
  command.stdout_mode = platform::Output::DevNull;
  command.stderr_mode = platform::Output::DevNull;
  command.stdin_pipe = false;
  auto child = platform::Process::spawn(command);
  if (!child) return Error(child.error().message());
  // This blocks until the child exits, so a slow program holds the caller for its whole run.
  const auto status = (*child)->wait();
  if (!status.success()) return Error("Command failed with status " + status.text());
  return {};
}

Status open_file_path(const OpenFileRequest& request) {
  const auto resolved = TP_TRY(resolve_existing_path(request.path));
  // The file's own bytes, whether or not its name is UTF-8: the opener gets the
  // file that exists, never one its name's lossy text might name.
  const std::string path_text = absolute_path(resolved).native();

  const std::string_view command = request.command ? trim_unicode(*request.command) : std::string_view();
  // With no command, or only white space, the default opener is used and any argument templates
  // are ignored.
  if (command.empty()) return run_command_checked({.program = "xdg-open", .args = {path_text}});

  // Without templates the path is passed as the only argument.
  const std::vector<std::string> templates = request.arguments.value_or(std::vector<std::string>{"{path}"});
  bool has_path = false;
  // The "{path}" check runs before the program is looked up, so a request with both faults reports
  // the missing placeholder.
  for (const auto& t : templates) has_path = has_path || t.find("{path}") != std::string::npos;
  if (!has_path) return Error("Custom opener arguments must include {path}.");

  const auto program = TP_TRY(find_executable(command));
  auto args = expand_opener_arguments(templates, path_text, number_text(request.line), number_text(request.column));
  // The child is not waited for: success means only that it started.
  auto started = platform::spawn_detached({.program = program, .args = std::move(args), .new_session = true});
  // Only the last message of the error's chain is shown.
  if (!started) return Error("Could not launch custom file opener: " + started.error().chain().back());
  return {};
}

Status validate_file_opener_command(std::string_view command) {
  const auto trimmed = trim_unicode(command);
  if (trimmed.empty()) return Error("Enter an application or executable.");
  // The trimmed name is checked, matching what `open_file_path` looks up.
  TP_TRY(find_executable(trimmed));
  return {};
}

}  // namespace tp
