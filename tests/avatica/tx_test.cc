// Transactions and typed parameters of the Avatica driver against the test
// Avatica server: what follows a commit or a rollback, and dates far from
// 1970.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "avatica/driver.h"
#include "avatica/errors/response_error.h"
#include "avatica/requests.pb.h"
#include "peers/avatica/avatica_server.h"
#include "sql/db.h"
#include "support/run_binary.h"

namespace kestrom::avatica {
namespace {

using testing::AvaticaServer;
using testing::ScriptedFault;

class AvaticaTxTest : public ::testing::Test {
 protected:
  // Registers the driver before sql::DB::Open looks up "avatica", and creates table t that the
  // tests insert into and count.
  void SetUp() override {
    RegisterAvaticaDriver();
    server_ = std::make_unique<AvaticaServer>(testing::AvaticaServerOptions{}, dir_.path() + "/db.sqlite");
    server_->Sql("create table t (k integer);");
    Result<std::shared_ptr<sql::DB>> db = sql::DB::Open("avatica", server_->url());
    ASSERT_TRUE(db);
    db_ = *db;
  }
  void TearDown() override {
    // db_ is null when SetUp stopped at the failed open.
    if (db_) db_->Close();
  }

  // Returns the request names from the first one named first up to the end of the log, and an
  // empty list if none has that name.
  std::vector<std::string> NamesAfter(const std::string& first) const {
    std::vector<std::string> out;
    bool seen = false;
    for (const auto& r : server_->Requests()) {
      if (r.name == first) seen = true;
      if (seen) out.push_back(r.name);
    }
    return out;
  }

  // Returns -1 when the query fails or yields no row; otherwise the count from the first column.
  int64_t CountRows() {
    Result<std::unique_ptr<sql::Rows>> rows = db_->Query(Context::Background(), "select count(*) from t");
    EXPECT_TRUE(rows) << rows.error().Text();
    if (!rows || !(*rows)->Next()) return -1;
    const int64_t n = std::get<int64_t>((*rows)->Row()[0]);
    (void)(*rows)->Close();
    return n;
  }

  testing::TempDir dir_;
  std::unique_ptr<AvaticaServer> server_;
  std::shared_ptr<sql::DB> db_;
};

TEST_F(AvaticaTxTest, CommitTurnsAutoCommitBackOn) {
  Result<std::unique_ptr<sql::Tx>> tx = db_->Begin(Context::Background());
  ASSERT_TRUE(tx) << tx.error().Text();
  ASSERT_TRUE((*tx)->Exec(Context::Background(), "insert into t values (1)"));
  ASSERT_TRUE((*tx)->Commit());
  // After the commit, the driver sends a ConnectionSyncRequest, the last request logged, and it
  // turns auto-commit back on.
  EXPECT_EQ(NamesAfter("CommitRequest"), (std::vector<std::string>{"CommitRequest", "ConnectionSyncRequest"}));
  wire::ConnectionSyncRequest sync;
  sync.ParseFromString(server_->Requests().back().wrapped);
  EXPECT_TRUE(sync.conn_props().auto_commit());
  EXPECT_EQ(CountRows(), 1);
}

TEST_F(AvaticaTxTest, ARefusedRollbackNeverCommitsTheWork) {
  Result<std::unique_ptr<sql::Tx>> tx = db_->Begin(Context::Background());
  ASSERT_TRUE(tx) << tx.error().Text();
  ASSERT_TRUE((*tx)->Exec(Context::Background(), "insert into t values (1)"));
  server_->Inject("RollbackRequest", ScriptedFault::kErrorResponse);
  Status st = (*tx)->Rollback();
  ASSERT_FALSE(st);
  // The error must carry the server's ResponseError.
  EXPECT_NE(st.error().Find<ResponseError>(), nullptr) << st.error().Text();
  // No auto-commit sync (which would commit the row): the connection is
  // given up, and closing it ends the server's transaction.
  EXPECT_EQ(NamesAfter("RollbackRequest"), (std::vector<std::string>{"RollbackRequest", "CloseConnectionRequest"}));
  EXPECT_EQ(CountRows(), 0);

  // The same for a refused commit.
  tx = db_->Begin(Context::Background());
  ASSERT_TRUE(tx) << tx.error().Text();
  ASSERT_TRUE((*tx)->Exec(Context::Background(), "insert into t values (2)"));
  // Drops the earlier log so this check sees only this transaction's traffic.
  server_->ClearRequests();
  server_->Inject("CommitRequest", ScriptedFault::kErrorResponse);
  ASSERT_FALSE((*tx)->Commit());
  EXPECT_EQ(NamesAfter("CommitRequest"), (std::vector<std::string>{"CommitRequest", "CloseConnectionRequest"}));
  EXPECT_EQ(CountRows(), 0);
}

TEST_F(AvaticaTxTest, DateParametersFarFromTheEpoch) {
  server_->Sql("create table d (day date, at timestamp);");
  Result<std::unique_ptr<sql::Stmt>> stmt = db_->Prepare(Context::Background(), "insert into d (day, at) values (?, ?)");
  ASSERT_TRUE(stmt) << stmt.error().Text();
  struct Case {
    // day is the expected day number and millis the expected milliseconds since the epoch for the
    // Time.
    sql::Time t;
    int64_t day, millis;
  };
  const Case cases[] = {
      {{253402214400, 0, 0}, 2932896, 253402214400000},                // 9999-12-31
      {{-1, 500'000'000, 0}, -1, -500},                                // 1969-12-31 23:59:59.5
      {{-62135596800, 0, 0}, -719162, -62135596800000},                // 0001-01-01
  };
  for (const Case& c : cases) {
    server_->ClearRequests();
    // The same Time is bound as both the date and the timestamp, and the last logged request is
    // that ExecuteRequest.
    Result<sql::ExecResult> r = (*stmt)->Exec(Context::Background(), {c.t, c.t});
    ASSERT_TRUE(r) << r.error().Text();
    wire::ExecuteRequest sent;
    sent.ParseFromString(server_->Requests().back().wrapped);
    ASSERT_EQ(sent.parameter_values_size(), 2);
    EXPECT_EQ(sent.parameter_values(0).type(), wire::Rep::JAVA_SQL_DATE);
    EXPECT_EQ(sent.parameter_values(0).number_value(), c.day);
    EXPECT_EQ(sent.parameter_values(1).type(), wire::Rep::JAVA_SQL_TIMESTAMP);
    EXPECT_EQ(sent.parameter_values(1).number_value(), c.millis);
  }
  ASSERT_TRUE((*stmt)->Close());
  Result<std::unique_ptr<sql::Rows>> rows = db_->Query(Context::Background(), "select max(day) from d");
  ASSERT_TRUE(rows);
  ASSERT_TRUE((*rows)->Next());
  // The stored date comes back as its day number.
  EXPECT_EQ((*rows)->Row()[0], sql::Value(int64_t{2932896}));
  (void)(*rows)->Close();

  // A point in time for a text parameter is refused, naming the type.
  Result<std::unique_ptr<sql::Stmt>> text = db_->Prepare(Context::Background(), "select ?");
  ASSERT_TRUE(text);
  // A Time bound to a parameter the server types as VARCHAR is refused, and the message names that
  // type.
  Result<sql::ExecResult> refused = (*text)->Exec(Context::Background(), {sql::Time{0, 0, 0}});
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().Text().find("parameter of type \"VARCHAR\""), std::string::npos) << refused.error().Text();
}

}  // namespace
}  // namespace kestrom::avatica
