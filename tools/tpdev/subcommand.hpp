// Subcommands of `tpdev`, the developer command line for the plugin subsystems.
//
// Each subcommand lives in a file of its own and registers itself:
//
//     static tpdev::Registration reg{"manifest", "FILE", [](const tpdev::Args& args) -> tp::Result<tp::Json> {
//       ...
//     }};
//
// A success is printed as JSON on standard output (exit 0); a failure prints the
// outermost error message on standard error (exit 1).
#pragma once

#include "common/error.hpp"
#include "common/json.hpp"

#include <functional>
#include <string>
#include <vector>

namespace tpdev {

using Args = std::vector<std::string>;  // the arguments after the subcommand's name
using Handler = std::function<tp::Result<tp::Json>(const Args&)>;

struct Subcommand {
  std::string name;
  std::string usage;  // argument synopsis for the help text
  Handler run;
};

std::vector<Subcommand>& registry();

struct Registration {
  Registration(std::string name, std::string usage, Handler run) {
    registry().push_back({std::move(name), std::move(usage), std::move(run)});
  }
};

}  // namespace tpdev
