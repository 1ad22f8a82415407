// MetadataClient: the catalog calls of the Avatica protocol (catalogs,
// schemas, tables, table types, columns) on a connection of its own,
// outside the SQL access layer.
//
//   auto client = avatica::NewMetaDataClient(ctx, dsn);
//   auto rows = (*client)->GetColumns(ctx, "", "db1", "t1", "");
//   ... (*rows)->Columns(), (*rows)->Next(values) ...
//   (*client)->Close();
//
// Filters: an empty text means "no filter" and goes out as such; every
// filter that is given is sent as present (its has_* flag set), because
// servers from Avatica 1.18.0 on read an unflagged field as null and would
// list everything. The catalog is never flagged. The filters are LIKE
// patterns: "_" and "%" match any character(s); callers that look for one
// real name keep only the rows that match it exactly.
//
// The rows are the server's answer, passed through unchanged. Closing a
// cursor sends nothing; the server statement belongs to the connection
// and goes with it at Close. A cursor must not be used after the client
// is closed or destroyed.
//
// Failures: "get connection failed: <cause>" from NewMetaDataClient; every
// call after Close is sql::ErrBadConn() and sends nothing; a server's error
// reply is a ResponseError; transport failures keep their text.
//
// Cancellation: the opening runs under a Context of its own, bounded by
// the open time-out given; each catalog call and its fetches run under
// the caller's Context.
//
// Threading: one caller at a time.
#ifndef KESTROM_AVATICA_METADATA_CLIENT_H_
#define KESTROM_AVATICA_METADATA_CLIENT_H_

#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "sql/driver.h"

namespace kestrom::avatica {

class Conn;

class MetadataClient {
 public:
  virtual ~MetadataClient() = default;
  // Sends CloseConnectionRequest; later calls fail with ErrBadConn.
  virtual Status Close() = 0;
  using Cursor = std::unique_ptr<sql::DriverRows>;
  virtual Result<Cursor> GetCataLogs(const Context& ctx) = 0;
  virtual Result<Cursor> GetColumns(const Context& ctx, const std::string& catalog, const std::string& schema_pattern,
                                    const std::string& table_name_pattern,
                                    const std::string& column_name_pattern) = 0;
  virtual Result<Cursor> GetSchemas(const Context& ctx, const std::string& catalog,
                                    const std::string& schema_pattern) = 0;
  virtual Result<Cursor> GetTableTypes(const Context& ctx) = 0;
  virtual Result<Cursor> GetTables(const Context& ctx, const std::string& catalog, const std::string& schema_pattern,
                                   const std::string& table_name_pattern) = 0;
  // The connection underneath, for everything else it offers.
  virtual Conn& conn() = 0;
};

// Opens a connection with the data-source text (as the driver's Connector
// does, with no extra properties). `ctx` is not used: the opening is not
// cancelled.
// `open_timeout`, when above zero, bounds the opening (its two requests):
// past it the opening fails with the deadline error inside.
Result<std::unique_ptr<MetadataClient>> NewMetaDataClient(const Context& ctx, const std::string& dsn,
                                                          Clock::duration open_timeout = {});

}  // namespace kestrom::avatica

#endif  // KESTROM_AVATICA_METADATA_CLIENT_H_
