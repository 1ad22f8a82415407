/*
 * Tests the output layer two ways: through a Shell's CommandLine (FormatQueryResult and
 * FormatResponse) and by calling writeQuiet, formatResults, writeJSONL, writeJSON and filterField
 * directly on a Config. Each test walks a table of case structs under SCOPED_TRACE, so a failing
 * case is named in the report. Tests that read local times skip when the process has no zone data,
 * and set the zone through ScopedTZ for each case. JSON expectations that hold kRepl are compared
 * after FoldReplacement, never against the raw output.
 */
#include "cli/output/output.h"

#include <gtest/gtest.h>

#include "support/scoped_tz.h"
#include <sys/stat.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/writer.h"
#include "cli/cli.h"
#include "unit/output_fixture.h"

namespace kestrom::cli {
namespace {

// ---- Every format over the same results, through FormatQueryResult.

struct FormatCase {
  // The Config Format name; "" selects the plain layout, which differs from "column" only in
  // having no dash line under the header.
  const char* format;
  QueryResult result;
  std::string want;
  // These three fields default to MySQL, no precision and compact JSON, so most cases give only
  // format, result and expected text.
  E engine = E::EngineMySQL;
  const char* precision = "";
  bool pretty = false;
};

TEST(OutputFormatTest, EveryFormat) {
  // Each nesting level indents four more blanks, arrays open on their own line, and the text still
  // ends with one newline.
  const std::string pretty_json =
      "{\n"
      "    \"columns\": [\n"
      "        \"id\",\n"
      "        \"name\"\n"
      "    ],\n"
      "    \"columnTyps\": [\n"
      "        \"BIGINT\",\n"
      "        \"VARCHAR\"\n"
      "    ],\n"
      "    \"rows\": [\n"
      "        [\n"
      "            1,\n"
      "            \"a\"\n"
      "        ]\n"
      "    ]\n"
      "}\n";
  // With EngineTSDB and precision "s" the four text writers print this cell as bare seconds,
  // 1719835200, dropping the fractional part.
  const QueryResult tsdb = MakeResult({"ts"}, {"TIMESTAMP"}, {{T(1719835200, 123456789, 0)}});
  const std::vector<FormatCase> cases = {
      {"table", IdName(), "+----+------+\n| id | name |\n+----+------+\n| 1  | a    |\n+----+------+\n"},
      {"column", IdName(), "id name\n-- ----\n1  a\n"},
      {"", IdName(), "id name\n1  a\n"},
      {"vertical", IdName(), Banner(1) + "id:   1\nname: a\n\n"},
      {"csv", IdName(), "id,name\n1,a\n"},
      {"json", IdName(), R"({"columns":["id","name"],"columnTyps":["BIGINT","VARCHAR"],"rows":[[1,"a"]]})" "\n"},
      {"jsonl", IdName(), R"({"id":1,"name":"a"})" "\n"},
      // Table pads by display width (a wide character counts two columns);
      // a two-line cell takes two lines.
      {"table", Mixed(),
       "+----+------+------+\n"
       "| id | 名字 | note |\n"
       "+----+------+------+\n"
       "| 1  | 中文 | \\N   |\n"
       "| 22 | a    | x    |\n"
       "|    |      | y    |\n"
       "+----+------+------+\n"},
      // The tab-aligning writer counts characters; the dash line has one "-"
      // per byte of the name (six for two three-byte characters).
      {"column", Mixed(), "id 名字     note\n-- ------ ----\n1  中文     \\N\n22 a      x\ny\n"},
      {"", Mixed(), "id 名字 note\n1  中文 \\N\n22 a  x\ny\n"},
      {"vertical", Mixed(),
       Banner(1) + "id:   1\n名字:   中文\nnote: \\N\n\n" + Banner(2) + "id:   22\n名字:   a\nnote: x\ny\n\n"},
      {"vertical", MakeResult({"a", "名字"}, {}, {{I(1), S("中文")}, {I(2), S("b")}}),
       Banner(1) + "a:  1\n名字: 中文\n\n" + Banner(2) + "a:  2\n名字: b\n\n"},
      {"csv", Mixed(), "id,名字,note\n1,中文,\\N\n22,a,\"x\ny\"\n"},
      {"json", Mixed(),
       R"({"columns":["id","名字","note"],"columnTyps":["BIGINT","VARCHAR","VARCHAR"],)"
       R"("rows":[[1,"中文",null],[22,"a","x\ny"]]})" "\n"},
      {"jsonl", Mixed(), R"({"id":1,"名字":"中文","note":null})" "\n" R"({"id":22,"名字":"a","note":"x\ny"})" "\n"},
      // Absent lists are null; names may repeat.
      {"json", MakeResult({"id"}, {}, {{I(1)}}), R"({"columns":["id"],"columnTyps":null,"rows":[[1]]})" "\n"},
      {"json", MakeResult({}, {}, {}), R"({"columns":null,"columnTyps":null,"rows":[]})" "\n"},
      {"json", MakeResult({"id", "id"}, {"INT"}, {{I(1), I(2)}}),
       R"({"columns":["id","id"],"columnTyps":["INT"],"rows":[[1,2]]})" "\n"},
      {"jsonl", MakeResult({"id", "id", "v"}, {}, {{I(1), I(2), S("a")}, {I(3), I(4), N()}}),
       R"({"id":1,"id":2,"v":"a"})" "\n" R"({"id":3,"id":4,"v":null})" "\n"},
      // Byte strings by column type; the last column has no type.
      {"json", MakeResult({"bin", "untyped"}, {"VARBINARY"}, {{B(kRaw00ff), B(kRaw00ff)}}),
       R"({"columns":["bin","untyped"],"columnTyps":["VARBINARY"],"rows":[["0x00ff","\u0000)" + kRepl + "\"]]}\n"},
      {"json", MakeResult({"bin", "untyped"}, {"VARBINARY"}, {{B(kRaw00ff), B(kRaw00ff)}}),
       R"({"columns":["bin","untyped"],"columnTyps":["VARBINARY"],"rows":[["0x00ff","0x00ff"]]})" "\n",
       E::EngineAvatica},
      // -pretty indents "json" by four blanks and does not apply to "jsonl".
      {"json", IdName(), pretty_json, E::EngineMySQL, "", true},
      {"json", MakeResult({"id"}, {}, {}),
       "{\n    \"columns\": [\n        \"id\"\n    ],\n    \"columnTyps\": null,\n    \"rows\": []\n}\n",
       E::EngineMySQL, "", true},
      {"jsonl", IdName(), R"({"id":1,"name":"a"})" "\n", E::EngineMySQL, "", true},
      // Time-series times by -precision in the four text writers.
      {"table", tsdb, "+------------+\n| ts         |\n+------------+\n| 1719835200 |\n+------------+\n", E::EngineTSDB,
       "s"},
      {"column", tsdb, "ts\n--\n1719835200\n", E::EngineTSDB, "s"},
      {"vertical", tsdb, Banner(1) + "ts: 1719835200\n\n", E::EngineTSDB, "s"},
      {"csv", tsdb, "ts\n1719835200\n", E::EngineTSDB, "s"},
  };
  // The index goes into the trace because several cases share a format and a result and could not
  // be told apart otherwise.
  for (size_t i = 0; i < cases.size(); ++i) {
    const FormatCase& tc = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + " format=" + tc.format);
    Shell sh(tc.format);
    // Engine, precision and pretty are set after the Shell is built and before formatting, so the
    // writer reads them on this call.
    sh.c->mutableConfig().Engine = tc.engine;
    sh.c->mutableConfig().Precision = tc.precision;
    sh.c->mutableConfig().Pretty = tc.pretty;
    StringWriter stdout_writer;  // result data goes to the process's stream, not here
    sh.c->setStdout(&stdout_writer);
    QueryResult r = tc.result;
    ASSERT_TRUE(sh.c->FormatQueryResult(r).has_value());
    // The shell's out writer must hold the whole expected text, and the err check after it shows
    // that no case prints a warning.
    EXPECT_EQ(FoldReplacement(sh.out.str()), tc.want);
    EXPECT_EQ(sh.err.str(), "");
    // Empty here shows that FormatQueryResult writes nothing to the writer installed by setStdout.
    EXPECT_EQ(stdout_writer.str(), "");
  }
}

// With zero rows, table still prints its frame and header, csv and column print the header, and
// json prints "rows":[]; vertical and jsonl print nothing, having no header of their own.
TEST(OutputFormatTest, EmptyResult) {
  const std::vector<FormatCase> cases = {
      {"table", {}, "+----+------+\n| id | name |\n+----+------+\n+----+------+\n"},
      {"column", {}, "id name\n-- ----\n"},
      {"", {}, "id name\n"},
      {"vertical", {}, ""},
      {"csv", {}, "id,name\n"},
      {"json", {}, R"({"columns":["id","name"],"columnTyps":["BIGINT","VARCHAR"],"rows":[]})" "\n"},
      {"jsonl", {}, ""},
      {"x", {}, "Unknown output format \"x\".\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string("format=") + tc.format);
    Shell sh(tc.format);
    QueryResult r = MakeResult({"id", "name"}, {"BIGINT", "VARCHAR"}, {});
    // The third argument is the header flag; the unknown format still returns true and prints its
    // message on out, not err.
    EXPECT_TRUE(sh.c->FormatResponse(r, sh.out, true));
    EXPECT_EQ(sh.out.str(), tc.want);
    EXPECT_EQ(sh.err.str(), "");
  }
}

// Format names match exactly, and the message quotes the name with escapes, so a tab prints as \t
// and a quote as \".
TEST(OutputFormatTest, UnknownFormat) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"x", "Unknown output format \"x\".\n"},
      {"TABLE", "Unknown output format \"TABLE\".\n"},  // case matters
      {"Json", "Unknown output format \"Json\".\n"},
      {"a\tb", "Unknown output format \"a\\tb\".\n"},
      {"\"q\"", "Unknown output format \"\\\"q\\\"\".\n"},
  };
  for (const auto& [format, want] : cases) {
    SCOPED_TRACE(format);
    Shell sh(format);
    QueryResult r = IdName();
    EXPECT_TRUE(sh.c->FormatQueryResult(r).has_value());  // no error
    EXPECT_TRUE(sh.c->FormatResponse(r, sh.out, false));               // every batch prints it again
    // The message appears twice: once from FormatQueryResult and once from the FormatResponse
    // call.
    EXPECT_EQ(sh.out.str(), want + want);
    EXPECT_EQ(sh.err.str(), "");
  }
}

// ---- Table grids of 1001 rows.

struct GridCase {
  size_t rows;
  // 0 means no limit; the only limited case uses 1500, the number the err check spells out.
  int64_t max_rows;
  std::string want;
  // The number of grid headers expected, counted by the header text "+----+\n| id |\n".
  size_t grids;
};

// Rows print in grids of at most 1001, each with its own frame and header: 2500 rows give 1001,
// 1001 and 498; with MaxRows 1500 they give 1001 and 499, and exactly 1001 rows give one grid with
// no empty one after it.
TEST(OutputTableTest, GridsOf1001Rows) {
  const std::vector<GridCase> cases = {
      {0, 0, XGrid(0), 1},
      {1, 0, XGrid(1), 1},
      {1000, 0, XGrid(1000), 1},
      {1001, 0, XGrid(1001), 1},  // no empty grid after it
      {1002, 0, XGrid(1001) + XGrid(1), 2},
      {2002, 0, XGrid(1001) + XGrid(1001), 2},
      {2500, 0, XGrid(1001) + XGrid(1001) + XGrid(498), 3},
      {2500, 1500, XGrid(1001) + XGrid(499), 2},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE("rows=" + std::to_string(tc.rows) + " max_rows=" + std::to_string(tc.max_rows));
    Shell sh("table");
    sh.c->mutableConfig().MaxRows = tc.max_rows;
    QueryResult r = Xs(tc.rows);
    ASSERT_TRUE(sh.c->FormatQueryResult(r).has_value());
    EXPECT_EQ(sh.out.str(), tc.want);
    EXPECT_EQ(Count(sh.out.str(), "+----+\n| id |\n"), tc.grids);
    // The expected truncation note hardcodes 1500, which is right only because every limited case
    // uses that value.
    EXPECT_EQ(sh.err.str(), tc.max_rows > 0 ? "kestrom-cli: result truncated_at=1500\n" : "");
  }
}

// ---- Cell text in the text formats.

struct TimeCase {
  const char* tz;
  E engine;
  const char* precision;
  std::string want;
};

// Each case prints the same two times as headerless csv under a given zone, engine and precision,
// then prints them again through jsonl with the same config to show JSON ignores all three.
TEST(OutputCellTest, TimesByZoneEngineAndPrecision) {
  // The cases name zones such as Asia/Shanghai, so without zone data the local-time expectations
  // cannot be met.
  if (!HaveZoneData()) GTEST_SKIP() << "no zone data";
  // 2024-07-01 12:00:00.123456789 UTC read in New York, and
  // 2024-01-15 00:00:00 UTC read in Shanghai.
  const QueryResult r =
      MakeResult({"ts"}, {"TIMESTAMP"}, {{T(1719835200, 123456789, -14400)}, {T(1705276800, 0, 28800)}});
  // Worked example for EngineTable: 12:00 UTC moved back 8 hours is 04:00 UTC, which reads as
  // 12:00 CST in Shanghai and 00:00 EDT in New York. For EngineTSDB, "m" gives 1719835200/60 =
  // 28663920 and "h" gives /3600 = 477732. Both "bogus" and "" fall back to milliseconds, like
  // "ms".
  const std::vector<TimeCase> cases = {
      {"Asia/Shanghai", E::EngineMySQL, "ns",
       "2024-07-01 20:00:00.123456789 +0800 CST\n2024-01-15 08:00:00 +0800 CST\n"},
      {"America/New_York", E::EngineMySQL, "",
       "2024-07-01 08:00:00.123456789 -0400 EDT\n2024-01-14 19:00:00 -0500 EST\n"},
      {"Asia/Shanghai", E::EngineAvatica, "",
       "2024-07-01 20:00:00.123456789 +0800 CST\n2024-01-15 08:00:00 +0800 CST\n"},
      // The wide-table engine moves the instant 8 hours back first.
      {"Asia/Shanghai", E::EngineTable, "", "2024-07-01 12:00:00.123456789 +0800 CST\n2024-01-15 00:00:00 +0800 CST\n"},
      {"America/New_York", E::EngineTable, "",
       "2024-07-01 00:00:00.123456789 -0400 EDT\n2024-01-14 11:00:00 -0500 EST\n"},
      // The time-series engine goes by -precision.
      {"Asia/Shanghai", E::EngineTSDB, "ms", "1719835200123\n1705276800000\n"},
      {"America/New_York", E::EngineTSDB, "s", "1719835200\n1705276800\n"},
      {"America/New_York", E::EngineTSDB, "m", "28663920\n28421280\n"},
      {"Asia/Shanghai", E::EngineTSDB, "h", "477732\n473688\n"},
      {"Asia/Shanghai", E::EngineTSDB, "u", "1719835200123000\n1705276800000000\n"},
      {"Asia/Shanghai", E::EngineTSDB, "ns", "1719835200123000000\n1705276800000000000\n"},
      {"Asia/Shanghai", E::EngineTSDB, "rfc3339", "2024-07-01T20:00:00.123+08:00\n2024-01-15T08:00:00+08:00\n"},
      {"America/New_York", E::EngineTSDB, "rfc3339", "2024-07-01T08:00:00.123-04:00\n2024-01-14T19:00:00-05:00\n"},
      {"Asia/Shanghai", E::EngineTSDB, "bogus", "1719835200123\n1705276800000\n"},
      {"Asia/Shanghai", E::EngineTSDB, "", "1719835200123\n1705276800000\n"},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.tz) + " engine=" + std::to_string(static_cast<int>(tc.engine)) +
                 " precision=" + tc.precision);
    // The expected local times depend on the zone this object puts in force for the rest of the
    // iteration.
    ScopedTZ tz(tc.tz);
    Shell sh("csv");
    sh.c->mutableConfig().Engine = tc.engine;
    sh.c->mutableConfig().Precision = tc.precision;
    // The header is turned off, so the output holds only one line per time.
    sh.c->mutableConfig().CsvNoHeader = true;
    // The batch is reset from r before each FormatResponse call, so the JSON writer gets the same
    // rows the csv writer did.
    QueryResult batch = r;
    EXPECT_TRUE(sh.c->FormatResponse(batch, sh.out, true));
    EXPECT_EQ(sh.out.str(), tc.want);

    // JSON keeps each time's own zone: no shift, no precision, no local zone.
    Shell js("jsonl");
    // Copying the whole config carries over the engine and precision, which lets the fixed JSON
    // expectation prove that neither one changes jsonl output.
    js.c->setConfig(sh.c->config());
    // The copied config says "csv", so the format has to be set back to jsonl.
    js.c->mutableConfig().Format = "jsonl";
    batch = r;
    EXPECT_TRUE(js.c->FormatResponse(batch, js.out, true));
    EXPECT_EQ(js.out.str(),
              R"({"ts":"2024-07-01T08:00:00.123456789-04:00"})" "\n" R"({"ts":"2024-01-15T08:00:00+08:00"})" "\n");
  }
}

// One cell in a one-column result "c" after a second row holding 1.5:
// its text (quiet output and the text formats) and its JSON value.
struct CellCase {
  Cell cell;
  std::string text;
  std::string json;  // empty: cannot be written as JSON
  E engine = E::EngineMySQL;
  // The column's type string; "" gives a column with an empty type.
  const char* type = "";
  // Sets Config.BytesOutputAsString, which makes byte cells print raw instead of as hex on every
  // engine shown.
  bool bytes_as_text = false;
  // Sets Config.NullString; left empty, the NULL text comes from the engine (\N on MySQL, empty on
  // the others).
  const char* null_text = "";
};

// Number cases show where JSON switches to exponent form while text never does: 1e21 prints as
// JSON 1e+21 but 1e20 stays plain, and 1e-7 prints as JSON 1e-7 but 1e-6 stays 0.000001. NaN and
// the infinities have text forms but no JSON form.
TEST(OutputCellTest, TextAndJSON) {
  const std::string raw_json = "\"\\u0000" + kRepl + "\"";
  const std::vector<CellCase> cases = {
      {F32(0.1f), "0.1", "0.1"},  {F64(0.1), "0.1", "0.1"},
      {F64(1e21), "1" + std::string(21, '0'), "1e+21"},
      {F64(1e20), "1" + std::string(20, '0'), "1" + std::string(20, '0')},
      {F64(1e-7), "0.0000001", "1e-7"},  {F64(1e-6), "0.000001", "0.000001"},
      {F64(-2.5), "-2.5", "-2.5"},  {F64(123456789.0), "123456789", "123456789"},
      {F32(FLT_MAX), "34028235" + std::string(31, '0'), "3.4028235e+38"},
      {F64(std::nan("")), "NaN", ""},  {F32(std::numeric_limits<float>::quiet_NaN()), "NaN", ""},
      {F64(HUGE_VAL), "+Inf", ""},  {F64(-HUGE_VAL), "-Inf", ""},
      {I(-42), "-42", "-42"},
      {Cell(std::numeric_limits<uint64_t>::max()), "18446744073709551615", "18446744073709551615"},
      {Cell(true), "true", "true"},  {Cell(false), "false", "false"},
      // NULL: the NULL text by engine; JSON null whatever the NULL text.
      {N(), "\\N", "null"},
      {N(), "", "null", E::EngineAvatica},  {N(), "", "null", E::EngineTSDB},
      {N(), "", "null", E::EngineTable},  {N(), "", "null", E::EngineHBase},
      {N(), "NULL", "null", E::EngineMySQL, "", false, "NULL"},
      {N(), "NULL", "null", E::EngineAvatica, "", false, "NULL"},
      {N(), "<nil>", "null", E::EngineHBase, "", false, "<nil>"},
      // Byte strings: on MySQL by column type, elsewhere hexadecimal unless
      // -bytesOutputAsString.
      {B(kRaw00ff), "0x00ff", "\"0x00ff\"", E::EngineMySQL, "VARBINARY"},
      {B(kRaw00ff), "0x00ff", "\"0x00ff\"", E::EngineMySQL, "BINARY"},
      {B(kRaw00ff), "0x00ff", "\"0x00ff\"", E::EngineMySQL, "BLOB"},
      {B(kRaw00ff), "0x00ff", "\"0x00ff\"", E::EngineMySQL, "MEDIUMBLOB"},
      {B(kRaw00ff), kRaw00ff, raw_json, E::EngineMySQL, "VARBINARY", true},
      {B(kRaw00ff), kRaw00ff, raw_json, E::EngineMySQL, "VARCHAR"},
      {B(kRaw00ff), kRaw00ff, raw_json, E::EngineMySQL, "VARCHAR", true},
      {B(kRaw00ff), kRaw00ff, raw_json, E::EngineMySQL, "varbinary"},  // the search is case-sensitive
      {B(kRaw00ff), kRaw00ff, raw_json, E::EngineMySQL, ""},
      {B(""), "0x", "\"0x\"", E::EngineMySQL, "VARBINARY"},
      {B(kRaw00ff), "0x00ff", "\"0x00ff\"", E::EngineAvatica, "VARCHAR"},
      {B(kRaw00ff), "0x00ff", "\"0x00ff\"", E::EngineAvatica, ""},
      {B(kRaw00ff), kRaw00ff, raw_json, E::EngineAvatica, "VARCHAR", true},
      {B(""), "0x", "\"0x\"", E::EngineAvatica, "VARBINARY"},
      {B("ab"), "0x6162", "\"0x6162\"", E::EngineTSDB, "VARCHAR"},
      {B("ab"), "0x6162", "\"0x6162\"", E::EngineTable, "VARCHAR"},
      {B("ab"), "0x6162", "\"0x6162\"", E::EngineHBase, ""},
  };
  for (size_t i = 0; i < cases.size(); ++i) {
    const CellCase& tc = cases[i];
    SCOPED_TRACE("case " + std::to_string(i) + " text=" + tc.text);
    Config config;
    config.Engine = tc.engine;
    config.BytesOutputAsString = tc.bytes_as_text;
    config.NullString = tc.null_text;
    // The 1.5 row comes after the case cell, so on success it shows output goes on past the cell;
    // in the failure branch its absence shows that nothing is written.
    const QueryResult r = MakeResult({"c"}, {tc.type}, {{tc.cell}, {F64(1.5)}});
    StringWriter quiet;
    EXPECT_TRUE(writeQuiet(config, r, quiet));
    // Quiet output has no header, just one line per row.
    EXPECT_EQ(quiet.str(), tc.text + "\n1.5\n");
    config.Format = "csv";
    // With format csv, formatResults gives the header as its first line and then one line per row,
    // with cells joined by the separator.
    EXPECT_EQ(formatResults(config, r, "\t"), (std::vector<std::string>{"c", tc.text, "1.5"}));
    StringWriter jl;
    Status jl_written = writeJSONL(config, r, jl);
    StringWriter js;
    Status js_written = writeJSON(config, r, js);
    // The object's columnTyps holds tc.type as given, so the expected text is built from it.
    if (!tc.json.empty()) {
      EXPECT_TRUE(jl_written);
      EXPECT_EQ(FoldReplacement(jl.str()), "{\"c\":" + tc.json + "}\n{\"c\":1.5}\n");
      EXPECT_TRUE(js_written);
      EXPECT_EQ(FoldReplacement(js.str()), R"({"columns":["c"],"columnTyps":[")" + std::string(tc.type) +
                                               R"("],"rows":[[)" + tc.json + "],[1.5]]}\n");
    } else {
      // A failure in both formats, with nothing written: no line reads as
      // a NULL, no object as a whole result.
      ASSERT_FALSE(jl_written);
      // Only the prefix is fixed, since the named value differs: NaN, +Inf or -Inf.
      EXPECT_EQ(jl_written.error().Text().rfind("Unable to parse json: json: unsupported value: ", 0), 0u)
          << jl_written.error().Text();
      EXPECT_EQ(jl.str(), "");
      ASSERT_FALSE(js_written);
      EXPECT_EQ(js_written.error().Text(), jl_written.error().Text());
      EXPECT_EQ(js.str(), "");
    }
  }
}

TEST(OutputCellTest, TimeOutsideJSONRange) {
  // The second row's time lies in the year 10000.
  const QueryResult r =
      MakeResult({"id", "t"}, {}, {{I(0), T(0, 0, 0)}, {I(1), T(253402300800, 0, 0)}, {I(2), T(0, 0, 0)}});
  // This error comes from the time cell, not from a number, and both JSON writers report the same
  // text.
  const std::string why =
      "Unable to parse json: json: error calling MarshalJSON for type time.Time: Time.MarshalJSON: year outside of "
      "range [0,9999]";
  Config config;
  // jsonl: the rows before the bad one stay written; it and the rest do not.
  StringWriter jl;
  // jsonl writes a row at a time, so the line for row 0 stays, while the bad row 1 and row 2 after
  // it are never written.
  Status jl_written = writeJSONL(config, r, jl);
  ASSERT_FALSE(jl_written);
  EXPECT_EQ(jl_written.error().Text(), why);
  EXPECT_EQ(jl.str(), R"({"id":0,"t":"1970-01-01T00:00:00Z"})" "\n");
  // json: nothing at all.
  StringWriter js;
  // json builds the whole object before writing it, so one bad cell leaves the writer empty.
  Status js_written = writeJSON(config, r, js);
  ASSERT_FALSE(js_written);
  EXPECT_EQ(js_written.error().Text(), why);
  EXPECT_EQ(js.str(), "");
}

// ---- CSV.

TEST(OutputCsvTest, Quoting) {
  // A field is quoted when it holds a comma, quote, newline or CR, starts with white space (blank,
  // \v or tab), or is exactly "\."; quotes inside are doubled. Trailing or inner blanks, "\.x" and
  // "\N" stay bare, and an empty cell prints as an empty line.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"plain", "plain\n"},           {"a,b", "\"a,b\"\n"},         {"say \"hi\"", "\"say \"\"hi\"\"\"\n"},
      {" lead", "\" lead\"\n"},       {"\vlead", "\"\vlead\"\n"},   {"trail ", "trail \n"},
      {"mid dle", "mid dle\n"},       {"l1\nl2", "\"l1\nl2\"\n"},   {"cr\r", "\"cr\r\"\n"},
      {"\\.", "\"\\.\"\n"},           {"\\.x", "\\.x\n"},           {"\\N", "\\N\n"},
      {"", "\n"},
      // A tab is cell text like any other: the cell stays one field (quoted
      // only where it leads, as white space).
      {"x\ty", "x\ty\n"},             {"x\t\ty", "x\t\ty\n"},          {"\tx", "\"\tx\"\n"},
      {"a b\tc,d", "\"a b\tc,d\"\n"},
  };
  for (const auto& [cell, want] : cases) {
    SCOPED_TRACE(cell);
    Shell sh("csv");
    QueryResult r = MakeResult({"c"}, {"VARCHAR"}, {{S(cell)}});
    EXPECT_TRUE(sh.c->FormatResponse(r, sh.out, true));
    EXPECT_EQ(sh.out.str(), "c\n" + want);
  }
}

// The header prints only when the flag is true and CsvNoHeader is false, and header names are
// quoted by the same rules as cells.
TEST(OutputCsvTest, HeaderRecord) {
  // CsvNoHeader, the header flag, the output.
  const std::vector<std::tuple<bool, bool, std::string>> cases = {
      {false, true, "\"a,b\",\" c\"\n1,2\n"}, {true, true, "1,2\n"}, {false, false, "1,2\n"}, {true, false, "1,2\n"}};
  for (const auto& [no_header, header_flag, want] : cases) {
    Shell sh("csv");
    sh.c->mutableConfig().CsvNoHeader = no_header;
    QueryResult r = MakeResult({"a,b", " c"}, {}, {{I(1), I(2)}});
    EXPECT_TRUE(sh.c->FormatResponse(r, sh.out, header_flag));
    EXPECT_EQ(sh.out.str(), want) << no_header << header_flag;
  }
}

TEST(OutputCsvTest, LargerThanOneBuffer) {
  Shell sh("csv");
  QueryResult r = Numbers(5000);
  ASSERT_TRUE(sh.c->FormatQueryResult(r).has_value());
  // The 5000-row output must match byte for byte, so no row is lost or doubled where the writer's
  // internal buffers end.
  EXPECT_EQ(sh.out.str(), CsvNumbers(5000));
}

// ---- JSON texts.

TEST(OutputJsonlTest, TextEscapes) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"<b>&", R"("\u003cb\u003e\u0026")"},
      {"q\"b\\", R"("q\"b\\")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string("\x01\x10", 2), R"("\u0001\u0010")"},
      {"x\u2028y\u2029", R"("x\u2028y\u2029")"},
      {"中文", "\"中文\""},
      {"a/b", "\"a/b\""},
      {"a" + std::string("\xff") + "b", "\"a" + kRepl + "b\""},
  };
  for (const auto& [text, json] : cases) {
    SCOPED_TRACE(json);
    Config config;
    // The column name and type hold < and >, so these cases also show that keys and columnTyps are
    // escaped like values.
    QueryResult r = MakeResult({"<k>"}, {"<T>"}, {{S(text)}});
    StringWriter jl;
    EXPECT_TRUE(writeJSONL(config, r, jl));
    EXPECT_EQ(FoldReplacement(jl.str()), "{\"\\u003ck\\u003e\":" + json + "}\n");
    StringWriter js;
    EXPECT_TRUE(writeJSON(config, r, js));
    EXPECT_EQ(FoldReplacement(js.str()),
              R"({"columns":["\u003ck\u003e"],"columnTyps":["\u003cT\u003e"],"rows":[[)" + json + "]]}\n");
  }
}

// ---- Vertical numbering and formatResults.

TEST(OutputVerticalTest, NumbersRestartPerBatch) {
  // Row numbering starts again with each FormatResponse call: the second batch's rows 1001 and
  // 1002 get banners 1 and 2.
  Shell sh("vertical");
  QueryResult first = Numbers(1000, 1);
  EXPECT_TRUE(sh.c->FormatResponse(first, sh.out, true));
  std::string want;
  for (size_t i = 1; i <= 1000; ++i) want += Banner(i) + "n: " + std::to_string(i) + "\n\n";
  EXPECT_EQ(sh.out.str(), want);
  // The writer is cleared so the second check sees only what the second batch printed.
  sh.out.Clear();
  QueryResult second = Numbers(2, 1001);
  EXPECT_TRUE(sh.c->FormatResponse(second, sh.out, false));
  EXPECT_EQ(sh.out.str(), Banner(1) + "n: 1001\n\n" + Banner(2) + "n: 1002\n\n");
}

struct LinesCase {
  const char* format;
  const char* sep;
  QueryResult result;
  std::vector<std::string> want;
};

// The column format adds a dash line with one dash per byte of each name, so "名字" gets six and "é"
// two. The table format gives only cells, with no grid: the VARBINARY column prints hex, the
// untyped one raw, NULL as \N and 1e21 in full.
TEST(OutputFormatResultsTest, Lines) {
  const std::vector<LinesCase> cases = {
      {"column", "\t", IdName(), {"id\tname", "--\t----", "1\ta"}},
      {"csv", "\t", IdName(), {"id\tname", "1\ta"}},
      {"", "\t", IdName(), {"id\tname", "1\ta"}},
      {"column", ",", MakeResult({"名字", "é"}, {}, {}), {"名字,é", "------,--"}},
      {"table", "|", MakeResult({"a", "b"}, {"VARBINARY"}, {{B("\x01"), B("ab")}, {N(), F64(1e21)}}),
       {"a|b", "0x01|ab", "\\N|1" + std::string(21, '0')}},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(std::string(tc.format) + " " + tc.sep);
    Config config;
    config.Format = tc.format;
    EXPECT_EQ(formatResults(config, tc.result, tc.sep), tc.want);
  }
}

// ---- filterField and writeQuiet.

struct FieldCase {
  QueryResult result;
  std::string name;
  std::optional<QueryResult> want;  // nullopt: refused
  // The exact error text expected when the name is refused.
  std::string error;
};

// filterField keeps the first column whose name matches exactly (for k, the INT one). Its type is
// "" when the type list is shorter than the column list. The HBase fields are cleared, and a miss
// lists every column, joined by ", ".
TEST(OutputFieldTest, FilterField) {
  QueryResult hbase = MakeResult({"row", "value"}, {}, {{S("r1"), S("v1")}});
  // The result's HBaseView is checked below to come back empty, so a filtered scan does not keep
  // this view.
  hbase.HBaseView = "scan";
  const std::vector<FieldCase> cases = {
      {MakeResult({"k", "v", "k"}, {"INT", "TEXT", "BLOB"}, {{I(1), S("a"), I(2)}}), "k",
       MakeResult({"k"}, {"INT"}, {{I(1)}}), ""},
      {MakeResult({"id", "name"}, {"BIGINT"}, {{I(1), S("a")}, {I(2), N()}}), "name",
       MakeResult({"name"}, {""}, {{S("a")}, {N()}}), ""},
      {hbase, "value", MakeResult({"value"}, {""}, {{S("v1")}}), ""},
      {IdName(), "ID", std::nullopt, "field \"ID\" not found; available columns: id, name"},
      {IdName(), "a\"b", std::nullopt, "field \"a\\\"b\" not found; available columns: id, name"},
      {MakeResult({}, {}, {}), "x", std::nullopt, "field \"x\" not found; available columns: "},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.name);
    auto got = filterField(tc.result, tc.name);
    if (!tc.want) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), tc.error);
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Columns, tc.want->Columns);
    EXPECT_EQ(got->ColumnTypes, tc.want->ColumnTypes);
    EXPECT_EQ(got->Rows, tc.want->Rows);
    EXPECT_EQ(got->HBaseView, "");
    // The result must have no HBase describe schema as well.
    EXPECT_EQ(got->hbaseDescribeSchema, nullptr);
  }
}

// NULL prints as the engine's NULL text (\N on MySQL, empty on Avatica); no rows print nothing; a
// two-line cell prints raw across two lines.
TEST(OutputQuietTest, WriteQuiet) {
  if (!HaveZoneData()) GTEST_SKIP() << "no zone data";
  ScopedTZ tz("America/New_York");
  const std::vector<std::tuple<E, QueryResult, std::string>> cases = {
      {E::EngineMySQL, MakeResult({"v"}, {"VARCHAR"}, {{S("a")}, {N()}, {I(3)}}), "a\n\\N\n3\n"},
      {E::EngineAvatica, MakeResult({"v"}, {}, {{N()}, {S("b")}}), "\nb\n"},
      {E::EngineMySQL, MakeResult({"v"}, {}, {}), ""},
      {E::EngineMySQL, MakeResult({"v"}, {}, {{S("l1\nl2")}}), "l1\nl2\n"},
      // A time-series time prints in the local-time form, not by -precision.
      {E::EngineTSDB, MakeResult({"ts"}, {}, {{T(1719835200, 123456789, 0)}}),
       "2024-07-01 08:00:00.123456789 -0400 EDT\n"},
  };
  for (const auto& [engine, result, want] : cases) {
    Config config;
    config.Engine = engine;
    // Every case asks for "ns", so the TSDB case shows that quiet output ignores -precision.
    config.Precision = "ns";
    StringWriter w;
    EXPECT_TRUE(writeQuiet(config, result, w));
    EXPECT_EQ(w.str(), want);
  }
}

}  // namespace
}  // namespace kestrom::cli
