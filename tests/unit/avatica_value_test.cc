/*
 * Checks how wire TypedValues become native sql::Value through TypedValueToNative, which takes a
 * column rep, the value and a time zone. It also checks how adapters chosen by driver name give
 * ping statements, column type definitions and translated server errors. Num and Meta build the
 * protobuf inputs, and kUtc is the zone shared by most cases. Each test compares whole values, so
 * any change in type, offset or text fails at once.
 */
#include "avatica/value.h"

#include <gtest/gtest.h>

#include <limits>

#include "avatica/adapter.h"
#include "avatica/phoenix/error_codes.h"

namespace kestrom::avatica {
namespace {

using wire::Rep;

// The value's own type is set here apart from the column rep passed to TypedValueToNative, so a
// test can pair one kind of value with another column kind.
wire::TypedValue Num(Rep type, int64_t n) {
  wire::TypedValue v;
  v.set_type(type);
  v.set_number_value(n);
  return v;
}

// With UTC the expected times carry a zero offset and their seconds equal the wire count.
const cctz::time_zone kUtc = cctz::utc_time_zone();

// Conversion follows the type set on the value, not the column rep; only a narrower column, such
// as FLOAT, changes the result's kind.
TEST(AvaticaValueTest, ReadByTheValuesOwnType) {
  wire::TypedValue s;
  s.set_type(Rep::STRING);
  s.set_string_value("abc");
  // An OBJECT column still yields the value.
  EXPECT_EQ(TypedValueToNative(Rep::OBJECT, s, kUtc), sql::Value(std::string("abc")));
  EXPECT_EQ(TypedValueToNative(Rep::OBJECT, Num(Rep::LONG, -7), kUtc), sql::Value(int64_t{-7}));
  wire::TypedValue d;
  d.set_type(Rep::DOUBLE);
  d.set_double_value(2.5);
  EXPECT_EQ(TypedValueToNative(Rep::DOUBLE, d, kUtc), sql::Value(2.5));
  // A FLOAT column gives 32-bit floats.
  EXPECT_EQ(TypedValueToNative(Rep::FLOAT, d, kUtc), sql::Value(2.5f));
  wire::TypedValue dec;
  dec.set_type(Rep::BIG_DECIMAL);
  dec.set_string_value("12.30");
  // A decimal stays as its text, so the trailing zero in "12.30" survives and no binary rounding
  // takes place.
  EXPECT_EQ(TypedValueToNative(Rep::BIG_DECIMAL, dec, kUtc), sql::Value(std::string("12.30")));
  wire::TypedValue b;
  b.set_type(Rep::BYTE_STRING);
  // The explicit length keeps the leading NUL, which a plain C string would cut off.
  b.set_bytes_value(std::string("\0\xff", 2));
  EXPECT_EQ(TypedValueToNative(Rep::BYTE_STRING, b, kUtc), sql::Value(sql::Bytes{std::string("\0\xff", 2)}));
  wire::TypedValue t;
  t.set_type(Rep::BOOLEAN);
  t.set_bool_value(true);
  EXPECT_EQ(TypedValueToNative(Rep::BOOLEAN, t, kUtc), sql::Value(true));
}

// The column rep is STRING in every case, yet values typed CHARACTER or BIG_DECIMAL carry text too
// and get the same UTF-8 check. One invalid sequence turns the whole text into Bytes, while an
// empty text stays a string.
TEST(AvaticaValueTest, TextThatIsNotUtf8IsBytes) {
  struct Case {
    Rep type;
    std::string text;
    bool bytes;
  };
  const Case cases[] = {
      {Rep::STRING, "h\xc3\xa9", false},          // é
      {Rep::STRING, "caf\xe9", true},              // Latin-1 é
      {Rep::STRING, std::string("a\0b", 3), false},  // NUL is UTF-8
      {Rep::CHARACTER, "\xff", true},
      {Rep::BIG_DECIMAL, "1\x80", true},
      {Rep::STRING, "\xed\xa0\x80", true},       // a surrogate
      {Rep::STRING, "", false},
  };
  for (const Case& c : cases) {
    wire::TypedValue v;
    v.set_type(c.type);
    v.set_string_value(c.text);
    const sql::Value want = c.bytes ? sql::Value(sql::Bytes{c.text}) : sql::Value(c.text);
    // Streaming the text names the failing case in the test output.
    EXPECT_EQ(TypedValueToNative(Rep::STRING, v, kUtc), want) << c.text;
  }
}

// Null is recognised in four forms: a NULL_ type, the null flag on a LONG that still holds 5 (the
// flag wins), the implicitly_null flag, and an OBJECT with nothing set.
TEST(AvaticaValueTest, NullsInEveryForm) {
  wire::TypedValue typed_null;
  typed_null.set_type(Rep::NULL_);
  wire::TypedValue flagged = Num(Rep::LONG, 5);
  flagged.set_null(true);
  wire::TypedValue implicit;
  implicit.set_type(Rep::STRING);
  implicit.set_implicitly_null(true);
  wire::TypedValue object;
  object.set_type(Rep::OBJECT);
  for (const wire::TypedValue& v : {typed_null, flagged, implicit, object}) {
    EXPECT_EQ(TypedValueToNative(Rep::STRING, v, kUtc), sql::Value(sql::Null{}));
  }
}

// The bytes are read as big-endian two's complement: {0x01, 0x00} is 256, a lone 0xff is -1, and a
// leading 0x00 keeps 0x80 positive as 128. A result that fits int64 is an int64; the nine-byte
// 2^63 case is one past INT64_MAX and comes back as decimal text. An empty byte string reads as 0.
TEST(AvaticaValueTest, BigIntegers) {
  struct Case {
    std::string bytes;
    sql::Value want;
  } cases[] = {
      {std::string("\x01\x00", 2), int64_t{256}},
      {"\xff", int64_t{-1}},
      {std::string("\x00\x80", 2), int64_t{128}},
      {std::string("\x80\x00\x00\x00\x00\x00\x00\x00", 8), std::numeric_limits<int64_t>::min()},
      {std::string("\x00\x80\x00\x00\x00\x00\x00\x00\x00", 9), std::string("9223372036854775808")},
      {std::string("\xff\x7f\xff\xff\xff\xff\xff\xff\xff", 9), std::string("-9223372036854775809")},
      {std::string("\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00", 10), std::string("4722366482869645213696")},
      {"", int64_t{0}},
  };
  for (const Case& c : cases) {
    wire::TypedValue v;
    v.set_type(Rep::BIG_INTEGER);
    v.set_bytes_value(c.bytes);
    EXPECT_EQ(TypedValueToNative(Rep::BIG_INTEGER, v, kUtc), c.want);
  }
}

// sql::Time holds seconds, nanoseconds and an offset in seconds; 1577934245678 ms splits into
// 1577934245 s and 678 ms, that is 678'000'000 ns.
TEST(AvaticaValueTest, TimesAndZones) {
  const int64_t ms = 1577934245678;  // 2020-01-02 03:04:05.678 UTC
  EXPECT_EQ(TypedValueToNative(Rep::JAVA_SQL_TIMESTAMP, Num(Rep::JAVA_SQL_TIMESTAMP, ms), kUtc),
            sql::Value(sql::Time{1577934245, 678'000'000, 0}));
  // java.util.Date carries milliseconds too.
  EXPECT_EQ(TypedValueToNative(Rep::OBJECT, Num(Rep::JAVA_UTIL_DATE, ms), kUtc),
            sql::Value(sql::Time{1577934245, 678'000'000, 0}));
  // A date counts days, so -1 becomes -1 × 86400 = -86400 seconds.
  EXPECT_EQ(TypedValueToNative(Rep::JAVA_SQL_DATE, Num(Rep::JAVA_SQL_DATE, -1), kUtc),
            sql::Value(sql::Time{-86400, 0, 0}));
  // A number in a DATE column is a day count.
  EXPECT_EQ(TypedValueToNative(Rep::JAVA_SQL_DATE, Num(Rep::INTEGER, 1), kUtc), sql::Value(sql::Time{86400, 0, 0}));
  // 3 h 4 min 5 s is 11045 s, so tod is 11045678 ms; the time of day lands on the fixed base of
  // -62167219200 seconds plus those 11045 seconds.
  const int64_t tod = (3 * 3600 + 4 * 60 + 5) * 1000 + 678;
  EXPECT_EQ(TypedValueToNative(Rep::JAVA_SQL_TIME, Num(Rep::JAVA_SQL_TIME, tod), kUtc),
            sql::Value(sql::Time{-62167219200 + 3 * 3600 + 4 * 60 + 5, 678'000'000, 0}));
  // Eight hours east: the same wall clock, eight hours earlier.
  cctz::time_zone shanghai;
  ASSERT_TRUE(cctz::load_time_zone("Asia/Shanghai", &shanghai));
  // Shanghai's offset is 28800 s, so the seconds drop by 28800 and the offset field holds 28800,
  // which keeps the wall clock at 03:04:05.678.
  EXPECT_EQ(TypedValueToNative(Rep::JAVA_SQL_TIMESTAMP, Num(Rep::JAVA_SQL_TIMESTAMP, ms), shanghai),
            sql::Value(sql::Time{1577934245 - 8 * 3600, 678'000'000, 8 * 3600}));
  // ForceTimezone keeps the wall clock of a UTC time and moves the instant, as in the case above.
  EXPECT_EQ(ForceTimezone(sql::Time{0, 0, 0}, shanghai), (sql::Time{-8 * 3600, 0, 8 * 3600}));
}

// Counts at the ends of int64: milliseconds keep their remainder, and a
// day count past what int64 seconds hold is held at the range's end.
TEST(AvaticaValueTest, TimeCountsAtTheEndsOfInt64) {
  struct Case {
    int rep;
    int64_t n;
    sql::Time want;
  };
  // INT64_MIN ms rounds down to -9223372036854776 s, and -9223372036854776000 + 192 gives
  // INT64_MIN back, hence the positive 192 ms. 106751991167300 is INT64_MAX / 86400 rounded down,
  // the largest day count whose seconds (9223372036854720000) still fit.
  const Case cases[] = {
      {Rep::JAVA_SQL_TIMESTAMP, INT64_MIN, {-9'223'372'036'854'776, 192'000'000, 0}},
      {Rep::JAVA_SQL_TIMESTAMP, INT64_MAX, {9'223'372'036'854'775, 807'000'000, 0}},
      {Rep::JAVA_SQL_TIME, INT64_MIN, {-62'167'219'200 - 9'223'372'036'854'776, 192'000'000, 0}},
      {Rep::JAVA_SQL_DATE, 106'751'991'167'300, {9'223'372'036'854'720'000, 0, 0}},
      {Rep::JAVA_SQL_DATE, -106'751'991'167'300, {-9'223'372'036'854'720'000, 0, 0}},
      {Rep::JAVA_SQL_DATE, INT64_MAX, {INT64_MAX, 0, 0}},
      {Rep::JAVA_SQL_DATE, INT64_MIN, {INT64_MIN, 0, 0}},
  };
  for (const Case& c : cases) {
    // The rep is held as an int so the failure message can print it, and it is cast back to build
    // the value.
    EXPECT_EQ(TypedValueToNative(c.rep, Num(static_cast<Rep>(c.rep), c.n), kUtc), sql::Value(c.want))
        << "rep " << c.rep << ", " << c.n;
  }
}

TEST(AvaticaValueTest, Arrays) {
  wire::TypedValue a;
  a.set_type(Rep::ARRAY);
  a.set_component_type(Rep::INTEGER);
  *a.add_array_value() = Num(Rep::INTEGER, 1);
  *a.add_array_value() = Num(Rep::INTEGER, 2);
  // An array comes back as OtherValue text with its elements in brackets, separated by spaces.
  EXPECT_EQ(TypedValueToNative(Rep::ARRAY, a, kUtc), sql::Value(sql::OtherValue{"[1 2]"}));
}

// A precision and scale of 0 act as unset (see the DECIMAL case below), and nullable defaults to
// 1.
wire::ColumnMetaData Meta(const std::string& type, Rep rep, uint32_t precision = 0, uint32_t scale = 0,
                          uint32_t nullable = 1) {
  wire::ColumnMetaData md;
  md.set_column_name("c");
  md.mutable_type()->set_name(type);
  md.mutable_type()->set_rep(rep);
  md.set_precision(precision);
  md.set_scale(scale);
  md.set_nullable(nullable);
  return md;
}

// The driver name must match exactly, case included: the lowercase HSQL name falls back to the
// generic "SELECT 1", the same text Phoenix uses.
TEST(AvaticaAdapterTest, ChosenByDriverName) {
  EXPECT_EQ(AdapterForDriverName("HSQL Database Engine Driver").GetPingStatement(),
            "SELECT 1 FROM INFORMATION_SCHEMA.SYSTEM_USERS");
  EXPECT_EQ(AdapterForDriverName("PhoenixEmbeddedDriver").GetPingStatement(), "SELECT 1");
  EXPECT_EQ(AdapterForDriverName("hsql database engine driver").GetPingStatement(), "SELECT 1");
}

TEST(AvaticaAdapterTest, ColumnDescriptions) {
  const Adapter& generic = AdapterForDriverName("");
  const Adapter& hsqldb = AdapterForDriverName("HSQL Database Engine Driver");
  const Adapter& phoenix = AdapterForDriverName("PhoenixEmbeddedDriver");
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

  // DECIMAL with no precision or scale reports kMax for both. Its rep becomes the number 26 in
  // place of the metadata's OBJECT, and it is scanned as text.
  Column dec = generic.GetColumnTypeDefinition(Meta("DECIMAL", Rep::OBJECT));
  ASSERT_TRUE(dec.precision_scale);
  EXPECT_EQ(dec.precision_scale->precision, kMax);
  EXPECT_EQ(dec.precision_scale->scale, kMax);
  EXPECT_EQ(dec.rep, 26);
  EXPECT_EQ(dec.scan_type, ScanType::kText);
  Column dec2 = generic.GetColumnTypeDefinition(Meta("DECIMAL", Rep::OBJECT, 10, 2));
  EXPECT_EQ(dec2.precision_scale->precision, 10);
  EXPECT_EQ(dec2.precision_scale->scale, 2);

  // Phoenix ignores the VARBINARY precision of 5 and reports kMax, while the generic adapter keeps
  // 5.
  EXPECT_EQ(phoenix.GetColumnTypeDefinition(Meta("VARBINARY", Rep::BYTE_STRING, 5)).length, kMax);
  EXPECT_EQ(generic.GetColumnTypeDefinition(Meta("VARBINARY", Rep::BYTE_STRING, 5)).length, 5);
  // A lowercase type name is not recognised: length 0, scan type kAny, and the metadata's rep
  // passes through unchanged.
  Column lower = generic.GetColumnTypeDefinition(Meta("varchar", Rep::STRING, 5));
  EXPECT_EQ(lower.length, 0);
  EXPECT_EQ(lower.scan_type, ScanType::kAny);
  EXPECT_EQ(lower.rep, Rep::STRING);
  // Only the HSQLDB adapter gives NUMERIC a precision and scale; the generic one still sets rep
  // 26.
  EXPECT_TRUE(hsqldb.GetColumnTypeDefinition(Meta("NUMERIC", Rep::OBJECT, 4, 1)).precision_scale);
  Column gnum = generic.GetColumnTypeDefinition(Meta("NUMERIC", Rep::OBJECT, 4, 1));
  EXPECT_FALSE(gnum.precision_scale);
  EXPECT_EQ(gnum.rep, 26);
  // A nullable value of 2 reads as nullable, like 1, while 0 reads as not nullable.
  EXPECT_TRUE(generic.GetColumnTypeDefinition(Meta("INTEGER", Rep::INTEGER, 0, 0, 2)).nullable);
  EXPECT_FALSE(generic.GetColumnTypeDefinition(Meta("INTEGER", Rep::INTEGER, 0, 0, 0)).nullable);
  // REAL gets rep 14 from the generic adapter, but HSQLDB keeps the metadata's DOUBLE.
  EXPECT_EQ(generic.GetColumnTypeDefinition(Meta("REAL", Rep::DOUBLE)).rep, 14);
  EXPECT_EQ(hsqldb.GetColumnTypeDefinition(Meta("REAL", Rep::DOUBLE)).rep, Rep::DOUBLE);
  // UNSIGNED_DATE is known only to Phoenix; the generic adapter leaves its scan type kAny.
  EXPECT_EQ(phoenix.GetColumnTypeDefinition(Meta("UNSIGNED_DATE", Rep::OBJECT)).rep, 18);
  EXPECT_EQ(generic.GetColumnTypeDefinition(Meta("UNSIGNED_DATE", Rep::OBJECT)).scan_type, ScanType::kAny);
}

TEST(AvaticaAdapterTest, ServerErrors) {
  wire::ErrorResponse reply;
  // Phoenix parses the code and state out of the message's "ERROR code (state):" prefix, and these
  // replace the reply's own 99 and "00000". The name comes from the Phoenix code table.
  reply.set_error_message("ERROR 1012 (42M03): Table undefined. tableName=T");
  reply.set_error_code(99);
  reply.set_sql_state("00000");
  reply.set_severity(wire::Severity::ERROR_SEVERITY);
  reply.add_exceptions("trace");
  const ResponseError p = AdapterForDriverName("PhoenixEmbeddedDriver").ErrorResponseToResponseError(reply);
  EXPECT_EQ(p.ErrorCode, 1012u);
  EXPECT_EQ(p.SqlState, "42M03");
  EXPECT_EQ(p.Name, "table_undefined");
  // No server address is set, so the address is reported as "unknown".
  EXPECT_EQ(p.Metadata.ServerAddress, "unknown");
  EXPECT_EQ(p.Severity, 2);
  EXPECT_FALSE(p.HasExceptions);
  // The generic adapter keeps the reply's own code and state and gives no name.
  const ResponseError g = AdapterForDriverName("").ErrorResponseToResponseError(reply);
  EXPECT_EQ(g.ErrorCode, 99u);
  EXPECT_EQ(g.SqlState, "00000");
  EXPECT_EQ(g.Name, "");

  // A code missing from the Phoenix table is still parsed but has an empty name; an address that
  // is set is carried through.
  reply.set_error_message("ERROR 999 (XX000): odd");
  reply.mutable_metadata()->set_server_address("srv:1");
  const ResponseError odd = AdapterForDriverName("PhoenixEmbeddedDriver").ErrorResponseToResponseError(reply);
  EXPECT_EQ(odd.ErrorCode, 999u);
  EXPECT_EQ(odd.Name, "");
  EXPECT_EQ(odd.Metadata.ServerAddress, "srv:1");
  // Without the prefix, the code is 0 and the state is empty, even though the reply holds 99 and
  // "00000".
  reply.set_error_message("no pattern here");
  const ResponseError none = AdapterForDriverName("PhoenixEmbeddedDriver").ErrorResponseToResponseError(reply);
  EXPECT_EQ(none.ErrorCode, 0u);
  EXPECT_EQ(none.SqlState, "");

  // The table holds 175 codes, and each is looked up by number.
  EXPECT_EQ(phoenix::ErrorCodeCount(), 175u);
  EXPECT_EQ(phoenix::ErrorCodeName(6003), "unallowed_user_defined_functions");
  EXPECT_EQ(phoenix::ErrorCodeName(101), "io_exception");
}

// The default text stands alone when nothing is set. With exceptions but no message, only the
// first exception follows after ":\n". A message takes precedence and is joined with ": ".
TEST(AvaticaAdapterTest, ResponseErrorText) {
  ResponseError e;
  EXPECT_EQ(e.Text(), "An error was encountered while processing your request");
  e.Exceptions = {"first", "second"};
  EXPECT_EQ(e.Text(), "An error was encountered while processing your request:\nfirst");
  e.ErrorMessage = "msg";
  EXPECT_EQ(e.Text(), "An error was encountered while processing your request: msg");
}

}  // namespace
}  // namespace kestrom::avatica
