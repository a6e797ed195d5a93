// One command through the in-process bridge, waited for: the answer the page's
// call would get.
#pragma once

#include "app/bridge.hpp"

#include <future>
#include <string>

namespace tp::testing {

inline app::Answer call_bridge(app::Bridge& bridge, std::string cmd, std::string args) {
  std::promise<app::Answer> promise;
  auto answered = promise.get_future();
  bridge.dispatch(std::move(cmd), std::move(args),
                  app::Reply([&promise](app::Answer a) { promise.set_value(std::move(a)); }));
  return answered.get();
}

}  // namespace tp::testing
