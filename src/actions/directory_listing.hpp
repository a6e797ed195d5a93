// Directory listing for the completion of the search-folder field: the names
// of the sub-folders of a typed folder, each followed by "/", sorted without
// regard to letter case; the root "/" for the empty text.
//
//     list_directory("~/pro", false)  // error: no such folder
//     list_directory("~", false)      // {"Documents/", "projects/", ...}
#pragma once

#include "common/error.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace tp {

inline constexpr size_t kListingMaxEntries = 500;

// At most `kListingMaxEntries` names, the first in sorted order. Names starting
// with "." are left out unless `include_hidden`; names that are not valid UTF-8 or
// hold a line feed or carriage return are always left out (the one-line location
// could not name them). Errors are the system's text.
Result<std::vector<std::string>> list_directory(std::string_view path, bool include_hidden);

}  // namespace tp
