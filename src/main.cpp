// Process entry of the desktop application: the command line, the single-instance
// hand-over, then the rest of start-up with the launch they produced, ending in the
// window's event loop.
#include "app/startup.hpp"
#include "shell/application.hpp"

int main(int argc, char** argv) {
  auto launch = tp::start_command_line(argc, argv);
  if (!launch) return 0;  // help or version printed
  auto instance = tp::claim_instance_or_exit(*launch);  // a later launch has ended here
  tp::shell::run_application(std::move(*launch), std::move(instance));
}
