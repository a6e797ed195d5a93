// A fresh state database in a temporary data folder for each test, with the
// clock pinned, and direct SQL access to set up rows and read columns back.
#pragma once

#include "common/time.hpp"
#include "plugins/state_db/state_db.hpp"

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace tp::testing {

namespace fs = std::filesystem;

// 2024-05-23T10:11:12Z
inline constexpr Instant kPinnedNow{1716459072, 0};

class StateDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/tp-state-db-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    tmp_ = tmpl;
    index_root_ = tmp_ / "Trawlpelican" / "index";
    auto opened = open_state_db({index_root_});
    ASSERT_TRUE(opened.ok()) << opened.error().full();
    db_ = *opened;
  }
  void TearDown() override { fs::remove_all(tmp_); }

  // Runs SQL on a connection of its own; fails the test on error.
  void exec(const std::string& sql) const {
    auto conn = open_connection(db_);
    ASSERT_TRUE(conn.ok()) << conn.error().full();
    auto done = conn->exec(sql.c_str());
    ASSERT_TRUE(done.ok()) << sql << ": " << done.error().full();
  }

  // Every row of a query as "a|b|c", NULL written as "NULL", whatever the types.
  std::vector<std::string> rows(const std::string& sql) const {
    sqlite3* raw = nullptr;
    std::vector<std::string> out;
    if (sqlite3_open(db_.sqlite_path.c_str(), &raw) != SQLITE_OK) {
      ADD_FAILURE() << sqlite3_errmsg(raw);
      sqlite3_close(raw);
      return out;
    }
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(raw, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) ADD_FAILURE() << sqlite3_errmsg(raw);
    while (st && sqlite3_step(st) == SQLITE_ROW) {
      std::string line;
      for (int c = 0; c < sqlite3_column_count(st); ++c) {
        if (c) line += "|";
        const auto* t = sqlite3_column_text(st, c);
        line += t ? reinterpret_cast<const char*>(t) : "NULL";
      }
      out.push_back(line);
    }
    sqlite3_finalize(st);
    sqlite3_close(raw);
    return out;
  }

  std::string row(const std::string& sql) const {
    auto all = rows(sql);
    return all.empty() ? "<no row>" : all.front();
  }

  ScopedClock clock_{kPinnedNow};
  fs::path tmp_;
  fs::path index_root_;
  StateDb db_;
};

}  // namespace tp::testing
