// Revealing a file: asks the desktop's file manager to show it selected
// (the D-Bus method org.freedesktop.FileManager1.ShowItems, sent by
// `dbus-send`), and when no file manager answers, opens the folder that holds
// it with the default application.
#pragma once

#include "common/error.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace tp {

// "file://" and the absolute path with every byte outside the URI's unreserved
// set and "/" percent-encoded, so the text is plain ASCII without quotes or
// commas whatever the file is called.
std::string file_uri(const std::filesystem::path& absolute);

// Resolves `path` like `open_file_path` does ("Path does not exist: {path}")
// and shows it in the file manager.
Status reveal_file_path(std::string_view path);

}  // namespace tp
