// The launch request of the process's own command line, held until the page asks for
// it once with `take_cli_launch`. Requests of later launches never come here: they
// reach the page as events.
#pragma once

#include "app/cli.hpp"
#include "common/json.hpp"

#include <mutex>
#include <optional>

namespace tp {

class InitialCliLaunch {
 public:
  explicit InitialCliLaunch(std::optional<CliLaunchRequest> request = std::nullopt)
      : request_(std::move(request)) {}

  // Takes the request out, leaving nothing behind.
  std::optional<CliLaunchRequest> take() {
    std::lock_guard lock(mutex_);
    return std::exchange(request_, std::nullopt);
  }

 private:
  std::mutex mutex_;
  std::optional<CliLaunchRequest> request_;  // guarded by mutex_
};

// Body of the `take_cli_launch` command: the request's JSON form on the first call
// after start-up (null when the command line had no argument), null ever after.
Json take_cli_launch(InitialCliLaunch& state);

}  // namespace tp
