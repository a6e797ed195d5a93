// The RAII wrapper over the SQLite C API: opening and closing connections,
// preparing, binding, stepping and finalising statements, and the typed reads
// that refuse SQLite's silent conversions.
#include "plugins/state_db/sqlite.hpp"

#include "common/text.hpp"

#include <sqlite3.h>

#include <fmt/format.h>

namespace tp::sqlite {
namespace {

// Names a column's storage class for type errors; any code other than the four value classes,
// which leaves SQLITE_NULL, reads as "NULL".
const char* storage_class_name(int type) {
  switch (type) {
    case SQLITE_INTEGER: return "integer";
    case SQLITE_FLOAT: return "real";
    case SQLITE_TEXT: return "text";
    case SQLITE_BLOB: return "blob";
    default: return "NULL";
  }
}

}  // namespace

// ---- Statement ----

Statement& Statement::operator=(Statement&& other) noexcept {
  // The self-move guard keeps a statement from finalising the handle it is about to take.
  // Otherwise the current handle is finalised first, and the source is left null so its destructor
  // finalises nothing.
  if (this != &other) {
    sqlite3_finalize(stmt_);
    stmt_ = std::exchange(other.stmt_, nullptr);
  }
  return *this;
}

// Finalising a null handle, as a moved-from statement holds, does nothing.
Statement::~Statement() { sqlite3_finalize(stmt_); }

// The message comes from the connection that owns the statement. It therefore describes the most
// recent failing call on that connection, so it is taken right after the call that failed.
Error Statement::last_error() const { return Error(sqlite3_errmsg(sqlite3_db_handle(stmt_))); }

Status Statement::bind(std::initializer_list<std::pair<int, Value>> params) {
  for (const auto& [index, value] : params) {
    int rc = SQLITE_OK;
    const auto& v = value.get();
    // The variant's empty alternative falls through to the last branch and binds SQL NULL.
    if (std::holds_alternative<int64_t>(v)) {
      rc = sqlite3_bind_int64(stmt_, index, std::get<int64_t>(v));
    } else if (std::holds_alternative<std::string_view>(v)) {
      auto text = std::get<std::string_view>(v);
      // SQLite binds NULL for a null pointer, and an empty view may carry one.
      rc = sqlite3_bind_text64(stmt_, index, text.data() ? text.data() : "", text.size(), SQLITE_TRANSIENT,
                               SQLITE_UTF8);
    } else {
      rc = sqlite3_bind_null(stmt_, index);
    }
    // The first failing bind stops the loop; parameters bound before it stay bound until reset
    // clears them.
    if (rc != SQLITE_OK) return last_error();
  }
  return {};
}

// Any other code, such as a lock wait that ran out or a constraint failure, becomes an error
// carrying the connection's message.
Result<bool> Statement::step() {
  const int rc = sqlite3_step(stmt_);
  if (rc == SQLITE_ROW) return true;
  if (rc == SQLITE_DONE) return false;
  return last_error();
}

Status Statement::run() {
  // The empty body just keeps stepping; the loop ends when step answers false, and a failing step
  // ends run with that step's error.
  while (TP_TRY(step())) {
  }
  return {};
}

void Statement::reset() {
  // Its result repeats the last step's failure, which that step already answered.
  (void)sqlite3_reset(stmt_);
  (void)sqlite3_clear_bindings(stmt_);
}

Error Statement::type_error(int col, const char* expected) const {
  const char* name = sqlite3_column_name(stmt_, col);
  // Example: a REAL in column 0 named status, read with text, gives "column status (0) holds real
  // where a text is required"; a null name prints as "?".
  return err("column {} ({}) holds {} where {} is required", name ? name : "?", col,
             storage_class_name(sqlite3_column_type(stmt_, col)), expected);
}

Result<int64_t> Statement::integer(int col) const {
  // The storage class is checked before reading, which is what refuses a NULL or a text that would
  // silently read as 0.
  if (sqlite3_column_type(stmt_, col) != SQLITE_INTEGER) return type_error(col, "an integer");
  return static_cast<int64_t>(sqlite3_column_int64(stmt_, col));
}

Result<std::optional<int64_t>> Statement::optional_integer(int col) const {
  // Only NULL gives an empty optional; any other class still goes through the strict read, so a
  // real fails rather than becoming absent.
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<int64_t>{};
  return std::optional<int64_t>(TP_TRY(integer(col)));
}

Result<std::string> Statement::text(int col) const {
  if (sqlite3_column_type(stmt_, col) != SQLITE_TEXT) return type_error(col, "a text");
  // sqlite3_column_text is called before sqlite3_column_bytes so the count is that of the UTF-8
  // form; a null pointer, possible for an empty value, becomes an empty string.
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(stmt_, col));
  // Building from the byte count keeps embedded NUL bytes instead of stopping at the first one.
  std::string value(data ? data : "", static_cast<size_t>(sqlite3_column_bytes(stmt_, col)));
  // Texts go on to the page as JSON; bytes another program stored are not text.
  if (!is_valid_utf8(value)) return type_error(col, "valid UTF-8 text");
  return value;
}

Result<std::optional<std::string>> Statement::optional_text(int col) const {
  if (sqlite3_column_type(stmt_, col) == SQLITE_NULL) return std::optional<std::string>{};
  return std::optional<std::string>(TP_TRY(text(col)));
}

// ---- Connection ----

Result<Connection> Connection::open(const std::string& path, int flags,
                                    std::chrono::milliseconds busy_timeout) {
  sqlite3* raw = nullptr;
  const int rc = sqlite3_open_v2(path.c_str(), &raw, flags, nullptr);
  // Even a failed open may hand back a handle that must be closed.
  Connection conn(raw);
  if (rc != SQLITE_OK) {
    // With no handle there is no connection to ask, so the message comes from the result code
    // alone.
    if (!raw) return Error(sqlite3_errstr(rc));
    return conn.last_error();
  }
  if (sqlite3_busy_timeout(raw, static_cast<int>(busy_timeout.count())) != SQLITE_OK)
    return conn.last_error();
  // From here on, failing calls on this connection return extended result codes rather than only
  // the primary ones.
  sqlite3_extended_result_codes(raw, 1);
  return conn;
}

Connection& Connection::operator=(Connection&& other) noexcept {
  if (this != &other) {
    // sqlite3_close_v2 accepts a null handle. When statements on the connection are still
    // unfinalised, it defers the close until the last one is finalised.
    sqlite3_close_v2(db_);
    db_ = std::exchange(other.db_, nullptr);
  }
  return *this;
}

Connection::~Connection() { sqlite3_close_v2(db_); }

Error Connection::last_error() const { return Error(sqlite3_errmsg(db_)); }

Status Connection::exec(const char* sql) {
  char* message = nullptr;
  const int rc = sqlite3_exec(db_, sql, nullptr, nullptr, &message);
  if (rc == SQLITE_OK) return {};
  // The Error is built before sqlite3_free releases the message; when sqlite3_exec gave no
  // message, the text comes from the result code.
  Error error(message ? message : sqlite3_errstr(rc));
  sqlite3_free(message);
  return error;
}

Result<Statement> Connection::prepare(std::string_view sql) {
  sqlite3_stmt* stmt = nullptr;
  // Passing the byte length lets the view be unterminated. With no tail pointer, only the first
  // statement in the text is compiled and the rest is ignored.
  const int rc = sqlite3_prepare_v2(db_, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(stmt);
    return last_error();
  }
  // SQL that is only whitespace or comments prepares successfully with a null handle, which would
  // otherwise give a Statement wrapping nothing.
  if (!stmt) return Error("empty SQL statement");
  return Statement(stmt);
}

int64_t Connection::changes() const { return sqlite3_changes64(db_); }

int Connection::error_code() const { return sqlite3_extended_errcode(db_); }

}  // namespace tp::sqlite
