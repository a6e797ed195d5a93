// The shape every statement function shares, kept in one place: run one SQL
// text with numbered parameters on a connection, either as a write (answering
// the changed-row count) or as a query collected into a list of rows.
// Internal to the state database code.
#pragma once

#include "common/error.hpp"
#include "plugins/state_db/sqlite.hpp"

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace tp::state_db_detail {

using Params = std::initializer_list<std::pair<int, sqlite::Value>>;

template <typename R>
struct ResultValue;
template <typename T>
struct ResultValue<Result<T>> {
  using type = T;
};
template <typename ReadRow>
using RowOf = typename ResultValue<std::invoke_result_t<ReadRow, const sqlite::Statement&>>::type;

// Runs a write to completion; answers the number of rows it changed.
inline Result<int64_t> write(sqlite::Connection& conn, std::string_view sql, Params params) {
  auto st = TP_TRY(conn.prepare(sql));
  TP_TRY(st.bind(params));
  TP_TRY(st.run());
  return conn.changes();
}

// Steps through every row of a query, reading each with `read_row`
// (a `Result<T>(const sqlite::Statement&)`), in the order the query yields them.
template <typename ReadRow>
Result<std::vector<RowOf<ReadRow>>> query(sqlite::Connection& conn, std::string_view sql, Params params,
                                          ReadRow read_row) {
  auto st = TP_TRY(conn.prepare(sql));
  TP_TRY(st.bind(params));
  std::vector<RowOf<ReadRow>> rows;
  while (TP_TRY(st.step())) rows.push_back(TP_TRY(read_row(st)));
  return rows;
}

}  // namespace tp::state_db_detail
