// Start-up after the command line: plugins for the menu, the application's state
// and bridge, the context built on its own thread, then the window and its event
// loop. The process ends here.
//
//     auto launch = tp::start_command_line(argc, argv);
//     if (!launch) return 0;
//     tp::shell::run_application(std::move(*launch));
#pragma once

#include "app/startup.hpp"

namespace tp::shell {

// Never returns: ends the process with status 0 when the window closes, or 101
// (one line on standard error) when the context cannot be built, no display can
// be opened or there is no data folder for the page's storage.
[[noreturn]] void run_application(StartupLaunch launch);

}  // namespace tp::shell
