// The native open dialog behind `plugin:dialog|open`: files or a folder, one or
// several, modal to the window. The answer is the chosen path, a list of paths
// when several may be chosen, or null when the user cancels.
#pragma once

#include "shell/policy.hpp"
#include "shell/window.hpp"

#include <gtk/gtk.h>

namespace tp::shell {

void run_open_dialog(GtkWindow* parent, const DialogOptions& options, app::Reply reply);

}  // namespace tp::shell
