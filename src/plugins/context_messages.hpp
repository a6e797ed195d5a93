// The context messages of the plugin side, in one place: the installer,
// discovery, the state database, the output cache and the job runner wrap their
// failures with these words, so the texts cannot drift between them.
//
// Every slot is a path's display text, except the third slot of
// `promote_after_replace_failed`, which holds the text of an earlier failure.
// Wrap lazily, so a success never builds a message:
//
//     auto text = with_context(read_file(p), [&] { return msg::reading_manifest(p); });
#pragma once

#include "common/paths.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <string>
#include <string_view>

namespace tp::msg {

namespace detail {
inline std::string with_path(std::string_view words, const std::filesystem::path& p) {
  std::string out(words);
  out += path_display(p);
  return out;
}
}  // namespace detail

// ---- plugin packages ----
inline std::string creating_plugin_root(const std::filesystem::path& p) { return detail::with_path("failed creating plugin root ", p); }
inline std::string creating_temp_directory(const std::filesystem::path& p) { return detail::with_path("failed creating temp directory ", p); }
inline std::string opening_plugin_package(const std::filesystem::path& p) { return detail::with_path("failed opening plugin package ", p); }
inline std::string reading_package(const std::filesystem::path& p) { return detail::with_path("failed reading ", p); }
inline std::string reading_extracted_directory(const std::filesystem::path& p) { return detail::with_path("failed reading extracted directory ", p); }
inline std::string replacing_existing_install(const std::filesystem::path& p) { return detail::with_path("failed replacing existing install at ", p); }
inline std::string creating_plugin_install_directory(const std::filesystem::path& p) { return detail::with_path("failed creating plugin install directory ", p); }
inline std::string creating_directory(const std::filesystem::path& p) { return detail::with_path("failed creating directory ", p); }
inline std::string reading_source_directory(const std::filesystem::path& p) { return detail::with_path("failed reading source directory ", p); }
inline std::string copying(const std::filesystem::path& from, const std::filesystem::path& to) {
  return fmt::format("failed copying {} to {}", path_display(from), path_display(to));
}

// ---- discovery ----
inline std::string reading_manifest(const std::filesystem::path& p) { return detail::with_path("failed reading plugin manifest at ", p); }
inline std::string scanning_plugin_directory(const std::filesystem::path& p) { return detail::with_path("failed while scanning plugin directory ", p); }

// ---- state database ----
inline std::string creating_sqlite_directory(const std::filesystem::path& p) { return detail::with_path("failed creating sqlite directory ", p); }
inline std::string opening_sqlite_database(const std::filesystem::path& p) { return detail::with_path("failed opening plugin sqlite database ", p); }

// ---- output cache ----
inline std::string reading_tp_meta(const std::filesystem::path& p) { return detail::with_path("failed reading .tp.meta file at ", p); }
inline std::string opening_for_hashing(const std::filesystem::path& p) { return detail::with_path("failed to open file for hashing: ", p); }
inline std::string reading_for_hashing(const std::filesystem::path& p) { return detail::with_path("failed reading file for hashing: ", p); }
inline std::string removing_failure_state(const std::filesystem::path& p) { return detail::with_path("failed removing failure state ", p); }
inline std::string removing_cache_output(const std::filesystem::path& p) { return detail::with_path("failed removing cache output ", p); }

// ---- job runner ----
inline std::string resolving_source_path(const std::filesystem::path& p) { return detail::with_path("failed to resolve source path ", p); }
inline std::string creating_index_directory(const std::filesystem::path& p) { return detail::with_path("failed to create index directory ", p); }
inline std::string opening_index_directory(const std::filesystem::path& p) { return detail::with_path("failed to open index directory ", p); }
// A folder of the cache that a plugin swapped for a link, or a temporary output
// that is one: the job stops before anything is written through it.
inline std::string refusing_symbolic_link(const std::filesystem::path& p) { return detail::with_path("refusing to follow symbolic link ", p); }
// The index root's name given to another folder or a link after start-up.
inline std::string index_root_replaced(const std::filesystem::path& p) {
  return fmt::format("index root {} is no longer the folder opened at start-up", path_display(p));
}
inline std::string promoting_symbolic_link(const std::filesystem::path& p) { return detail::with_path("refusing to promote symbolic link ", p); }
inline std::string writing_job_file(const std::filesystem::path& p) { return detail::with_path("failed writing plugin job file ", p); }
inline std::string spawning_plugin(const std::filesystem::path& p) { return detail::with_path("failed to spawn plugin ", p); }
inline std::string waiting_for_plugin(const std::filesystem::path& p) { return detail::with_path("failed waiting for plugin ", p); }
inline std::string reading_meta_output(const std::filesystem::path& p) { return detail::with_path("failed reading plugin meta output ", p); }
inline std::string parsing_meta_output(const std::filesystem::path& p) { return detail::with_path("failed parsing plugin meta output ", p); }
inline std::string rewriting_meta_output(const std::filesystem::path& p) {
  return fmt::format("failed rewriting plugin meta output {} for promotion", path_display(p));
}
inline std::string removing_temporary_file(const std::filesystem::path& p) { return detail::with_path("failed to remove temporary file ", p); }
inline std::string replacing_existing_output(const std::filesystem::path& p) { return detail::with_path("failed to replace existing output ", p); }
inline std::string promoting(const std::filesystem::path& from, const std::filesystem::path& to) {
  return fmt::format("failed to promote {} to {}", path_display(from), path_display(to));
}
inline std::string promote_after_replace_failed(const std::filesystem::path& from, const std::filesystem::path& to,
                                                std::string_view first_failure) {
  return fmt::format("failed to promote {} to {} after replacing existing output ({})", path_display(from),
                     path_display(to), first_failure);
}

}  // namespace tp::msg
