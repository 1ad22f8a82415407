// The column types of the three dialect adapters, row by row: scan type,
// the Rep that replaces the server's, the length and precision/scale.
#include <gtest/gtest.h>

#include <limits>
#include <set>
#include <string>

#include "avatica/adapter.h"

namespace kestrom::avatica {
namespace {

using S = ScanType;
using wire::Rep;

// The Rep the server sends in every case below; a row that keeps it shows
// this one.
constexpr int kServerRep = Rep::OBJECT;
constexpr int kKeep = -1;

// What one type name should give under one dialect: the scan type, and the Rep the column should
// carry unless it is kKeep.
struct Reading {
  S scan;
  int rep = kKeep;  // kKeep: the server's own
};

// One row of the table: the expectations for a type name under each of the three adapters. A
// Dialect picks one of the three Readings through a pointer to member, so the test loop stays the
// same for every dialect.
struct TypeCase {
  std::string type_name;
  Reading generic, hsqldb, phoenix;
};

// The reading of a type name a dialect does not know: scan type kAny and the server's Rep kept.
constexpr Reading kAny{S::kAny};

// Rows the loop checks under every dialect. For example, "REAL" gives kFloat64 with Rep 14 under
// the generic adapter, but kAny under HSQLDB and Phoenix. The last row, "char", reads as kAny
// everywhere while "CHAR" reads as text, so the lookup is case-sensitive.
const TypeCase kTypeCases[] = {
    {"CHAR", {S::kText}, {S::kText}, {S::kText}},
    {"VARCHAR", {S::kText}, {S::kText}, {S::kText}},
    {"CHARACTER", {S::kText}, {S::kText}, kAny},
    {"CHARACTER VARYING", {S::kText}, kAny, kAny},
    {"NUMERIC", {S::kText, 26}, {S::kText, 26}, kAny},
    {"DECIMAL", {S::kText, 26}, {S::kText, 26}, {S::kText, 26}},
    {"BOOLEAN", {S::kBool}, {S::kBool}, {S::kBool}},
    {"TINYINT", {S::kInt64}, {S::kInt64}, {S::kInt64}},
    {"SMALLINT", {S::kInt64}, {S::kInt64}, {S::kInt64}},
    {"INTEGER", {S::kInt64}, {S::kInt64}, {S::kInt64}},
    {"BIGINT", {S::kInt64}, {S::kInt64}, {S::kInt64}},
    {"REAL", {S::kFloat64, 14}, kAny, kAny},
    {"FLOAT", {S::kFloat64, 14}, {S::kFloat64, 14}, {S::kFloat64, 14}},
    {"DOUBLE", {S::kFloat64}, {S::kFloat64}, {S::kFloat64}},
    {"BINARY", {S::kBytes}, {S::kBytes}, {S::kBytes}},
    {"VARBINARY", {S::kBytes}, {S::kBytes}, {S::kBytes}},
    {"BINARY VARYING", {S::kBytes}, kAny, kAny},
    {"DATE", {S::kTime, 18}, {S::kTime, 18}, {S::kTime, 18}},
    {"TIME", {S::kTime, 16}, {S::kTime, 16}, {S::kTime, 16}},
    {"TIMESTAMP", {S::kTime, 17}, {S::kTime, 17}, {S::kTime, 17}},
    {"TIMESTAMP WITH TIME ZONE", {S::kTime, 17}, kAny, kAny},
    {"TIMESTAMP WITH LOCAL TIME ZONE", {S::kTime, 17}, kAny, kAny},
    {"UNSIGNED_TINYINT", kAny, kAny, {S::kInt64}},
    {"UNSIGNED_SMALLINT", kAny, kAny, {S::kInt64}},
    {"UNSIGNED_INT", kAny, kAny, {S::kInt64}},
    {"UNSIGNED_LONG", kAny, kAny, {S::kInt64}},
    {"UNSIGNED_FLOAT", kAny, kAny, {S::kFloat64, 14}},
    {"UNSIGNED_DOUBLE", kAny, kAny, {S::kFloat64}},
    {"UNSIGNED_DATE", kAny, kAny, {S::kTime, 18}},
    {"UNSIGNED_TIME", kAny, kAny, {S::kTime, 16}},
    {"UNSIGNED_TIMESTAMP", kAny, kAny, {S::kTime, 17}},
    {"BIT", kAny, kAny, kAny},
    {"BITVARYING", kAny, kAny, kAny},
    {"char", kAny, kAny, kAny},
};

// Builds the metadata a server would send for one column. The test passes precision 7 and scale 3,
// so that a 7 or a 3 in the result can only have come from here.
wire::ColumnMetaData Meta(const std::string& type, uint32_t precision, uint32_t scale) {
  wire::ColumnMetaData md;
  md.set_column_name("c");
  md.mutable_type()->set_name(type);
  md.mutable_type()->set_rep(static_cast<Rep>(kServerRep));
  md.set_precision(precision);
  md.set_scale(scale);
  md.set_nullable(1);
  return md;
}

// One adapter under test: the driver name that selects it, the TypeCase field with its
// expectations, and the type names whose length or precision/scale it must fill in.
struct Dialect {
  const char* driver_name;
  Reading TypeCase::*reading;
  std::set<std::string> length_types;  // Length = precision
  std::set<std::string> decimal_types;  // PrecisionScale set
};

// Runs every table row through every dialect. SCOPED_TRACE names the dialect and type of any
// failing check.
TEST(AvaticaAdapterTypes, EveryTypeRowOfEveryDialect) {
  const Dialect dialects[] = {
      {"",
       &TypeCase::generic,
       {"CHAR", "BINARY", "VARCHAR", "CHARACTER", "VARBINARY", "BINARY VARYING", "CHARACTER VARYING"},
       {"DECIMAL"}},
      {"HSQL Database Engine Driver",
       &TypeCase::hsqldb,
       {"BIT", "CHAR", "BINARY", "VARCHAR", "CHARACTER", "VARBINARY", "BITVARYING"},
       {"DECIMAL", "NUMERIC"}},
      {"PhoenixEmbeddedDriver", &TypeCase::phoenix, {"CHAR", "BINARY", "VARCHAR"}, {"DECIMAL"}},
  };
  // The length expected only for Phoenix VARBINARY, the one case where the length does not come
  // from the precision.
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  for (const Dialect& d : dialects) {
    // The empty driver name gets the adapter whose expectations are the generic column.
    const Adapter& adapter = AdapterForDriverName(d.driver_name);
    for (const TypeCase& c : kTypeCases) {
      SCOPED_TRACE(std::string(d.driver_name) + " / " + c.type_name);
      const Reading& want = c.*(d.reading);
      // Meta is called with precision 7 and scale 3 for every row.
      const Column col = adapter.GetColumnTypeDefinition(Meta(c.type_name, 7, 3));
      EXPECT_EQ(col.scan_type, want.scan);
      EXPECT_EQ(col.rep, want.rep == kKeep ? kServerRep : want.rep);
      const bool phoenix_varbinary = d.reading == &TypeCase::phoenix && c.type_name == "VARBINARY";
      // Phoenix VARBINARY expects kMax. A type in the dialect's length set expects 7, the
      // precision; any other type expects 0. For example, HSQLDB "BIT" expects 7 even though its
      // scan type is kAny.
      EXPECT_EQ(col.length, phoenix_varbinary ? kMax : d.length_types.count(c.type_name) != 0 ? 7 : 0);
      // Only the listed types get precision and scale. For example, HSQLDB NUMERIC expects {7, 3},
      // while generic NUMERIC expects none even though both read it as text with Rep 26.
      if (d.decimal_types.count(c.type_name) != 0) {
        // ASSERT stops this test before the dereference on the next lines.
        ASSERT_TRUE(col.precision_scale);
        EXPECT_EQ(col.precision_scale->precision, 7);
        EXPECT_EQ(col.precision_scale->scale, 3);
      } else {
        EXPECT_FALSE(col.precision_scale);
      }
    }
  }
}

}  // namespace
}  // namespace kestrom::avatica
