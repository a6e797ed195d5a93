// A search request resolved once. Every part of a search reads this form and
// never the request's folder text again: ripgrep's folder argument and working
// folder, the cache mirrors, the path filter's root, the scan root and the folder
// that document hits must lie in.
//
// The folder text is trimmed of white space, then a leading "~" or "~/" is
// expanded from the home folder (left as it is when there is none):
//     " ~/x "  -> "/home/ann/x"     "~" -> "/home/ann"     "rel" -> "rel"
//
// A search resolves its folder first, makes it a scan root, and then the rest:
//
//     auto folder = tp::resolve_search_folder(request.path);
//     tp::register_search_root(runtime, folder);
//     auto search = TP_TRY(tp::resolve_search(request, std::move(folder), context));
//     auto rg = TP_TRY(tp::spawn_ripgrep(search));
#pragma once

#include "common/error.hpp"
#include "search/records.hpp"
#include "search/plugin_context.hpp"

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
  // Why it cannot be searched, as an errno: no metadata ("No such file or
  // directory" for a typo), or a folder or regular file that cannot be opened
  // for reading. 0 when it can be searched.
  int error = 0;
};

// One stat of the folder, and for a folder or regular file one open to learn
// that it can be read; no other file-system access.
SearchFolder resolve_search_folder(std::string_view path);

// The search folder made absolute and lexically normalised; empty for an empty folder.
std::filesystem::path absolute_search_folder(const std::string& folder);

// The existing cache mirrors of the search folder, one per index root of the
// context, when `documents` are searched: derived from the absolute, normalised
// folder, none for an empty folder, never outside the index root.
std::vector<std::string> search_mirror_paths(bool documents, const std::filesystem::path& absolute_folder,
                                             const SearchPluginContext& context);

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
// in ripgrep's own wording. `folder` is `resolve_search_folder(request.path)`,
// resolved once by the caller (the search registers it as a scan root first).
Result<ResolvedSearch> resolve_search(SearchRequest request, SearchFolder folder, SearchPluginContextPtr context);
// The same, resolving the folder here.
Result<ResolvedSearch> resolve_search(SearchRequest request, SearchPluginContextPtr context);

}  // namespace tp
