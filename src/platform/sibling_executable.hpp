// Files shipped beside the running executable: ripgrep for every search, the
// keeper every plugin runs below, the window's web process module, and the
// harness for the benchmarks. Installs and the build folder put them side by
// side; test programs built under a "deps" folder look one folder higher.
//
//     std::filesystem::path rg = TP_TRY(tp::resolve_sibling_executable("rg"));
#pragma once

#include "common/error.hpp"

#include <filesystem>
#include <string>

namespace tp {

// `name` in the folder of the running executable (its parent when that folder is
// named "deps"). Nothing is checked on disk.
Result<std::filesystem::path> resolve_sibling_executable(const std::string& name);

}  // namespace tp
