// Removal of a source's failure state file (`<name>.tp.state` in its cache mirror).
//
// Nothing writes these files; the runtime removes them with a file's other outputs.
// The path is formed by the cache mapping, so it always lies inside the index root,
// whatever spelling of the source (a plugin-written `source.path` included) comes in.
#pragma once

#include "common/error.hpp"

#include <filesystem>

namespace tp::failure_state {

// Removes failure_state_path(index_root, source). Nothing to remove (or a source
// with no cache paths) is success; a failed removal: "failed removing failure state {path}".
Status remove_failure_state_file(const std::filesystem::path& index_root, const std::filesystem::path& source);

}  // namespace tp::failure_state
