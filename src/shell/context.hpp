// The built-in application context: identity, the one window and the page files,
// all constants of the program, assembled once at start-up on a thread of its own
// and only read afterwards. What the page may call is the module-command list of
// `app/envelope`, which both transports check.
//
//     auto context = tp::shell::build_context_on_thread(
//         [] { return tp::shell::generate_context(tp::pages::page_files()); });
#pragma once

#include "pages/page_files.hpp"

#include <functional>
#include <span>
#include <string_view>

namespace tp::shell {

struct WindowConfig {
  std::string_view label;  // "main": how the second-launch hand-over finds it
  std::string_view url;    // entry document, served from the page files
  std::string_view title;
  int width = 0;  // logical pixels
  int height = 0;
};

struct GeneratedContext {
  std::string_view product_name;
  std::string_view version;
  // Reverse-domain id of the maker. Single-instance names do not derive from it:
  // they come from a hash of the data folder (`instance_key_for_data_dir`).
  std::string_view identifier;
  WindowConfig window;
  std::span<const pages::PageFile> page_files;
};

// The context for `files`. Reads no file and no environment variable.
GeneratedContext generate_context(std::span<const pages::PageFile> files);

inline constexpr size_t kContextThreadStack = 8 * 1024 * 1024;  // 8,388,608 bytes

// Runs `build` on a new thread with an 8 MiB stack and waits for it. Stops the
// process with status 101 (one line on standard error) when the thread cannot
// be started or `build` throws; never returns without a context.
GeneratedContext build_context_on_thread(const std::function<GeneratedContext()>& build);

}  // namespace tp::shell
