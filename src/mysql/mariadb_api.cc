#include "mysql/mariadb_api.h"

#include "port/shared_library.h"

namespace kestrom::mysql {
namespace {

using port::SharedLibrary;

// The only name handed to the loader, so in BindAll the first library of the span is this one.
constexpr const char* kSoname = "libmariadb.so.3";

Status BindConnections(const SharedLibrary& lib, MariaDbApi& api) {
  KESTROM_BIND_SYMBOL(lib, api, mysql_server_init);
  KESTROM_BIND_SYMBOL(lib, api, mysql_init);
  KESTROM_BIND_SYMBOL(lib, api, mysql_options);
  KESTROM_BIND_SYMBOL(lib, api, mysql_optionsv);
  KESTROM_BIND_SYMBOL(lib, api, mysql_real_connect_start);
  KESTROM_BIND_SYMBOL(lib, api, mysql_real_connect_cont);
  KESTROM_BIND_SYMBOL(lib, api, mysql_get_timeout_value_ms);
  KESTROM_BIND_SYMBOL(lib, api, mysql_get_socket);
  KESTROM_BIND_SYMBOL(lib, api, mysql_thread_id);
  KESTROM_BIND_SYMBOL(lib, api, mysql_ping);
  KESTROM_BIND_SYMBOL(lib, api, mysql_close);
  KESTROM_BIND_SYMBOL(lib, api, mysql_errno);
  KESTROM_BIND_SYMBOL(lib, api, mysql_error);
  KESTROM_BIND_SYMBOL(lib, api, mysql_sqlstate);
  return {};
}

Status BindQueries(const SharedLibrary& lib, MariaDbApi& api) {
  KESTROM_BIND_SYMBOL(lib, api, mysql_real_query);
  KESTROM_BIND_SYMBOL(lib, api, mysql_use_result);
  KESTROM_BIND_SYMBOL(lib, api, mysql_field_count);
  KESTROM_BIND_SYMBOL(lib, api, mysql_affected_rows);
  KESTROM_BIND_SYMBOL(lib, api, mysql_insert_id);
  KESTROM_BIND_SYMBOL(lib, api, mysql_more_results);
  KESTROM_BIND_SYMBOL(lib, api, mysql_next_result);
  KESTROM_BIND_SYMBOL(lib, api, mysql_num_fields);
  KESTROM_BIND_SYMBOL(lib, api, mysql_fetch_fields);
  KESTROM_BIND_SYMBOL(lib, api, mysql_fetch_row);
  KESTROM_BIND_SYMBOL(lib, api, mysql_fetch_lengths);
  KESTROM_BIND_SYMBOL(lib, api, mysql_free_result);
  return {};
}

Status BindStatements(const SharedLibrary& lib, MariaDbApi& api) {
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_init);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_prepare);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_param_count);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_bind_param);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_execute);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_field_count);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_affected_rows);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_insert_id);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_result_metadata);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_bind_result);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_fetch);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_fetch_column);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_free_result);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_more_results);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_next_result);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_close);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_errno);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_error);
  KESTROM_BIND_SYMBOL(lib, api, mysql_stmt_sqlstate);
  return {};
}

// Binds every function, then initialises the library once for the
// process. Its result is not read: a library that failed to initialise
// makes no handle, and mysql_init reports that.
Status BindAll(std::span<const SharedLibrary> libs, MariaDbApi& api) {
  const SharedLibrary& lib = libs[0];
  // The groups are bound in order and the first failing one ends the binding, so a table is kept
  // only when every function of all three groups was found.
  if (Status bound = BindConnections(lib, api); !bound) return bound;
  if (Status bound = BindQueries(lib, api); !bound) return bound;
  if (Status bound = BindStatements(lib, api); !bound) return bound;
  (void)api.mysql_server_init(0, nullptr, nullptr);
  return {};
}

}  // namespace

Result<const MariaDbApi*> MariaDbApi::Get() {
  // Handles made through the table may outlive any owner but the process.
  static const Result<MariaDbApi> table = port::LoadForProcess<MariaDbApi>({kSoname}, BindAll);
  // On success the pointer refers to this static table, which lives until the process ends, so
  // callers may keep it without owning anything.
  return port::TableOf(table);
}

}  // namespace kestrom::mysql
