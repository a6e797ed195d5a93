// The one way the program stops on a broken invariant or a failed start-up step.
//
// `fatal_stop` writes "trawlpelican: " and the message as one line on standard
// error and ends the process with status 101 through `_exit`: no static
// destructor runs while detached threads may still use what it would destroy.
// Library code returns errors instead; only start-up and thread bodies whose
// failure cannot be reported anywhere else stop the program.
//
//     if (rc != 0) tp::fatal_stop(fmt::format("unable to create thread with 8MiB stack: {}", strerror(rc)));
#pragma once

#include <string_view>

namespace tp {

inline constexpr int kFatalExitStatus = 101;

// Line feeds in `message` become spaces, so the stop is always one line.
[[noreturn]] void fatal_stop(std::string_view message);

// A function `fatal_stop` calls right before it ends the process (the process
// layer ends its children's groups there). One hook; a later call replaces it.
// It must be safe to call from any thread at any moment: no lock, no allocation.
void set_fatal_stop_hook(void (*hook)());

}  // namespace tp
