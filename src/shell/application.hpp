// Start-up after the command line: plugins for the menu, the application's state
// and bridge, the context built on its own thread, then the window and its event
// loop. The process ends here.
//
//     auto launch = tp::start_command_line(argc, argv);
//     if (!launch) return 0;
//     auto instance = tp::claim_instance_or_exit(*launch);
//     tp::shell::run_application(std::move(*launch), std::move(instance));
#pragma once

#include "app/startup.hpp"

#include <memory>

namespace tp::shell {

// Never returns: ends the process with status 0 when the window closes, or 101
// (one line on standard error) when the context cannot be built, no display can
// be opened or there is no data folder for the page's storage.
// Hand-overs of later launches arriving through `instance` (null: running alone)
// become page events once the window exists, and bring the window to the front.
[[noreturn]] void run_application(StartupLaunch launch, std::unique_ptr<InstanceServer> instance);

}  // namespace tp::shell
