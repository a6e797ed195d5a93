// Where a source document's outputs live in the cache, and the way back.
//
// The cache mirrors absolute source paths below an index root, name by name:
//
//     /home/ann/q1/report.pdf  ->  ROOT/home/ann/q1/report.pdf.tp.txt   (extracted text)
//                                  ROOT/home/ann/q1/report.pdf.tp.meta  (metadata document)
//                                  ...      .tp.txt.tmp / .tp.meta.tmp  (while a job runs)
//                                  ...      .tp.state                   (failure state; only deleted)
//
// Sources are normalised lexically first ("." dropped, ".." taken back, never
// above "/"), so no source spelling can name a place outside the index root.
// A relative source, a source with no file name, and a source whose path is not
// valid UTF-8 have no cache paths (such files are never indexed): the functions
// answer none instead of a path that two documents would share.
//
// The reverse mapping inverts this exactly: it answers the source whose forward
// mapping is the given text path, or none. Everything here is pure path work: no
// file is touched, and the index roots are always the caller's (the runtime's,
// read once at start-up), never read from the environment here.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tp::cache {

namespace fs = std::filesystem;

inline constexpr std::string_view kTextSuffix = ".tp.txt";
inline constexpr std::string_view kMetaSuffix = ".tp.meta";
inline constexpr std::string_view kTextTempSuffix = ".tp.txt.tmp";
inline constexpr std::string_view kMetaTempSuffix = ".tp.meta.tmp";
inline constexpr std::string_view kFailureStateSuffix = ".tp.state";

// The mirror of `source` relative to an index root: its normalised components
// without the root "/" ("/a/./b/../c.pdf" -> "a/c.pdf"). None for a relative or
// empty path and for a path that is not valid UTF-8. "/" gives the empty path.
std::optional<fs::path> cache_relative_path(const fs::path& source);

// The mirror folder of a search folder: `index_root` joined with its relative cache
// path. None for an empty, relative or non-UTF-8 folder. "/" gives the root itself.
std::optional<fs::path> cache_mirror_path(const fs::path& index_root, const fs::path& folder);

// The five cache files of `source` under `index_root`: the mirror of the source's
// folder joined with the source's file name plus the suffix. None when the source
// has no cache paths (see the file comment).
std::optional<fs::path> text_output_path(const fs::path& index_root, const fs::path& source);
std::optional<fs::path> meta_output_path(const fs::path& index_root, const fs::path& source);
std::optional<fs::path> text_temp_output_path(const fs::path& index_root, const fs::path& source);
std::optional<fs::path> meta_temp_output_path(const fs::path& index_root, const fs::path& source);
std::optional<fs::path> failure_state_path(const fs::path& index_root, const fs::path& source);

// The source whose extracted text is `text_path` under `index_root`, or none: the
// path must lie below the root (components compared exactly), every component
// below the root must be a plain UTF-8 name (no "." or ".."), and the last one must
// end in ".tp.txt" (case-sensitive) with a non-empty name before it.
// ROOT/a/b.pdf.tp.txt -> /a/b.pdf.
std::optional<fs::path> source_path_from_cache_text(const fs::path& text_path, const fs::path& index_root);

// The same over `index_roots`: the first root that `text_path` lies below decides
// (no later root is tried); none when it lies below none of them, or when there
// is no index root.
std::optional<fs::path> source_path_for_cache_text(const fs::path& text_path,
                                                   const std::vector<fs::path>& index_roots);

// True when `path` lies below (or is) one of the configured index roots.
bool path_is_under_index_root(const fs::path& path, const std::vector<fs::path>& index_roots);

// The cache output that `path` names, when it is one that may be deleted: after
// lexical normalisation it lies strictly below `index_root`, its name ends in one of
// the five output suffixes, and its folder, with links resolved, is still inside the
// root. None otherwise. Every deletion driven by a plugin-written document or a page
// path goes through this, so a recorded `text.path` can never remove a user's file.
std::optional<fs::path> deletable_cache_output(const fs::path& index_root, const fs::path& path);

// `text` with each "/", ":" and "\" replaced by "_". Kept for the prefix forms of
// other platforms; Linux sources have none.
std::string sanitize_prefix_part(std::string_view text);

}  // namespace tp::cache
