// The functions of the MariaDB client library that the MySQL driver calls,
// bound at run time.
//
// The program is not linked against libmariadb: MariaDbApi::Get() loads
// "libmariadb.so.3" on its first call, binds every function below and
// calls mysql_library_init once, so that a process that never speaks MySQL
// maps neither libmariadb nor the TLS and compression libraries that it
// pulls in. Callers call through the table under the functions' own names,
// with their own types:
//
//   Result<const MariaDbApi*> api = MariaDbApi::Get();
//   if (!api) return Fail(api.error());  // "cannot load libmariadb.so.3: ..."
//   MYSQL* m = (*api)->mysql_init(nullptr);
//
// Failures (kept: every later call returns the same one): "cannot load
// libmariadb.so.3: <loader text>", "cannot find <function> in
// libmariadb.so.3: <loader text>".
//
// Lifetime and threading: the table and the library live until the process
// ends. Get() may be called from any thread; the first call does the work
// (mysql_library_init included, before any handle is made), concurrent
// ones wait for it. The table itself is immutable; the rules of the library
// for its handles stay the caller's.
//
// Only the driver's .cc files and its internal headers include this header
// (it brings in <mysql.h> for the types).
#ifndef KESTROM_MYSQL_MARIADB_API_H_
#define KESTROM_MYSQL_MARIADB_API_H_

#include <mysql.h>

#include "base/error.h"

namespace kestrom::mysql {

struct MariaDbApi {
  // The loaded table, or why it could not be loaded.
  static Result<const MariaDbApi*> Get();

  // mysql_library_init is the header's name (a macro) for this function.
  decltype(&::mysql_server_init) mysql_server_init = nullptr;

  // Connections.
  decltype(&::mysql_init) mysql_init = nullptr;
  decltype(&::mysql_options) mysql_options = nullptr;
  decltype(&::mysql_optionsv) mysql_optionsv = nullptr;
  decltype(&::mysql_real_connect_start) mysql_real_connect_start = nullptr;
  decltype(&::mysql_real_connect_cont) mysql_real_connect_cont = nullptr;
  decltype(&::mysql_get_timeout_value_ms) mysql_get_timeout_value_ms = nullptr;
  decltype(&::mysql_get_socket) mysql_get_socket = nullptr;
  decltype(&::mysql_thread_id) mysql_thread_id = nullptr;
  decltype(&::mysql_ping) mysql_ping = nullptr;
  decltype(&::mysql_close) mysql_close = nullptr;
  decltype(&::mysql_errno) mysql_errno = nullptr;
  decltype(&::mysql_error) mysql_error = nullptr;
  decltype(&::mysql_sqlstate) mysql_sqlstate = nullptr;

  // Plain queries and their results.
  decltype(&::mysql_real_query) mysql_real_query = nullptr;
  decltype(&::mysql_use_result) mysql_use_result = nullptr;
  decltype(&::mysql_field_count) mysql_field_count = nullptr;
  decltype(&::mysql_affected_rows) mysql_affected_rows = nullptr;
  decltype(&::mysql_insert_id) mysql_insert_id = nullptr;
  decltype(&::mysql_more_results) mysql_more_results = nullptr;
  decltype(&::mysql_next_result) mysql_next_result = nullptr;
  decltype(&::mysql_num_fields) mysql_num_fields = nullptr;
  decltype(&::mysql_fetch_fields) mysql_fetch_fields = nullptr;
  decltype(&::mysql_fetch_row) mysql_fetch_row = nullptr;
  decltype(&::mysql_fetch_lengths) mysql_fetch_lengths = nullptr;
  decltype(&::mysql_free_result) mysql_free_result = nullptr;

  // Prepared statements.
  decltype(&::mysql_stmt_init) mysql_stmt_init = nullptr;
  decltype(&::mysql_stmt_prepare) mysql_stmt_prepare = nullptr;
  decltype(&::mysql_stmt_param_count) mysql_stmt_param_count = nullptr;
  decltype(&::mysql_stmt_bind_param) mysql_stmt_bind_param = nullptr;
  decltype(&::mysql_stmt_execute) mysql_stmt_execute = nullptr;
  decltype(&::mysql_stmt_field_count) mysql_stmt_field_count = nullptr;
  decltype(&::mysql_stmt_affected_rows) mysql_stmt_affected_rows = nullptr;
  decltype(&::mysql_stmt_insert_id) mysql_stmt_insert_id = nullptr;
  decltype(&::mysql_stmt_result_metadata) mysql_stmt_result_metadata = nullptr;
  decltype(&::mysql_stmt_bind_result) mysql_stmt_bind_result = nullptr;
  decltype(&::mysql_stmt_fetch) mysql_stmt_fetch = nullptr;
  decltype(&::mysql_stmt_fetch_column) mysql_stmt_fetch_column = nullptr;
  decltype(&::mysql_stmt_free_result) mysql_stmt_free_result = nullptr;
  decltype(&::mysql_stmt_more_results) mysql_stmt_more_results = nullptr;
  decltype(&::mysql_stmt_next_result) mysql_stmt_next_result = nullptr;
  decltype(&::mysql_stmt_close) mysql_stmt_close = nullptr;
  decltype(&::mysql_stmt_errno) mysql_stmt_errno = nullptr;
  decltype(&::mysql_stmt_error) mysql_stmt_error = nullptr;
  decltype(&::mysql_stmt_sqlstate) mysql_stmt_sqlstate = nullptr;
};

}  // namespace kestrom::mysql

#endif  // KESTROM_MYSQL_MARIADB_API_H_
