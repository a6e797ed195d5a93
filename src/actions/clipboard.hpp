// Copying text to the desktop clipboard. While the window runs, it installs a
// hook that puts the text on its own clipboard; otherwise the text is piped to
// `wl-copy` (Wayland) or `xclip -selection clipboard` (X11).
//
//     set_clipboard_hook([](std::string_view text) -> Status { ...; return {}; });
//     Status s = copy_text("héllo");  // through the hook
#pragma once

#include "common/error.hpp"

#include <functional>
#include <string_view>

namespace tp {

// Places text on the clipboard; runs on the caller's thread, so it must hand
// the work to whichever thread owns the clipboard and wait for it.
using ClipboardHook = std::function<Status(std::string_view text)>;

// Installs (or, with an empty hook, removes) the hook `copy_text` prefers.
// Safe to call from any thread.
void set_clipboard_hook(ClipboardHook hook);

// Puts exactly the bytes of `text` on the clipboard (nothing added; a file name
// copied as it is need not be UTF-8).
// A tool that fails gives "Clipboard command failed with status exit code: N";
// one that cannot be started or written to gives the system's text.
Status copy_text(std::string_view text);

}  // namespace tp
