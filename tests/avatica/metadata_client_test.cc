// The Avatica metadata client against the test Avatica server: the catalog
// requests it sends (presence flags above all), the rows it hands back,
// its life after Close, and its failures.
#include <gtest/gtest.h>

#include "avatica/errors/response_error.h"
#include "avatica/metadata_client.h"
#include "avatica/requests.pb.h"
#include "peers/avatica/avatica_server.h"
#include "sql/driver.h"
#include "support/run_binary.h"

namespace kestrom::avatica {
namespace {

using testing::AvaticaServer;
using testing::AvaticaServerOptions;
using testing::ScriptedFault;
using testing::TempDir;

class MetadataClientTest : public ::testing::Test {
 protected:
  void SetUp() override {
    server_ = std::make_unique<AvaticaServer>(AvaticaServerOptions{}, dir_.path() + "/db.sqlite");
    server_->AddSchema("S1");
    server_->AddSchema("S2");
    server_->Sql(
        "CREATE TABLE S1.T1 (a INT, b_c VARCHAR(10)); CREATE TABLE S1.TX1 (z INT);"
        "CREATE TABLE S2.T1 (other DOUBLE); CREATE TABLE plain (p INT);");
  }

  std::unique_ptr<MetadataClient> Open() {
    auto client = NewMetaDataClient(Context::Background(), server_->url() + "?frameMaxSize=1000");
    EXPECT_TRUE(client) << (client ? "" : client.error().Text());
    return client ? std::move(*client) : nullptr;
  }

  // The rows of a cursor as "v1|v2|..." lines (texts and integers).
  static std::vector<std::string> Lines(sql::DriverRows& rows) {
    std::vector<std::string> out;
    std::vector<sql::Value> row(rows.Columns().size());
    while (rows.Next(row)) {
      std::string line;
      for (size_t i = 0; i < row.size(); ++i) {
        if (i > 0) line += "|";
        if (auto* s = std::get_if<std::string>(&row[i])) line += *s;
        if (auto* n = std::get_if<int64_t>(&row[i])) line += std::to_string(*n);
      }
      out.push_back(line);
    }
    return out;
  }

  template <typename Request>
  Request Last(const std::string& name) const {
    Request req;
    for (const auto& r : server_->Requests()) {
      if (r.name == name) req.ParseFromString(r.wrapped);
    }
    return req;
  }

  TempDir dir_;
  std::unique_ptr<AvaticaServer> server_;
};

TEST_F(MetadataClientTest, ColumnsFlagEveryGivenFilterAndNeverTheCatalog) {
  auto client = Open();
  ASSERT_TRUE(client);
  struct Case {
    std::string schema, table, column;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      // The same table name in two schemas: only the one asked for.
      {"S1", "T1", "", {"kestrom|S1|T1|a|INTEGER|1", "kestrom|S1|T1|b_c|VARCHAR|2"}},
      {"S2", "T1", "", {"kestrom|S2|T1|other|DOUBLE|1"}},
      {"S1", "T1", "b_c", {"kestrom|S1|T1|b_c|VARCHAR|2"}},
      // The values are LIKE patterns: "_" matches any character.
      {"S1", "T_1", "", {"kestrom|S1|TX1|z|INTEGER|1"}},
      // Nothing given: every column of every table.
      {"", "", "", {}},
  };
  for (const Case& c : cases) {
    auto rows = client->GetColumns(Context::Background(), "", c.schema, c.table, c.column);
    ASSERT_TRUE(rows) << rows.error().Text();
    EXPECT_EQ((*rows)->Columns(), (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "COLUMN_NAME",
                                                            "TYPE_NAME", "ORDINAL_POSITION"}));
    const std::vector<std::string> lines = Lines(**rows);
    if (c.want.empty()) {
      EXPECT_EQ(lines.size(), 5u) << c.schema << "." << c.table;
    } else {
      EXPECT_EQ(lines, c.want) << c.schema << "." << c.table;
    }
    EXPECT_TRUE((*rows)->Close());
    const auto req = Last<wire::ColumnsRequest>("ColumnsRequest");
    EXPECT_EQ(req.catalog(), "");
    EXPECT_FALSE(req.has_catalog());
    EXPECT_EQ(req.schema_pattern(), c.schema);
    EXPECT_EQ(req.has_schema_pattern(), !c.schema.empty());
    EXPECT_EQ(req.table_name_pattern(), c.table);
    EXPECT_EQ(req.has_table_name_pattern(), !c.table.empty());
    EXPECT_EQ(req.column_name_pattern(), c.column);
    EXPECT_EQ(req.has_column_name_pattern(), !c.column.empty());
  }
  EXPECT_TRUE(client->Close());
}

TEST_F(MetadataClientTest, CatalogsSchemasTablesAndTypes) {
  auto client = Open();
  ASSERT_TRUE(client);
  const Context& ctx = Context::Background();
  auto catalogs = client->GetCataLogs(ctx);
  ASSERT_TRUE(catalogs);
  EXPECT_EQ(Lines(**catalogs), std::vector<std::string>{"kestrom"});

  auto schemas = client->GetSchemas(ctx, "", "S%");
  ASSERT_TRUE(schemas);
  EXPECT_EQ(Lines(**schemas), (std::vector<std::string>{"S1|kestrom", "S2|kestrom"}));
  const auto sreq = Last<wire::SchemasRequest>("SchemasRequest");
  EXPECT_TRUE(sreq.has_schema_pattern());
  EXPECT_FALSE(sreq.has_catalog());

  auto tables = client->GetTables(ctx, "", "", "T1");
  ASSERT_TRUE(tables);
  EXPECT_EQ(Lines(**tables), (std::vector<std::string>{"kestrom|S1|T1|TABLE", "kestrom|S2|T1|TABLE"}));
  const auto treq = Last<wire::TablesRequest>("TablesRequest");
  EXPECT_FALSE(treq.has_schema_pattern());
  EXPECT_TRUE(treq.has_table_name_pattern());
  EXPECT_FALSE(treq.has_type_list());
  EXPECT_EQ(treq.type_list_size(), 0);

  auto types = client->GetTableTypes(ctx);
  ASSERT_TRUE(types);
  EXPECT_EQ(Lines(**types), std::vector<std::string>{"TABLE"});

  // Closing a cursor sends nothing; Close ends the connection.
  server_->ClearRequests();
  EXPECT_TRUE((*types)->Close());
  EXPECT_TRUE(server_->Requests().empty());
  EXPECT_TRUE(client->Close());
  EXPECT_TRUE(server_->OpenConnectionIds().empty());
}

TEST_F(MetadataClientTest, AfterCloseEveryCallIsABadConnectionAndSendsNothing) {
  auto client = Open();
  ASSERT_TRUE(client);
  ASSERT_TRUE(client->Close());
  server_->ClearRequests();
  const Context& ctx = Context::Background();
  EXPECT_TRUE(client->GetCataLogs(ctx).error().Is(sql::ErrBadConn()));
  EXPECT_TRUE(client->GetSchemas(ctx, "", "").error().Is(sql::ErrBadConn()));
  EXPECT_TRUE(client->GetTables(ctx, "", "", "").error().Is(sql::ErrBadConn()));
  EXPECT_TRUE(client->GetTableTypes(ctx).error().Is(sql::ErrBadConn()));
  EXPECT_TRUE(client->GetColumns(ctx, "", "", "", "").error().Is(sql::ErrBadConn()));
  EXPECT_TRUE(server_->Requests().empty());
}

TEST_F(MetadataClientTest, Failures) {
  // A text that is no address.
  auto bad = NewMetaDataClient(Context::Background(), "::not an address");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text().rfind("get connection failed: unable to open connection: ", 0), 0u)
      << bad.error().Text();

  // A cancelled context does not stop the opening.
  auto [cancelled, cancel] = Context::WithCancel(Context::Background());
  cancel();
  auto opened = NewMetaDataClient(cancelled, server_->url());
  ASSERT_TRUE(opened) << opened.error().Text();

  // A server's error reply comes back as its ResponseError.
  server_->Inject("ColumnsRequest", ScriptedFault::kErrorResponse);
  auto refused = (*opened)->GetColumns(Context::Background(), "", "S1", "T1", "");
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Find<ResponseError>(), nullptr) << refused.error().Text();
  // A cancelled call sends nothing that succeeds.
  auto stopped = (*opened)->GetColumns(cancelled, "", "S1", "T1", "");
  EXPECT_FALSE(stopped);
}

}  // namespace
}  // namespace kestrom::avatica
