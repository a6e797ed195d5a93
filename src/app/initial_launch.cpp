// The body of `take_cli_launch`.
#include "app/initial_launch.hpp"

namespace tp {

Json take_cli_launch(InitialCliLaunch& state) {
  auto request = state.take();
  return request ? cli_launch_request_json(*request) : Json(nullptr);
}

}  // namespace tp
