// Process entry of the desktop application: the command line first, then the rest of
// start-up with the launch it produced, ending in the window's event loop.
#include "app/startup.hpp"
#include "shell/application.hpp"

int main(int argc, char** argv) {
  auto launch = tp::start_command_line(argc, argv);
  if (!launch) return 0;  // help or version printed
  tp::shell::run_application(std::move(*launch));
}
