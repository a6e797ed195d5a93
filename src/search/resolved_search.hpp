// A search request resolved once. Every part of a search reads this form and
// never the request's folder text again: ripgrep's folder argument and working
// folder, the cache mirrors, the path filter's root, the scan root and the folder
// that document hits must lie in.
//
// The folder text is trimmed of white space, then a leading "~" or "~/" is
// expanded from the home folder (left as it is when there is none):
//     " ~/x "  -> "/home/ann/x"     "~" -> "/home/ann"     "rel" -> "rel"
//
//     auto search = TP_TRY(tp::resolve_search(request, tp::load_search_plugin_index()));
//     auto rg = TP_TRY(tp::spawn_ripgrep(search));
#pragma once

#include "common/error.hpp"
#include "search/records.hpp"
#include "search/ripgrep_command.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp {

struct SearchFolder {
  std::string text;                   // trimmed, "~" expanded: ripgrep's folder argument
  std::filesystem::path absolute;     // absolute and lexically normalised; empty for empty text
  std::filesystem::path working;      // `text` when it names a folder by an absolute path, else empty
  std::filesystem::path filter_root;  // `text`, or the parent folder of a file
  bool exists = false;                // its metadata can be read (a file too): a scan root
};

// One stat of the folder, no other file-system access.
SearchFolder resolve_search_folder(std::string_view path);

struct ResolvedSearch {
  SearchRequest request;
  SearchFolder folder;
  SearchPluginContextPtr context;     // never null
  std::vector<std::string> mirrors;   // existing cache mirrors of the folder, when documents are searched
  std::optional<uint64_t> min_file_size;  // bytes; applied by the reader
  uint64_t match_cap = 0;             // at least 1
};

// The match cap when the request sets none.
inline constexpr uint64_t kDefaultMatchCap = 100000;

// The match cap of a request: absent -> 100000; otherwise at least 1.
uint64_t match_cap(const std::optional<uint64_t>& max_matches);

// Fails only on a minimum size ripgrep would not read: "minimum file size: ..."
// in ripgrep's own wording.
Result<ResolvedSearch> resolve_search(SearchRequest request, SearchPluginContextPtr context);

}  // namespace tp
