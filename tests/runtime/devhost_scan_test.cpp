// A search through the development harness makes its folder a scan root; the
// harness's own scanner thread walks it and queues exactly the documents that
// are not excluded, as the state database shows to the `sqlite3` tool.
#include "bridge/devhost_process.hpp"
#include "common/json.hpp"
#include "plugins/fixture.hpp"
#include "support/eventually.hpp"
#include "support/scoped_env.hpp"
#include "support/search_request.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <sstream>

namespace tp {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string sqlite(const fs::path& db, const std::string& sql) {
  return testing::run_command("sqlite3 " + testing::shell_quote(db.string()) + " " + testing::shell_quote(sql));
}

TEST(DevhostScan, ASearchQueuesExactlyTheDocumentsThatAreNotExcluded) {
  testing::TempDir tmp;
  testing::ScopedEnv env;
  env.set("XDG_DATA_HOME", (tmp / "data").string());
  const fs::path data = tmp / "data" / "Trawlpelican";
  const fs::path plugin = data / "plugins" / "alpha" / "1.0.0";
  testing::write_file(plugin / "plugin.toml",
                      "schema = \"tp.plugin.v1\"\nid = \"alpha\"\nname = \"alpha\"\nversion = \"1.0.0\"\nhandles = "
                      "[\".pdf\"]\n[entry]\nkind = \"process\"\ncommand = \"tool\"\n");
  testing::write_file(plugin / "bin" / "tool", "#!/bin/sh\nexit 1\n");
  fs::permissions(plugin / "bin" / "tool", fs::perms::owner_all);

  const fs::path root = tmp / "tree";
  const std::vector<std::string> kept = {"a.pdf", "sub/b.pdf", ".hidden/c.pdf", "Target/t.pdf", "gitignored.pdf"};
  const std::vector<std::string> excluded = {"node_modules/n.pdf", ".git/g.pdf",      "dist/d.pdf",
                                             "target/t.pdf",       "Foo.noindex/f.pdf", "Bar.NoIndex/f.pdf",
                                             "named.pdf",          "named-dir/x.pdf",   "held/.noindex/h.pdf"};
  for (const auto& f : kept) testing::write_file(root / f, "needle\n");
  for (const auto& f : excluded) testing::write_file(root / f, "needle\n");
  testing::write_file(root / "notes.txt", "needle\n");
  testing::write_file(root / ".ignore", "named.pdf\nnamed-dir/\n");
  testing::write_file(root / ".gitignore", "gitignored.pdf\n");
  testing::write_file(root / "\xff" / "odd.pdf", "needle\n");  // a folder name that is not UTF-8

  testing::DevhostClient host({"--stdio", "--test-commands"});
  ASSERT_TRUE(host.started());
  const Json answer = host.call("start_search", {{"request", testing::search_request("needle", root.string())}});
  ASSERT_TRUE(answer.value("ok", false)) << answer.dump();

  // Wait for the scan of the search folder to end (the harness's scanner thread).
  const fs::path db = data / "trawlpelican.sqlite";
  std::string completed;
  testing::eventually(
      [&] {
        completed = sqlite(db, "SELECT last_seen_file_count FROM scan_roots WHERE last_scan_completed_at IS NOT NULL");
        return !completed.empty();
      },
      60s, 100ms);
  ASSERT_EQ(completed, std::to_string(kept.size()) + "\n");

  // Queued rows (a worker may already have moved some on: every row counts).
  std::set<std::string> queued;
  std::istringstream rows(sqlite(db, "SELECT source_path FROM indexed_files"));
  for (std::string line; std::getline(rows, line);) queued.insert(line);
  std::set<std::string> expected;
  for (const auto& f : kept) expected.insert((fs::canonical(root) / f).string());
  EXPECT_EQ(queued, expected);
}

}  // namespace
}  // namespace tp
