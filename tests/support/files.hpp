// Writing a fixture file (its folders made first), reading one back whole, and
// every file below a folder with its content.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace tp::testing {

inline void write_file(const std::filesystem::path& p, const std::string& bytes = "") {
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Each regular file below `dir` (links not followed) with its content: taken
// before and after, it shows that nothing there was written or removed.
inline std::map<std::filesystem::path, std::string> files_below(const std::filesystem::path& dir) {
  std::map<std::filesystem::path, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir))
    if (e.is_regular_file() && !e.is_symlink()) out[e.path()] = read_file(e.path());
  return out;
}

}  // namespace tp::testing
