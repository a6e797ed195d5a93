// Removal of a source's failure state file (`<name>.tp.state` in its cache mirror).
//
// Nothing writes these files; the runtime removes them with a file's other outputs.
// The path is formed by the cache mapping, so it always lies inside the index root,
// whatever spelling of the source (a plugin-written `source.path` included) comes
// in; and it is removed relative to its folder opened below the held root, so a
// folder of the mirror that is (or becomes) a link leads it nowhere else.
#pragma once

#include "common/error.hpp"
#include "platform/folder_below.hpp"

#include <filesystem>

namespace tp::failure_state {

// Removes failure_state_path(index_root, source) (`cache::remove_cache_output`).
// Nothing to remove (or a source with no cache paths) is success; a failed
// removal, a link on the way included: "failed removing failure state {path}".
Status remove_failure_state_file(const platform::HeldFolder& index_root, const std::filesystem::path& source);

}  // namespace tp::failure_state
