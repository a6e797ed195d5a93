// A small RAII wrapper over the SQLite C API: one connection, its prepared
// statements, parameters bound by number, and typed column reads.
//
// The wrapper exists so that the state database code never touches a raw
// handle, never forgets to finalise or close, and never reads a column with
// SQLite's silent conversions (NULL read as 0, "abc" read as 0): every read
// states the type it expects and fails when the stored value is something else.
//
//     auto conn = TP_TRY(sqlite::Connection::open(path, flags, 5000ms));
//     auto st = TP_TRY(conn.prepare("SELECT status FROM indexed_files WHERE plugin_id = ?1"));
//     TP_TRY(st.bind({{1, plugin_id}}));
//     while (TP_TRY(st.step())) rows.push_back(TP_TRY(st.text(0)));
//
// Errors carry SQLite's own message ("database is locked", "file is not a
// database", "UNIQUE constraint failed: plugin_runs.id") and no added context;
// `Connection::error_code` tells the extended result code of the last failure.
// A connection and its statements belong to one thread at a time.
#pragma once

#include "common/error.hpp"

#include <chrono>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

struct sqlite3;
struct sqlite3_stmt;

namespace tp::sqlite {

// A value bound to one numbered parameter: NULL, a 64-bit integer or a text.
// There is deliberately no bool or double: flags are bound as 0 or 1 explicitly.
class Value {
 public:
  Value(std::nullopt_t) {}  // NOLINT: implicit by design
  Value(int64_t v) : v_(v) {}  // NOLINT
  Value(int32_t v) : v_(int64_t{v}) {}  // NOLINT
  Value(uint32_t v) : v_(int64_t{v}) {}  // NOLINT
  Value(std::string_view v) : v_(v) {}  // NOLINT
  Value(const std::string& v) : v_(std::string_view(v)) {}  // NOLINT
  Value(const char* v) : v_(std::string_view(v)) {}  // NOLINT
  Value(const std::optional<std::string>& v) {  // NOLINT
    if (v) v_ = std::string_view(*v);
  }
  Value(bool) = delete;

  const std::variant<std::monostate, int64_t, std::string_view>& get() const { return v_; }

 private:
  std::variant<std::monostate, int64_t, std::string_view> v_;
};

class Statement {
 public:
  Statement(Statement&& other) noexcept : stmt_(std::exchange(other.stmt_, nullptr)) {}
  Statement& operator=(Statement&& other) noexcept;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement();

  // Binds each value to its parameter number (?1 is 1). Texts are copied.
  Status bind(std::initializer_list<std::pair<int, Value>> params);

  // Advances by one step: true when a row is ready to read, false when done.
  Result<bool> step();
  // Steps to completion, discarding any rows (a write, or a PRAGMA that answers).
  Status run();
  // Back to before the first step with every parameter unbound, so the
  // statement runs again with new values without being prepared again.
  void reset();

  // Typed reads of the current row, by column position. A value of another
  // storage class fails with a message naming the column.
  Result<int64_t> integer(int col) const;
  Result<std::optional<int64_t>> optional_integer(int col) const;
  Result<std::string> text(int col) const;
  Result<std::optional<std::string>> optional_text(int col) const;

 private:
  friend class Connection;
  Statement(sqlite3_stmt* stmt) : stmt_(stmt) {}
  Error type_error(int col, const char* expected) const;
  Error last_error() const;

  sqlite3_stmt* stmt_ = nullptr;
};

class Connection {
 public:
  // Opens `path` with `flags` (SQLITE_OPEN_*) and installs a busy handler
  // that waits up to `busy_timeout` for another connection's lock.
  static Result<Connection> open(const std::string& path, int flags,
                                 std::chrono::milliseconds busy_timeout);

  Connection(Connection&& other) noexcept : db_(std::exchange(other.db_, nullptr)) {}
  Connection& operator=(Connection&& other) noexcept;
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  ~Connection();

  // Runs a batch of SQL texts in order, each to completion; rows are discarded.
  Status exec(const char* sql);
  Result<Statement> prepare(std::string_view sql);

  // Rows changed by the most recent INSERT, UPDATE or DELETE on this connection.
  int64_t changes() const;
  // Extended result code of the most recent failure on this connection.
  int error_code() const;

 private:
  explicit Connection(sqlite3* db) : db_(db) {}
  Error last_error() const;

  sqlite3* db_ = nullptr;
};

}  // namespace tp::sqlite
