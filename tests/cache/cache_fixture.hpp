// A source document with its cached outputs in a temporary folder, for the cache
// check and hit-mapping tests. Everything is removed when the fixture goes away.
#pragma once

#include "common/json.hpp"
#include "common/time.hpp"
#include "plugins/cache/cache_paths.hpp"
#include "plugins/discovery.hpp"
#include "support/files.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <string>

namespace tp::cache::testing {

namespace fs = std::filesystem;

using tp::testing::write_file;

// Sets a file's modification time exactly (seconds may be negative).
inline void set_mtime(const fs::path& p, Instant t) {
  // The first entry is the access time; UTIME_OMIT leaves it as it was, so only the modification
  // time in the second entry changes, nanoseconds included.
  struct timespec times[2];
  times[0].tv_sec = 0;
  times[0].tv_nsec = UTIME_OMIT;
  times[1].tv_sec = t.seconds;
  times[1].tv_nsec = t.nanos;
  // ASSERT_EQ in a void helper records the failure and returns from set_mtime only; the calling
  // test carries on.
  ASSERT_EQ(::utimensat(AT_FDCWD, p.c_str(), times, 0), 0) << p;
}

inline std::string rfc3339(Instant t) { return format_rfc3339(t).value(); }

inline InstalledPlugin plugin(std::string id, std::string version) {
  InstalledPlugin p;
  p.id = std::move(id);
  p.version = std::move(version);
  return p;
}

class CacheFixture {
 public:
  // Order matters: the source is written before its time is set, and the meta records the source's
  // real size and that same instant, so text and meta start out fresh against it.
  explicit CacheFixture(std::string source_name = "r.pdf", std::string text = "page one\fpage two\n") {
    static std::atomic<int> counter{0};
    // The process id plus a per-process counter gives each fixture its own folder, even with
    // several fixtures alive at once or tests running in parallel processes.
    dir = fs::temp_directory_path() / ("tp_cache_" + std::to_string(::getpid()) + "_" + std::to_string(counter++));
    root = dir / "index";
    source = dir / "docs" / source_name;
    write_file(source, "%PDF-1.4 source bytes");
    set_mtime(source, source_time);
    text_path = *text_output_path(root, source);
    meta_path = *meta_output_path(root, source);
    write_text(text);
    // Generator id and version "pdf"/"1.2.3" are what tests match against an installed plugin; an
    // installed plugin with another version marks the meta outdated.
    meta = Json{
        {"schema", "tp.meta.v1"},
        {"source", {{"path", source.string()}, {"size", fs::file_size(source)}, {"mtime", rfc3339(source_time)}}},
        {"generator", {{"plugin_id", "pdf"}, {"plugin_version", "1.2.3"}}},
        {"text", {{"path", text_path.string()}, {"encoding", "utf-8"}}},
        {"ranges", Json::array()},
    };
    write_meta();
  }
  ~CacheFixture() { fs::remove_all(dir); }

  // Each rewrite resets the text's time to text_time, so the text's time stays where the fixture
  // set it.
  void write_text(const std::string& text) {
    write_file(text_path, text);
    set_mtime(text_path, text_time);
  }
  // Edits to meta reach the disk only through this call.
  void write_meta() { write_file(meta_path, meta.dump()); }
  std::vector<fs::path> roots() const { return {root}; }

  Instant source_time{1700000000, 250'000'000};
  Instant text_time{1700000100, 0};
  fs::path dir, root, source, text_path, meta_path;
  Json meta;
};

}  // namespace tp::cache::testing
