// Copying text: the window's hook when there is one, else a clipboard tool
// fed through a pipe. xclip forks a helper that keeps serving the selection
// and exits once it has read its input, so waiting for it is short.
#include "actions/clipboard.hpp"

#include "common/env.hpp"
#include "platform/process.hpp"

#include <memory>
#include <mutex>

namespace tp {
namespace {

std::mutex hook_mutex;
std::shared_ptr<const ClipboardHook> hook;  // guarded by hook_mutex

std::shared_ptr<const ClipboardHook> current_hook() {
  std::lock_guard lock(hook_mutex);
  return hook;
}

// The clipboard tool of this session: wl-copy under Wayland when installed,
// else xclip (which also serves Wayland sessions through XWayland).
platform::ProcessOptions clipboard_tool() {
  const auto wayland = env_text("WAYLAND_DISPLAY");
  if (wayland && !wayland->empty() && platform::find_executable_in_path("wl-copy"))
    return {.program = "wl-copy", .args = {}};
  return {.program = "xclip", .args = {"-selection", "clipboard"}};
}

}  // namespace

void set_clipboard_hook(ClipboardHook new_hook) {
  std::lock_guard lock(hook_mutex);
  hook = new_hook ? std::make_shared<const ClipboardHook>(std::move(new_hook)) : nullptr;
}

Status copy_text(std::string_view text) {
  if (auto installed = current_hook()) return (*installed)(text);

  auto options = clipboard_tool();
  options.stdout_mode = platform::Output::DevNull;
  options.stderr_mode = platform::Output::DevNull;
  options.stdin_pipe = true;
  auto child = platform::Process::spawn(options);
  if (!child) return Error(child.error().message());
  // On a failed write the answer is given at once; dropping the child kills
  // what is left of the tool and reaps it.
  TP_TRY((*child)->write_stdin(text));
  (*child)->close_stdin();
  const auto status = (*child)->wait();
  if (!status.success()) return Error("Clipboard command failed with status " + status.text());
  return {};
}

}  // namespace tp
