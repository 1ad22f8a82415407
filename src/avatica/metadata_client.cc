/*
 * Implements MetadataClient over a driver Conn it owns. Each catalog method fills its wire
 * request, and call() stamps the connection id on it, sends it through Conn::Call expecting a
 * ResultSetResponse, and wraps that single reply in a Rows cursor. NewMetaDataClient opens the
 * Conn through the driver's Connector under a fresh Context, bounded only by the optional open
 * time-out. An empty connection id is taken as no open connection: call() then fails without
 * sending, and the destructor sends no close.
 */
#include "avatica/metadata_client.h"

#include <tuple>

#include <utility>
#include <vector>

#include "avatica/conn.h"
#include "avatica/driver.h"
#include "avatica/requests.pb.h"
#include "avatica/responses.pb.h"
#include "avatica/rows.h"

namespace kestrom::avatica {
namespace {

class metaDataClient final : public MetadataClient {
 public:
  explicit metaDataClient(std::unique_ptr<Conn> conn) : conn_(std::move(conn)) {}
  // A destructor cannot report a failure, so the close result is dropped; with no connection id
  // there is nothing to close.
  ~metaDataClient() override {
    if (!conn_->connection_id().empty()) (void)conn_->Close();
  }

  Status Close() override { return conn_->Close(); }

  Result<Cursor> GetCataLogs(const Context& ctx) override {
    wire::CatalogsRequest req;
    return call(ctx, req);
  }

  Result<Cursor> GetSchemas(const Context& ctx, const std::string& catalog, const std::string& schema) override {
    wire::SchemasRequest req;
    req.set_catalog(catalog);
    req.set_schema_pattern(schema);
    // The flag marks the filter as present only when text was given: "db1" goes out with
    // has_schema_pattern true, and "" goes out unflagged as no filter.
    req.set_has_schema_pattern(!schema.empty());
    return call(ctx, req);
  }

  Result<Cursor> GetTableTypes(const Context& ctx) override {
    wire::TableTypesRequest req;
    return call(ctx, req);
  }

  Result<Cursor> GetTables(const Context& ctx, const std::string& catalog, const std::string& schema,
                           const std::string& table) override {
    wire::TablesRequest req;
    setTableFilters(req, catalog, schema, table);
    return call(ctx, req);
  }

  Result<Cursor> GetColumns(const Context& ctx, const std::string& catalog, const std::string& schema,
                            const std::string& table, const std::string& column) override {
    wire::ColumnsRequest req;
    setTableFilters(req, catalog, schema, table);
    req.set_column_name_pattern(column);
    req.set_has_column_name_pattern(!column.empty());
    return call(ctx, req);
  }

  Conn& conn() override { return *conn_; }

 private:
  // The catalog, schema and table filters of TablesRequest and
  // ColumnsRequest; the catalog is never flagged.
  template <typename Request>
  static void setTableFilters(Request& req, const std::string& catalog, const std::string& schema,
                              const std::string& table) {
    req.set_catalog(catalog);
    req.set_schema_pattern(schema);
    req.set_has_schema_pattern(!schema.empty());
    req.set_table_name_pattern(table);
    req.set_has_table_name_pattern(!table.empty());
  }

  // Every catalog request names the connection in the same way.
  template <typename Request>
  Result<Cursor> call(const Context& ctx, Request& req) {
    // Checked before anything is built or sent, so a closed client fails with ErrBadConn and
    // causes no traffic.
    if (conn_->connection_id().empty()) return Fail(sql::ErrBadConn());
    req.set_connection_id(conn_->connection_id());
    Result<std::unique_ptr<wire::ResultSetResponse>> reply = conn_->Call<wire::ResultSetResponse>(ctx, req);
    if (!reply) return Fail(reply.error());
    // The statement id is read before the reply is moved out below, because the moved-from message
    // is not read again.
    const uint32_t statement = (*reply)->statement_id();
    std::vector<wire::ResultSetResponse> results;
    results.push_back(std::move(**reply));
    // close_statement is false, so closing the cursor sends nothing; the server statement goes
    // away with the connection.
    return Cursor(std::make_unique<Rows>(conn_.get(), ctx, statement, std::move(results),
                                         /*close_statement=*/false));
  }

  std::unique_ptr<Conn> conn_;
};

}  // namespace

Result<std::unique_ptr<MetadataClient>> NewMetaDataClient(const Context&, const std::string& dsn,
                                                          Clock::duration open_timeout) {
  std::unique_ptr<Connector> connector = NewConnector(dsn);
  Context opening = Context::Background();
  // A no-op default lets the release below run unconditionally whether or not a time-out was set.
  CancelFunc release = [] {};
  // A zero or negative time-out leaves the opening with no deadline.
  if (open_timeout > Clock::duration::zero()) std::tie(opening, release) = Context::WithTimeout(opening, open_timeout);
  Result<std::unique_ptr<sql::DriverConn>> opened = connector->Connect(opening);
  // Connect has returned, so the opening Context is released at once; later calls run under their
  // callers' Contexts.
  release();
  // The prefix names the step, and the original error stays reachable as the cause.
  if (!opened) return Fail(Error::WithCause("get connection failed: " + opened.error().Text(), opened.error()));
  // The driver's connections are always its Conn.
  std::unique_ptr<Conn> conn(static_cast<Conn*>(opened->release()));
  return std::unique_ptr<MetadataClient>(std::make_unique<metaDataClient>(std::move(conn)));
}

}  // namespace kestrom::avatica
