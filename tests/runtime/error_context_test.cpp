// The context messages of the plugin side: each wrapping puts its text in
// front and keeps the cause, the page sees only the outermost message, and the
// full chain reads outermost first joined with ": ".
#include "common/error.hpp"
#include "common/os_error.hpp"
#include "plugins/context_messages.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>
#include <vector>

namespace tp {
namespace {

namespace fs = std::filesystem;

// Each row pairs what a message builder returns with the exact text expected. A builder puts
// "failed" or "failed to" before the step and the path, and the two-path builders name their paths
// in argument order. The last row shows that a byte that is not UTF-8 in a path is shown as the
// replacement character, whose UTF-8 bytes are EF BF BD.
TEST(ErrorContext, MessagesNameTheStepAndThePath) {
  const fs::path p = "/data/x";
  const fs::path q = "/data/y";
  const std::vector<std::pair<std::string, std::string>> table = {
      {msg::creating_plugin_root(p), "failed creating plugin root /data/x"},
      {msg::creating_temp_directory(p), "failed creating temp directory /data/x"},
      {msg::opening_plugin_package(p), "failed opening plugin package /data/x"},
      {msg::reading_package(p), "failed reading /data/x"},
      {msg::reading_extracted_directory(p), "failed reading extracted directory /data/x"},
      {msg::replacing_existing_install(p), "failed replacing existing install at /data/x"},
      {msg::creating_plugin_install_directory(p), "failed creating plugin install directory /data/x"},
      {msg::creating_directory(p), "failed creating directory /data/x"},
      {msg::reading_source_directory(p), "failed reading source directory /data/x"},
      {msg::copying(p, q), "failed copying /data/x to /data/y"},
      {msg::reading_manifest(p), "failed reading plugin manifest at /data/x"},
      {msg::scanning_plugin_directory(p), "failed while scanning plugin directory /data/x"},
      {msg::creating_sqlite_directory(p), "failed creating sqlite directory /data/x"},
      {msg::opening_sqlite_database(p), "failed opening plugin sqlite database /data/x"},
      {msg::reading_tp_meta(p), "failed reading .tp.meta file at /data/x"},
      {msg::opening_for_hashing(p), "failed to open file for hashing: /data/x"},
      {msg::reading_for_hashing(p), "failed reading file for hashing: /data/x"},
      {msg::removing_failure_state(p), "failed removing failure state /data/x"},
      {msg::removing_cache_output(p), "failed removing cache output /data/x"},
      {msg::resolving_source_path(p), "failed to resolve source path /data/x"},
      {msg::creating_index_directory(p), "failed to create index directory /data/x"},
      {msg::writing_job_file(p), "failed writing plugin job file /data/x"},
      {msg::spawning_plugin(p), "failed to spawn plugin /data/x"},
      {msg::waiting_for_plugin(p), "failed waiting for plugin /data/x"},
      {msg::reading_meta_output(p), "failed reading plugin meta output /data/x"},
      {msg::parsing_meta_output(p), "failed parsing plugin meta output /data/x"},
      {msg::rewriting_meta_output(p), "failed rewriting plugin meta output /data/x for promotion"},
      {msg::removing_temporary_file(p), "failed to remove temporary file /data/x"},
      {msg::replacing_existing_output(p), "failed to replace existing output /data/x"},
      {msg::promoting(p, q), "failed to promote /data/x to /data/y"},
      {msg::promote_after_replace_failed(p, q, "Permission denied (os error 13)"),
       "failed to promote /data/x to /data/y after replacing existing output (Permission denied (os error 13))"},
      {msg::reading_manifest("/d/\xff.toml"), "failed reading plugin manifest at /d/\xEF\xBF\xBD.toml"},
  };
  // Messages are compared as whole strings, so a changed word or separator in any builder fails
  // its row.
  for (const auto& [got, want] : table) EXPECT_EQ(got, want);
}

TEST(ErrorContext, EachWrappingAddsItsTextAndThePageSeesTheOutermost) {
  // The innermost cause is the OS error for ENOENT, which full() below renders as "No such file or
  // directory (os error 2)".
  Result<int> failed = os_error(ENOENT);
  // with_context calls the lambda only on failure and puts its text in front of the existing
  // chain, keeping the cause.
  auto wrapped = with_context(std::move(failed), [] { return msg::opening_sqlite_database("/d/db"); });
  // A second wrapping goes outermost, so the last wrapping applied is the one the page sees.
  wrapped = with_context(std::move(wrapped), [] { return std::string("plugin sqlite state database should initialize"); });
  ASSERT_FALSE(wrapped);
  EXPECT_EQ(wrapped.error().message(), "plugin sqlite state database should initialize");
  // full() walks the chain outermost first and joins the entries with ": ".
  EXPECT_EQ(wrapped.error().full(),
            "plugin sqlite state database should initialize: failed opening plugin sqlite database /d/db: "
            "No such file or directory (os error 2)");
  // Three entries: the OS error plus one for each of the two wrappings.
  EXPECT_EQ(wrapped.error().chain().size(), 3u);

  // A success passes through and never builds the message.
  bool built = false;
  // On success the value 7 passes through unchanged and the lambda is never called, so building a
  // message costs nothing on the good path.
  auto ok = with_context(Result<int>(7), [&] {
    built = true;
    return std::string("unused");
  });
  EXPECT_EQ(*ok, 7);
  EXPECT_FALSE(built);
  // The same rule holds for Status: a default Status is a success, and the lambda stays uncalled.
  Status done = with_context(Status{}, [&] {
    built = true;
    return std::string("unused");
  });
  EXPECT_TRUE(done);
  EXPECT_FALSE(built);
}

}  // namespace
}  // namespace tp
