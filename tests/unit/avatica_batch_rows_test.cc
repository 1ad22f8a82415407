// The rows of a batch, encoded as they are queued, against the encoding of
// the same ExecuteBatchRequest message built value by value; and the
// envelope's head against the encoding of the WireMessage.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "avatica/batch_rows.h"
#include "avatica/common.pb.h"
#include "avatica/http_client.h"
#include "avatica/requests.pb.h"
#include "avatica/stmt.h"

namespace kestrom::avatica {
namespace {

using Row = std::vector<sql::Value>;

// Builds parameters with only the type name set, which is all that both encoding paths below are
// given to choose how each value goes.
std::vector<wire::AvaticaParameter> Parameters(const std::vector<std::string>& types) {
  std::vector<wire::AvaticaParameter> out(types.size());
  for (size_t i = 0; i < types.size(); ++i) out[i].set_type_name(types[i]);
  return out;
}

// The request as a message of the rows' typed values.
std::string MessageBytes(const std::string& connection_id, uint32_t statement_id, const std::vector<Row>& rows,
                         const std::vector<wire::AvaticaParameter>& parameters) {
  // The reference path: each row becomes one UpdateBatch through ParametersToTypedValues, and the
  // whole request is serialized by the generated code.
  wire::ExecuteBatchRequest req;
  req.set_connection_id(connection_id);
  req.set_statement_id(statement_id);
  for (const Row& row : rows) {
    Result<std::vector<wire::TypedValue>> values = ParametersToTypedValues(row, parameters);
    EXPECT_TRUE(values) << values.error().Text();
    wire::UpdateBatch* update = req.add_updates();
    for (wire::TypedValue& v : *values) *update->add_parameter_values() = std::move(v);
  }
  return req.SerializeAsString();
}

// The path under test: rows are encoded one by one as they are appended. The request head is built
// on its own and prepended. The result must equal MessageBytes byte for byte.
std::string EncodedBytes(const std::string& connection_id, uint32_t statement_id, const std::vector<Row>& rows,
                         const std::vector<wire::AvaticaParameter>& parameters) {
  BatchRows batch;
  for (const Row& row : rows) {
    Status st = AppendBatchRow(batch, row, parameters);
    EXPECT_TRUE(st) << st.error().Text();
  }
  // rows() counts only appended rows, so every row here must have been accepted.
  EXPECT_EQ(batch.rows(), rows.size());
  return BatchRows::RequestHead(connection_id, statement_id) + std::string(batch.encoded_rows());
}

TEST(AvaticaBatchRowsTest, RowsEncodeAsTheMessageDoes) {
  const std::string long_text(200, 'x');    // a value whose length takes two bytes
  const std::string huge_text(20000, 'y');  // three bytes, in a row of three
  // The same value goes to every time column of the "points in time" case.
  const sql::Time t{1'577'934'245, 678'000'000, 8 * 3600};
  struct Case {
    const char* name;
    std::vector<std::string> types;
    std::vector<Row> rows;
  };
  // Each case is one column list and its rows. The "nulls" case sends a string and a double to
  // DECIMAL, a float to REAL and an unsigned number to BIGINT; both paths must treat them alike,
  // whatever that is.
  const std::vector<Case> cases = {
      {"the import's columns",
       {"BIGINT", "VARCHAR", "DOUBLE", "BOOLEAN", "TIMESTAMP"},
       {{int64_t{1}, std::string("name-1"), 1.25, false, int64_t{1'700'000'000'001}},
        {int64_t{3}, std::string("name-3"), 3.75, true, int64_t{1'700'000'000'003}}}},
      {"defaults that proto3 leaves out",
       {"BIGINT", "VARCHAR", "DOUBLE", "BOOLEAN", "VARBINARY"},
       {{int64_t{0}, std::string(), 0.0, false, sql::Bytes{""}}}},
      {"edges of numbers",
       {"BIGINT", "BIGINT", "BIGINT", "DOUBLE", "DOUBLE", "DOUBLE", "DOUBLE"},
       {{std::numeric_limits<int64_t>::min(), std::numeric_limits<int64_t>::max(), int64_t{-1}, -0.0,
         std::numeric_limits<double>::infinity(), std::nan(""), -1e-300}}},
      {"nulls, kinds the layer passes through",
       {"BIGINT", "VARCHAR", "DECIMAL", "DECIMAL", "REAL", "BIGINT"},
       {{sql::Null{}, sql::Null{}, std::string("12.50"), 2.5, 1.5f, uint64_t{7}}}},
      {"points in time",
       {"DATE", "TIME", "TIMESTAMP", "UNSIGNED_DATE", "UNSIGNED_TIME", "UNSIGNED_TIMESTAMP"},
       {{t, t, t, t, t, t}}},
      {"long values and rows",
       {"VARCHAR", "VARCHAR", "VARBINARY"},
       {{long_text, huge_text, sql::Bytes{long_text}}, {std::string("a"), long_text, sql::Bytes{"\x00\xff"}}}},
      {"rows of no values", {}, {{}, {}}},
      {"no rows", {"BIGINT"}, {}},
  };
  // Each case runs twice: once with a non-default connection and statement, and once with "" and
  // 0.
  for (const Case& c : cases) {
    const std::vector<wire::AvaticaParameter> parameters = Parameters(c.types);
    // The same connection and statement go to both paths, so any difference lies in the encoding.
    EXPECT_EQ(EncodedBytes("c-1", 7, c.rows, parameters), MessageBytes("c-1", 7, c.rows, parameters)) << c.name;
    // Fields at their defaults are left out of the head too.
    EXPECT_EQ(EncodedBytes("", 0, c.rows, parameters), MessageBytes("", 0, c.rows, parameters)) << c.name;
  }
}

TEST(AvaticaBatchRowsTest, RefusedRowLeavesTheOthers) {
  const std::vector<wire::AvaticaParameter> parameters = Parameters({"BIGINT", "VARCHAR"});
  BatchRows batch;
  ASSERT_TRUE(AppendBatchRow(batch, {int64_t{1}, std::string("a")}, parameters));
  // A point in time cannot go as VARCHAR: the row is refused after its
  // first value was written.
  Status refused = AppendBatchRow(batch, {int64_t{2}, sql::Time{1, 0, 0}}, parameters);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "argument 2: a point in time cannot be sent for a parameter of type \"VARCHAR\"");
  ASSERT_TRUE(AppendBatchRow(batch, {int64_t{3}, std::string("c")}, parameters));
  // The count stays at 2, and the bytes match a message of rows 1 and 3 only. So the bytes already
  // written for the refused row's first value were taken back out of the batch.
  EXPECT_EQ(batch.rows(), 2u);
  EXPECT_EQ(BatchRows::RequestHead("c", 1) + std::string(batch.encoded_rows()),
            MessageBytes("c", 1, {{int64_t{1}, std::string("a")}, {int64_t{3}, std::string("c")}}, parameters));
  // Clear resets both the count and the encoded bytes, so the same BatchRows can take the next
  // batch.
  batch.Clear();
  EXPECT_EQ(batch.rows(), 0u);
  EXPECT_EQ(batch.encoded_rows(), "");
}

TEST(AvaticaBatchRowsTest, EnvelopeHeadEncodesAsTheMessageDoes) {
  // The envelope names the request by the full server-side class name, which is checked exactly
  // here.
  const std::string name = ClassNameFromRequestName("ExecuteBatchRequest");
  EXPECT_EQ(name, "org.apache.calcite.avatica.proto.Requests$ExecuteBatchRequest");
  // Payloads of 0, 2 and 300 bytes. A length of 300 needs a two-byte varint, so the head must not
  // assume a one-byte length.
  for (const std::string& payload : {std::string(), std::string("\x08\x01", 2), std::string(300, 'p')}) {
    wire::WireMessage envelope;
    envelope.set_name(name);
    envelope.set_wrapped_message(payload);
    // EnvelopeHead gets only the name and the payload size, and the payload is appended after it
    // unchanged.
    EXPECT_EQ(EnvelopeHead(name, payload.size()) + payload, envelope.SerializeAsString()) << payload.size();
  }
}

}  // namespace
}  // namespace kestrom::avatica
