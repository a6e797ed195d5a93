// An event sink that keeps what was emitted, as "name payload-json" lines.
#pragma once

#include "app/events.hpp"

#include <mutex>
#include <string>
#include <vector>

namespace tp::testing {

class RecordingEvents : public app::EventSink {
 public:
  void emit(std::string_view name, const Json& payload) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::string(name) + " " + to_json_text(payload));
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace tp::testing
