// Turning a plugin's failure text into a stable issue code, a title and details.
//
// A plugin states its failure precisely by printing one JSON object whose
// `status` is "failed"; any other text goes through a fixed list of substring
// rules that recognise the common document problems:
//
//     classify_plugin_failure("warn: x\n{\"status\":\"failed\",\"code\":\"ocr_missing\",\"message\":\"No OCR\"}")
//       -> {code "ocr_missing", message "No OCR", details the whole trimmed text}
//     classify_plugin_failure("plugin timed out after 300 seconds")
//       -> {code "plugin_timeout", message "Plugin timed out", details the text}
#pragma once

#include "common/json.hpp"

#include <string>
#include <string_view>

namespace tp::failure_state {

// A classified plugin failure. The job runner also carries it as the error of a
// failed run so the worker can tell plugin failures from its own errors.
struct FailureDisplay {
  std::string code;     // lower case with underscores, stored as the error code
  std::string message;  // short human title
  std::string details;  // the longer text shown with it

  bool operator==(const FailureDisplay&) const = default;
};

// Never fails. See the file comment for the two roads.
FailureDisplay classify_plugin_failure(std::string_view text);

// {"code":…,"message":…,"details":…}
Json failure_display_json(const FailureDisplay& failure);

}  // namespace tp::failure_state
