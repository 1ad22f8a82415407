#include "cli/output/cell_text.h"
#include "cli/roads/road.h"

#include <gtest/gtest.h>

#include "support/scoped_tz.h"

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "base/json_writer.h"

namespace kestrom::cli {
namespace {

using E = EngineType;

constexpr int64_t kI64Min = std::numeric_limits<int64_t>::min();
constexpr int64_t kI64Max = std::numeric_limits<int64_t>::max();

using testing::HaveZoneData;
using testing::ScopedTZ;

Time T(int64_t secs, int32_t nanos = 0, int32_t offset = 0) { return Time{secs, nanos, offset}; }

// ---------------------------------------------------------------------------
// interfaceToString, kinds that do not depend on the zone.

struct TextCase {
  const char* name;
  Cell cell;
  const char* column_type;
  bool bytes_as_text;
  E engine;
  const char* null_text;
  std::string want;
};

TEST(CellTextTest, InterfaceToString) {
  const Bytes b00ff{std::string("\x00\xff", 2)};
  const std::vector<TextCase> cases = {
      // NULL per engine, and with a NULL text set.
      {"null_mysql", Null{}, "VARCHAR", false, E::EngineMySQL, "", "\\N"},
      {"null_tsdb", Null{}, "VARCHAR", false, E::EngineTSDB, "", ""},
      {"null_table", Null{}, "VARCHAR", false, E::EngineTable, "", ""},
      {"null_avatica", Null{}, "VARCHAR", false, E::EngineAvatica, "", ""},
      {"null_hbase", Null{}, "", false, E::EngineHBase, "", ""},
      {"null_text_mysql", Null{}, "", false, E::EngineMySQL, "NULL", "NULL"},
      {"null_text_tsdb", Null{}, "", false, E::EngineTSDB, "NULL", "NULL"},
      {"null_text_table", Null{}, "", false, E::EngineTable, "<nil>", "<nil>"},
      {"null_text_avatica", Null{}, "", false, E::EngineAvatica, "-", "-"},
      {"null_text_hbase", Null{}, "", false, E::EngineHBase, "NULL", "NULL"},
      // Byte strings on MySQL: the column type decides, then the switch.
      {"mysql_varbinary_hex", b00ff, "VARBINARY", false, E::EngineMySQL, "", "0x00ff"},
      {"mysql_blob_hex", b00ff, "BLOB", false, E::EngineMySQL, "", "0x00ff"},
      {"mysql_mediumblob_hex", b00ff, "MEDIUMBLOB", false, E::EngineMySQL, "", "0x00ff"},
      {"mysql_binary_hex", b00ff, "BINARY", false, E::EngineMySQL, "", "0x00ff"},
      {"mysql_varbinary_raw", b00ff, "VARBINARY", true, E::EngineMySQL, "", std::string("\x00\xff", 2)},
      {"mysql_blob_raw", b00ff, "BLOB", true, E::EngineMySQL, "", std::string("\x00\xff", 2)},
      {"mysql_varchar_raw", Bytes{"abc"}, "VARCHAR", false, E::EngineMySQL, "", "abc"},
      {"mysql_varchar_raw_switch", Bytes{"abc"}, "VARCHAR", true, E::EngineMySQL, "", "abc"},
      {"mysql_no_type_raw", b00ff, "", false, E::EngineMySQL, "", std::string("\x00\xff", 2)},
      {"mysql_lower_case_type_raw", Bytes{"ab"}, "varbinary", false, E::EngineMySQL, "", "ab"},
      // Byte strings elsewhere: hexadecimal whatever the type, raw with the switch.
      {"avatica_varchar_hex", b00ff, "VARCHAR", false, E::EngineAvatica, "", "0x00ff"},
      {"avatica_no_type_hex", Bytes{"\x12\xab\xCD"}, "", false, E::EngineAvatica, "", "0x12abcd"},
      {"avatica_raw", b00ff, "VARBINARY", true, E::EngineAvatica, "", std::string("\x00\xff", 2)},
      {"tsdb_hex", Bytes{"A"}, "VARCHAR", false, E::EngineTSDB, "", "0x41"},
      {"table_hex", Bytes{"A"}, "", false, E::EngineTable, "", "0x41"},
      {"hbase_hex", Bytes{"A"}, "", false, E::EngineHBase, "", "0x41"},
      {"empty_bytes_hex", Bytes{""}, "", false, E::EngineAvatica, "", "0x"},
      {"empty_bytes_mysql_blob_hex", Bytes{""}, "BLOB", false, E::EngineMySQL, "", "0x"},
      {"empty_bytes_raw", Bytes{""}, "", true, E::EngineAvatica, "", ""},
      // Integers.
      {"int_zero", int64_t{0}, "", false, E::EngineMySQL, "", "0"},
      {"int_negative", int64_t{-42}, "", false, E::EngineMySQL, "", "-42"},
      {"int_min", kI64Min, "", false, E::EngineMySQL, "", "-9223372036854775808"},
      {"uint_max", std::numeric_limits<uint64_t>::max(), "", false, E::EngineMySQL, "", "18446744073709551615"},
      // Floats: plain notation, shortest digits, 32-bit by 32-bit rules.
      {"double_tenth", 0.1, "", false, E::EngineMySQL, "", "0.1"},
      {"double_1e21", 1e21, "", false, E::EngineMySQL, "", "1000000000000000000000"},
      {"double_1e-7", 1e-7, "", false, E::EngineMySQL, "", "0.0000001"},
      {"double_negative", -2.5, "", false, E::EngineMySQL, "", "-2.5"},
      {"float_tenth", 0.1f, "", false, E::EngineMySQL, "", "0.1"},
      {"float_third", 1.0f / 3.0f, "", false, E::EngineMySQL, "", "0.33333334"},
      {"double_nan", std::numeric_limits<double>::quiet_NaN(), "", false, E::EngineMySQL, "", "NaN"},
      {"double_inf", std::numeric_limits<double>::infinity(), "", false, E::EngineMySQL, "", "+Inf"},
      {"double_minus_inf", -std::numeric_limits<double>::infinity(), "", false, E::EngineMySQL, "", "-Inf"},
      {"float_nan", std::numeric_limits<float>::quiet_NaN(), "", false, E::EngineMySQL, "", "NaN"},
      {"float_minus_inf", -std::numeric_limits<float>::infinity(), "", false, E::EngineMySQL, "", "-Inf"},
      // Booleans, texts, other values.
      {"bool_true", true, "", false, E::EngineMySQL, "", "true"},
      {"bool_false", false, "", false, E::EngineAvatica, "", "false"},
      {"text", std::string("a\tb\n"), "VARCHAR", false, E::EngineMySQL, "NULL", "a\tb\n"},
      {"empty_text_not_null", std::string(""), "", false, E::EngineMySQL, "NULL", ""},
      {"text_not_hex", std::string("\x00\xff", 2), "", false, E::EngineAvatica, "", std::string("\x00\xff", 2)},
      {"other", OtherValue{"[1 2 3]"}, "", false, E::EngineAvatica, "", "[1 2 3]"},
  };
  for (const TextCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(interfaceToString(c.cell, c.column_type, c.bytes_as_text, RoadFor(c.engine).cellRules(), c.null_text), c.want);
  }
}

// ---------------------------------------------------------------------------
// interfaceToString, times in two local zones.

struct LocalTimeCase {
  const char* name;
  Time time;
  E engine;
  std::string shanghai;
  std::string new_york;
};

TEST(CellTextTest, TimeInLocalZone) {
  if (!HaveZoneData()) GTEST_SKIP() << "no zone data in /usr/share/zoneinfo";
  const std::vector<LocalTimeCase> cases = {
      {"epoch", T(0), E::EngineAvatica, "1970-01-01 08:00:00 +0800 CST", "1969-12-31 19:00:00 -0500 EST"},
      {"epoch_mysql", T(0), E::EngineMySQL, "1970-01-01 08:00:00 +0800 CST", "1969-12-31 19:00:00 -0500 EST"},
      {"epoch_tsdb_no_shift", T(0), E::EngineTSDB, "1970-01-01 08:00:00 +0800 CST", "1969-12-31 19:00:00 -0500 EST"},
      // The zone the time carries plays no part in the text form.
      {"own_zone_ignored", T(0, 0, 3600), E::EngineAvatica, "1970-01-01 08:00:00 +0800 CST",
       "1969-12-31 19:00:00 -0500 EST"},
      // 2024-01-15 08:00:00 UTC: the wide table shows the local time of 00:00 UTC.
      {"wide_table_shift", T(1705305600), E::EngineTable, "2024-01-15 08:00:00 +0800 CST",
       "2024-01-14 19:00:00 -0500 EST"},
      {"same_instant_no_shift", T(1705305600), E::EngineAvatica, "2024-01-15 16:00:00 +0800 CST",
       "2024-01-15 03:00:00 -0500 EST"},
      {"wide_table_shift_keeps_fraction", T(1705305600, 250000000), E::EngineTable,
       "2024-01-15 08:00:00.25 +0800 CST", "2024-01-14 19:00:00.25 -0500 EST"},
      // Summer time: New York in July; Shanghai kept summer time in 1986-1991.
      {"summer_2024", T(1719835200), E::EngineAvatica, "2024-07-01 20:00:00 +0800 CST",
       "2024-07-01 08:00:00 -0400 EDT"},
      {"summer_1988", T(583718400), E::EngineAvatica, "1988-07-01 09:00:00 +0900 CDT",
       "1988-06-30 20:00:00 -0400 EDT"},
      {"before_spring_forward", T(1710053999, 999999999), E::EngineAvatica,
       "2024-03-10 14:59:59.999999999 +0800 CST", "2024-03-10 01:59:59.999999999 -0500 EST"},
      {"after_spring_forward", T(1710054000), E::EngineAvatica, "2024-03-10 15:00:00 +0800 CST",
       "2024-03-10 03:00:00 -0400 EDT"},
      {"before_fall_back", T(1730613599), E::EngineAvatica, "2024-11-03 13:59:59 +0800 CST",
       "2024-11-03 01:59:59 -0400 EDT"},
      {"after_fall_back", T(1730613600), E::EngineAvatica, "2024-11-03 14:00:00 +0800 CST",
       "2024-11-03 01:00:00 -0500 EST"},
      // Fractions: trailing zeros dropped, no point when zero.
      {"half", T(0, 500000000), E::EngineAvatica, "1970-01-01 08:00:00.5 +0800 CST",
       "1969-12-31 19:00:00.5 -0500 EST"},
      {"nine_digits", T(0, 123456789), E::EngineAvatica, "1970-01-01 08:00:00.123456789 +0800 CST",
       "1969-12-31 19:00:00.123456789 -0500 EST"},
      {"one_nano", T(0, 1), E::EngineAvatica, "1970-01-01 08:00:00.000000001 +0800 CST",
       "1969-12-31 19:00:00.000000001 -0500 EST"},
      {"two_digits", T(0, 120000000), E::EngineAvatica, "1970-01-01 08:00:00.12 +0800 CST",
       "1969-12-31 19:00:00.12 -0500 EST"},
      // Before the epoch.
      {"half_second_before_epoch", T(-1, 500000000), E::EngineAvatica, "1970-01-01 07:59:59.5 +0800 CST",
       "1969-12-31 18:59:59.5 -0500 EST"},
      // Local mean time: the offset loses its seconds (+8:05:43, -4:56:02).
      {"local_mean_time", T(-5000000000), E::EngineAvatica, "1811-07-23 23:12:23 +0805 LMT",
       "1811-07-23 10:10:38 -0456 LMT"},
      // Years outside four digits.
      {"year_zero_utc", T(-62167219200), E::EngineAvatica, "0000-01-01 08:05:43 +0805 LMT",
       "-0001-12-31 19:03:58 -0456 LMT"},
      {"year_9999_end", T(253402300799), E::EngineAvatica, "10000-01-01 07:59:59 +0800 CST",
       "9999-12-31 18:59:59 -0500 EST"},
      // The wide-table shift saturates instead of overflowing.
      {"wide_table_min", T(kI64Min), E::EngineTable, "-292277022657-01-27 16:35:35 +0805 LMT",
       "-292277022657-01-27 03:33:50 -0456 LMT"},
  };
  for (const char* zone : {"Asia/Shanghai", "America/New_York"}) {
    ScopedTZ tz(zone);
    for (const LocalTimeCase& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + c.name);
      const std::string& want = std::string(zone) == "Asia/Shanghai" ? c.shanghai : c.new_york;
      EXPECT_EQ(interfaceToString(c.time, "TIMESTAMP", false, RoadFor(c.engine).cellRules(), "NULL"), want);
    }
  }
}

TEST(CellTextTest, TimeFollowsTZChanges) {
  if (!HaveZoneData()) GTEST_SKIP() << "no zone data in /usr/share/zoneinfo";
  {
    ScopedTZ tz("Asia/Shanghai");
    EXPECT_EQ(interfaceToString(T(0), "", false, RoadFor(E::EngineAvatica).cellRules(), ""), "1970-01-01 08:00:00 +0800 CST");
  }
  {
    ScopedTZ tz("UTC");
    EXPECT_EQ(interfaceToString(T(0), "", false, RoadFor(E::EngineAvatica).cellRules(), ""), "1970-01-01 00:00:00 +0000 UTC");
  }
  {
    ScopedTZ tz("Asia/Ho_Chi_Minh");  // a zone whose abbreviation is numeric
    EXPECT_EQ(interfaceToString(T(1719835200), "", false, RoadFor(E::EngineAvatica).cellRules(), ""), "2024-07-01 19:00:00 +0700 +07");
  }
}

// ---------------------------------------------------------------------------
// interfaceToTime.

struct PrecisionCase {
  const char* name;
  Cell cell;
  const char* precision;
  std::string want;
};

TEST(CellTextTest, InterfaceToTimeNumeric) {
  const std::vector<PrecisionCase> cases = {
      {"ns_one_and_half_seconds", T(1, 500000000), "ns", "1500000000"},
      {"ns_drops_below_ms", T(1, 500999999), "ns", "1500000000"},
      {"u_drops_below_ms", T(1, 500999999), "u", "1500000"},
      {"ms", T(1, 500999999), "ms", "1500"},
      {"s", T(1, 999000000), "s", "1"},
      {"m", T(119), "m", "1"},
      {"h", T(7199), "h", "1"},
      // Before the epoch every step truncates toward zero.
      {"h_90_minutes_before", T(-5400), "h", "-1"},
      {"m_90_seconds_before", T(-90), "m", "-1"},
      {"s_half_second_before", T(-1, 500000000), "s", "0"},
      {"ms_one_nano_before", T(-1, 999999999), "ms", "0"},
      {"ms_999_5_before", T(-1, 500000), "ms", "-999"},
      {"ns_999_5_before", T(-1, 500000), "ns", "-999000000"},
      {"u_negative", T(-2), "u", "-2000000"},
      // Unknown precisions give milliseconds.
      {"unknown", T(3, 250000000), "x", "3250"},
      {"empty", T(3, 250000000), "", "3250"},
      {"case_matters", T(7200), "H", "7200000"},
      // An int64 cell is a millisecond count.
      {"int_ms_s", int64_t{1500}, "s", "1"},
      {"int_ms_ns", int64_t{1500}, "ns", "1500000000"},
      {"int_ms_h_negative", int64_t{-5400000}, "h", "-1"},
      {"int_ms_ms", int64_t{-7}, "ms", "-7"},
      // Products are exact; instants beyond the int64 millisecond range clamp.
      {"int_min_ns", kI64Min, "ns", "-9223372036854775808000000"},
      {"int_max_u", kI64Max, "u", "9223372036854775807000"},
      {"time_max_ms", T(kI64Max, 999999999), "ms", "9223372036854775807"},
      {"time_min_s", T(kI64Min), "s", "-9223372036854775"},
      // Nanoseconds outside [0, 1e9) are carried into the seconds.
      {"negative_nanos", T(0, -1500000), "ms", "-1"},
      {"nanos_past_a_second", T(0, 1500000000), "ms", "1500"},
      // Other kinds get their plain text.
      {"text_cell", std::string("abc"), "ns", "abc"},
      {"null_cell", Null{}, "ms", ""},
  };
  for (const PrecisionCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(interfaceToTime(c.cell, c.precision), c.want);
  }
}

struct RFC3339Case {
  const char* name;
  Cell cell;
  std::string shanghai;
  std::string new_york;
  std::string utc;
};

TEST(CellTextTest, InterfaceToTimeRFC3339) {
  if (!HaveZoneData()) GTEST_SKIP() << "no zone data in /usr/share/zoneinfo";
  const std::vector<RFC3339Case> cases = {
      {"epoch", T(0), "1970-01-01T08:00:00+08:00", "1969-12-31T19:00:00-05:00", "1970-01-01T00:00:00Z"},
      {"fraction_cut_to_ms", T(0, 123456789), "1970-01-01T08:00:00.123+08:00", "1969-12-31T19:00:00.123-05:00",
       "1970-01-01T00:00:00.123Z"},
      {"half", T(0, 500000000), "1970-01-01T08:00:00.5+08:00", "1969-12-31T19:00:00.5-05:00",
       "1970-01-01T00:00:00.5Z"},
      {"below_ms_dropped", T(0, 999999), "1970-01-01T08:00:00+08:00", "1969-12-31T19:00:00-05:00",
       "1970-01-01T00:00:00Z"},
      {"own_zone_ignored", T(0, 0, -18000), "1970-01-01T08:00:00+08:00", "1969-12-31T19:00:00-05:00",
       "1970-01-01T00:00:00Z"},
      {"summer", T(1719835200, 10000000), "2024-07-01T20:00:00.01+08:00", "2024-07-01T08:00:00.01-04:00",
       "2024-07-01T12:00:00.01Z"},
      // -999.5 ms truncates to -999 ms, i.e. one millisecond after -1 s.
      {"before_epoch", T(-1, 500000), "1970-01-01T07:59:59.001+08:00", "1969-12-31T18:59:59.001-05:00",
       "1969-12-31T23:59:59.001Z"},
      {"int_ms_negative", int64_t{-1}, "1970-01-01T07:59:59.999+08:00", "1969-12-31T18:59:59.999-05:00",
       "1969-12-31T23:59:59.999Z"},
      {"int_ms", int64_t{1705305600123}, "2024-01-15T16:00:00.123+08:00", "2024-01-15T03:00:00.123-05:00",
       "2024-01-15T08:00:00.123Z"},
      {"local_mean_time", int64_t{-5000000000000}, "1811-07-23T23:12:23+08:05", "1811-07-23T10:10:38-04:56",
       "1811-07-23T15:06:40Z"},
  };
  for (const char* zone : {"Asia/Shanghai", "America/New_York", "UTC"}) {
    ScopedTZ tz(zone);
    for (const RFC3339Case& c : cases) {
      SCOPED_TRACE(std::string(zone) + " " + c.name);
      const std::string z = zone;
      const std::string& want = z == "Asia/Shanghai" ? c.shanghai : z == "UTC" ? c.utc : c.new_york;
      EXPECT_EQ(interfaceToTime(c.cell, "rfc3339"), want);
    }
  }
}

// ---------------------------------------------------------------------------
// JSON values.

struct JsonCase {
  const char* name;
  Cell cell;
  std::optional<std::string> want;  // nullopt: the cell cannot be written
};

TEST(CellTextTest, WriteCellJSON) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  const std::vector<JsonCase> cases = {
      {"null", Null{}, "null"},
      {"int", int64_t{-3}, "-3"},
      {"int_min", kI64Min, "-9223372036854775808"},
      {"uint_max", std::numeric_limits<uint64_t>::max(), "18446744073709551615"},
      {"double_1e21", 1e21, "1e+21"},
      {"double_below_1e21", 1e20, "100000000000000000000"},
      {"double_1e-7", 1e-7, "1e-7"},
      {"double_1e-6", 1e-6, "0.000001"},
      {"double_tenth", 0.1, "0.1"},
      {"float_tenth", 0.1f, "0.1"},
      {"double_nan", nan, std::nullopt},
      {"double_inf", inf, std::nullopt},
      {"double_minus_inf", -inf, std::nullopt},
      {"float_nan", std::numeric_limits<float>::quiet_NaN(), std::nullopt},
      {"float_inf", std::numeric_limits<float>::infinity(), std::nullopt},
      {"true", true, "true"},
      {"false", false, "false"},
      {"html", std::string("<b>x & y</b>"), R"("\u003cb\u003ex \u0026 y\u003c/b\u003e")"},
      {"escapes", std::string("q\"b\\\n\t\x01"), R"("q\"b\\\n\t\u0001")"},
      {"line_separators", std::string("\u2028\u2029"), R"("\u2028\u2029")"},
      {"invalid_utf8", std::string("a\xff"), R"("a\ufffd")"},
      {"raw_bytes", Bytes{"a\xff"}, R"("a\ufffd")"},
      {"other", OtherValue{"<x>"}, R"("\u003cx\u003e")"},
      // Times: RFC 3339 in their own zone, up to nine fraction digits.
      {"time_utc", T(0), R"("1970-01-01T00:00:00Z")"},
      {"time_half", T(0, 500000000, 28800), R"("1970-01-01T08:00:00.5+08:00")"},
      {"time_nine_digits", T(-1, 123456789, -18000), R"("1969-12-31T18:59:59.123456789-05:00")"},
      {"time_half_hour_west", T(0, 0, -16200), R"("1969-12-31T19:30:00-04:30")"},
      {"time_nepal", T(0, 0, 20700), R"("1970-01-01T05:45:00+05:45")"},
      {"time_offset_seconds_dropped", T(-5000000000, 0, 29143), R"("1811-07-23T23:12:23+08:05")"},
      {"time_under_a_minute_west", T(0, 0, -30), R"("1969-12-31T23:59:30+00:00")"},
      {"time_negative_nanos", T(0, -500000000), R"("1969-12-31T23:59:59.5Z")"},
      {"time_nanos_past_a_second", T(0, 1500000000), R"("1970-01-01T00:00:01.5Z")"},
      // Wide-table times are written unshifted.
      {"time_wide_table_cell", T(1705305600), R"("2024-01-15T08:00:00Z")"},
      // Years 0 to 9999 only, counted in the time's own zone.
      {"year_9999_last", T(253402300799), R"("9999-12-31T23:59:59Z")"},
      {"year_10000", T(253402300800), std::nullopt},
      {"year_9999_west", T(253402300800, 0, -3600), R"("9999-12-31T23:00:00-01:00")"},
      {"year_10000_east", T(253402300799, 0, 1), std::nullopt},
      {"year_0_first", T(-62167219200), R"("0000-01-01T00:00:00Z")"},
      {"year_minus_1", T(-62167219201), std::nullopt},
      {"year_0_east", T(-62167219201, 0, 3600), R"("0000-01-01T00:59:59+01:00")"},
      {"time_min", T(kI64Min), std::nullopt},
      {"time_max", T(kI64Max, 999999999, 86399), std::nullopt},
      // A zone 24 hours away has no RFC 3339 form.
      {"zone_24h", T(0, 0, 86400), std::nullopt},
      {"zone_minus_24h", T(0, 0, -86400), std::nullopt},
      {"zone_23h59", T(0, 0, 86399), R"("1970-01-01T23:59:59+23:59")"},
  };
  for (const JsonCase& c : cases) {
    SCOPED_TRACE(c.name);
    JsonWriter w;
    const bool ok = writeCellJSON(w, c.cell);
    if (c.want) {
      EXPECT_TRUE(ok);
      EXPECT_EQ(w.str(), *c.want);
    } else {
      EXPECT_FALSE(ok);
      EXPECT_EQ(w.str(), "");
    }
  }
}

TEST(CellTextTest, WriteCellJSONFailureLeavesArrayIntact) {
  JsonWriter w;
  w.BeginArray();
  ASSERT_TRUE(writeCellJSON(w, int64_t{1}));
  EXPECT_FALSE(writeCellJSON(w, std::numeric_limits<double>::quiet_NaN()));
  EXPECT_FALSE(writeCellJSON(w, T(253402300800)));
  ASSERT_TRUE(writeCellJSON(w, Null{}));
  w.EndArray();
  EXPECT_EQ(w.str(), "[1,null]");
}

TEST(CellTextTest, JSONTimeIgnoresLocalZone) {
  if (!HaveZoneData()) GTEST_SKIP() << "no zone data in /usr/share/zoneinfo";
  for (const char* zone : {"Asia/Shanghai", "America/New_York"}) {
    ScopedTZ tz(zone);
    SCOPED_TRACE(zone);
    JsonWriter w;
    ASSERT_TRUE(writeCellJSON(w, coerceForJSON(T(1705305600, 5000), "TIMESTAMP", false, RoadFor(E::EngineTable).cellRules())));
    EXPECT_EQ(w.str(), R"("2024-01-15T08:00:00.000005Z")");
  }
}

// ---------------------------------------------------------------------------
// coerceForJSON and coerceRowsForJSON.

struct CoerceCase {
  const char* name;
  Cell cell;
  const char* column_type;
  bool bytes_as_text;
  E engine;
  Cell want;
};

TEST(CellTextTest, CoerceForJSON) {
  const Bytes b00ff{std::string("\x00\xff", 2)};
  const std::vector<CoerceCase> cases = {
      {"mysql_varbinary_hex", b00ff, "VARBINARY", false, E::EngineMySQL, std::string("0x00ff")},
      {"mysql_blob_raw", b00ff, "BLOB", true, E::EngineMySQL, std::string("\x00\xff", 2)},
      {"mysql_varchar_text", Bytes{"abc"}, "VARCHAR", false, E::EngineMySQL, std::string("abc")},
      {"avatica_hex", b00ff, "VARCHAR", false, E::EngineAvatica, std::string("0x00ff")},
      {"avatica_empty_hex", Bytes{""}, "", false, E::EngineAvatica, std::string("0x")},
      {"hbase_raw", Bytes{"k"}, "", true, E::EngineHBase, std::string("k")},
      {"null_unchanged", Null{}, "VARCHAR", false, E::EngineMySQL, Null{}},
      {"text_unchanged", std::string("0x00"), "", false, E::EngineAvatica, std::string("0x00")},
      {"int_unchanged", int64_t{5}, "", false, E::EngineAvatica, int64_t{5}},
      {"float_unchanged", 0.5f, "", false, E::EngineAvatica, 0.5f},
      {"time_unchanged", T(1, 2, 3), "", false, E::EngineTable, T(1, 2, 3)},
      {"other_unchanged", OtherValue{"x"}, "", false, E::EngineMySQL, OtherValue{"x"}},
  };
  for (const CoerceCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(coerceForJSON(c.cell, c.column_type, c.bytes_as_text, RoadFor(c.engine).cellRules()), c.want);
  }
}

TEST(CellTextTest, CoerceRowsForJSONUsesEachColumnType) {
  QueryResult r;
  r.Columns = {"b", "v", "n"};
  r.ColumnTypes = {"VARBINARY"};  // fewer type names than cells
  r.Rows = {{Bytes{"\x01"}, Bytes{"\x02"}, Null{}}, {Bytes{""}, Bytes{"ok"}, int64_t{7}}};
  const std::vector<Row> mysql = coerceRowsForJSON(r, false, RoadFor(E::EngineMySQL).cellRules());
  const std::vector<Row> want_mysql = {{std::string("0x01"), std::string("\x02"), Null{}},
                                       {std::string("0x"), std::string("ok"), int64_t{7}}};
  EXPECT_EQ(mysql, want_mysql);
  const std::vector<Row> avatica = coerceRowsForJSON(r, false, RoadFor(E::EngineAvatica).cellRules());
  const std::vector<Row> want_avatica = {{std::string("0x01"), std::string("0x02"), Null{}},
                                         {std::string("0x"), std::string("0x6f6b"), int64_t{7}}};
  EXPECT_EQ(avatica, want_avatica);
  EXPECT_EQ(r.Rows[0][0], Cell(Bytes{"\x01"}));  // the input is left alone
  EXPECT_TRUE(coerceRowsForJSON(QueryResult{}, false, RoadFor(E::EngineMySQL).cellRules()).empty());
}

}  // namespace
}  // namespace kestrom::cli
