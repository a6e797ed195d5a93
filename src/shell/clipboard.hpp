// The window's clipboard as the place `copy_text` puts text while the window runs.
#pragma once

namespace tp::shell {

// Installs the hook: text from any thread is handed to the GTK main thread and put
// on the CLIPBOARD selection; the caller waits until it is there.
void install_clipboard_hook();

}  // namespace tp::shell
