// Path helpers shared by every subsystem: components as the comparisons need them,
// component-wise equality, prefix and order, lexical normalisation, display text.
//
// `std::filesystem::path` iteration keeps "." and yields an empty last element for
// a trailing separator ("a/b/" -> [a][b][]), which breaks "lies inside" tests such
// as "/repo/" against "/repo/src". Every such comparison goes through
// `path_components` instead:
//
//     path_components("/a/./b//c/")  // {"/", "a", "b", "c"}
//     path_starts_with("/repo/src/x", "/repo/")  // true
#pragma once

#include "common/error.hpp"

#include <compare>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

namespace fs = std::filesystem;

// The components of `p`: "/" first for an absolute path, then every name between
// separators, leaving out empty names and ".", except a "." that begins a relative
// path ("./a" -> {".", "a"}). ".." is kept as it is. A trailing separator adds nothing.
std::vector<std::string> path_components(const fs::path& p);

// Equal component by component (bytes, so letter case counts).
bool same_components(const fs::path& a, const fs::path& b);

// True when the leading components of `p` are those of `prefix` (p itself included).
bool path_starts_with(const fs::path& p, const fs::path& prefix);

// Component-wise order, bytes compared unsigned; "a/b" sorts before "a-b".
std::strong_ordering compare_paths(const fs::path& a, const fs::path& b);

// `p` with "." and empty components dropped and each ".." removing the name before
// it; ".." directly under the root stays at the root; leading ".." of a relative
// path are kept. No trailing separator. Nothing is looked up on disk.
fs::path normalize_lexically(const fs::path& p);

// `p` without trailing separators ("x/" and "x//" name the file "x"); "/" stays.
fs::path without_trailing_separator(const fs::path& p);

// The path as text for the page, messages and tool arguments: its bytes read as
// UTF-8, each invalid sequence replaced by U+FFFD.
std::string path_display(const fs::path& p);

// True when every byte of the path is valid UTF-8.
bool path_is_utf8(const fs::path& p);

inline constexpr std::string_view kPathHasNulMessage = "path must not contain a NUL byte";

// The check every path from outside (the page, a package, a plugin-written
// document) passes before a file is touched: the system reads a path as a C
// string, so "/etc/passwd\0.txt" would quietly name /etc/passwd.
Status check_path_text(std::string_view path);

}  // namespace tp
