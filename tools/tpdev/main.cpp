// tpdev: runs one plugin-subsystem operation from the command line and prints
// its result as JSON. A developer and test tool; never installed.
#include "subcommand.hpp"

#include <algorithm>
#include <cstdio>
#include <iostream>

namespace tpdev {
std::vector<Subcommand>& registry() {
  static std::vector<Subcommand> commands;
  return commands;
}
}  // namespace tpdev

namespace {
void print_usage(std::FILE* out) {
  auto commands = tpdev::registry();
  std::sort(commands.begin(), commands.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
  std::fprintf(out, "usage: tpdev COMMAND [ARGS...]\n\ncommands:\n");
  for (const auto& c : commands) std::fprintf(out, "  %s %s\n", c.name.c_str(), c.usage.c_str());
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 2 || std::string(argv[1]) == "--help") {
    print_usage(argc < 2 ? stderr : stdout);
    return argc < 2 ? 2 : 0;
  }
  const std::string name = argv[1];
  for (const auto& c : tpdev::registry()) {
    if (c.name != name) continue;
    tpdev::Args args(argv + 2, argv + argc);
    auto result = c.run(args);
    if (!result) {
      std::cerr << result.error().message() << "\n";
      return 1;
    }
    std::cout << tp::to_json_text(*result) << "\n";
    return 0;
  }
  std::cerr << "tpdev: unknown command " << name << "\n";
  print_usage(stderr);
  return 2;
}
