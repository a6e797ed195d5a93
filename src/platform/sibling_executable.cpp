// The folder of the running executable.
#include "platform/sibling_executable.hpp"

namespace tp {
namespace fs = std::filesystem;

Result<fs::path> resolve_sibling_executable(const std::string& name) {
  std::error_code ec;
  fs::path exe = fs::read_symlink("/proc/self/exe", ec);
  if (ec) return err("{}", ec.message());
  if (!exe.has_parent_path() || exe.parent_path() == exe) return Error("Current executable has no parent directory");
  fs::path dir = exe.parent_path();
  if (dir.filename() == "deps" && dir.has_parent_path() && dir.parent_path() != dir) dir = dir.parent_path();
  return dir / name;
}

}  // namespace tp
