// Process entry of the desktop application: the command line first, then the rest of
// start-up with the launch it produced.
#include "app/startup.hpp"

int main(int argc, char** argv) {
  auto launch = tp::start_command_line(argc, argv);
  if (!launch) return 0;  // help or version printed
  return 0;
}
