// Another process holding a state database's write lock: the sqlite3 command-line
// tool in a transaction that has written one row, until the test finishes it.
#pragma once

#include "support/eventually.hpp"

#include <cstdio>
#include <filesystem>
#include <string>

namespace tp::testing {

class HeldLock {
 public:
  // Starts the tool on `db` and waits until it holds the lock: it writes `flag`
  // only after its insert went through.
  HeldLock(const std::filesystem::path& db, const std::filesystem::path& flag) {
    pipe_ = ::popen(("sqlite3 '" + db.native() + "' >/dev/null").c_str(), "w");
    if (!pipe_) return;
    const std::string script = "BEGIN IMMEDIATE;\nINSERT INTO scan_roots (root_path) VALUES ('/cli');\n.once '" +
                               flag.native() + "'\nSELECT 'locked';\n";
    std::fputs(script.c_str(), pipe_);
    std::fflush(pipe_);
    held_ = eventually([&] { return std::filesystem::exists(flag); }, std::chrono::seconds(10));
  }
  bool held() const { return held_; }
  // Ends the transaction with `sql` ("COMMIT;" or "ROLLBACK;") and the tool with it.
  void finish(const char* sql) {
    std::fputs(sql, pipe_);
    std::fputs("\n.quit\n", pipe_);
    std::fflush(pipe_);
    ::pclose(pipe_);
    pipe_ = nullptr;
  }
  ~HeldLock() {
    if (pipe_) finish("ROLLBACK;");
  }
  HeldLock(const HeldLock&) = delete;
  HeldLock& operator=(const HeldLock&) = delete;

 private:
  FILE* pipe_ = nullptr;
  bool held_ = false;
};

}  // namespace tp::testing
