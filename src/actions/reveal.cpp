// Revealing files. The D-Bus call goes through a `dbus-send` child of the
// process layer; its arguments are a percent-encoded URI and fixed texts, so
// no file name can change how the call is read. `--print-reply` makes
// dbus-send wait for the answer and exit non-zero when no file manager took it.
#include "actions/reveal.hpp"

#include "actions/opening.hpp"
#include "common/paths.hpp"

#include <fmt/format.h>


namespace tp {

std::string file_uri(const std::filesystem::path& absolute) {
  std::string out = "file://";
  for (const char c : absolute.native()) {
    const auto b = static_cast<unsigned char>(c);
    const bool plain = (b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '-' ||
                       b == '.' || b == '_' || b == '~' || b == '/';
    if (plain)
      out += c;
    else
      out += fmt::format("%{:02X}", b);
  }
  return out;
}

Status reveal_file_path(std::string_view path) {
  const auto resolved = TP_TRY(resolve_existing_path(path));
  const auto absolute = absolute_path(resolved);

  const Status shown = run_command_checked({.program = "dbus-send",
                                            .args = {"--session", "--print-reply", "--reply-timeout=5000",
                                                     "--dest=org.freedesktop.FileManager1",
                                                     "/org/freedesktop/FileManager1",
                                                     "org.freedesktop.FileManager1.ShowItems",
                                                     "array:string:" + file_uri(absolute), "string:"}});
  if (shown) return {};
  // No file manager on the bus (or no bus): show the containing folder instead.
  const auto parent = absolute.has_relative_path() ? absolute.parent_path() : absolute;
  return run_command_checked({.program = "xdg-open", .args = {parent.native()}});
}

}  // namespace tp
