// Golden outputs: every format over a table of awkward cells, compared byte
// for byte with the files under tests/golden/output/.
//
// KESTROM_UPDATE_GOLDEN=1 rewrites the files from the current code instead
// of comparing (review the diff before committing it).
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include "base/writer.h"
#include "cli/cli.h"
#include "cli/output/output.h"
#include "support/scoped_tz.h"

namespace kestrom::cli {
namespace {

using E = EngineType;

Cell S(std::string v) { return Cell(std::move(v)); }
Cell B(std::string v) { return Cell(Bytes{std::move(v)}); }

// Columns of display width 2 or more everywhere, so that the layout of
// multi-line cells does not depend on how a short line is filled.
QueryResult Awkward() {
  QueryResult r;
  r.Columns = {"id", "名字 wide", "comb", "lines", "nul", "bin", "raw", "f64", "f32", "when", "misc"};
  r.ColumnTypes = {"BIGINT", "VARCHAR", "VARCHAR", "VARCHAR", "VARCHAR", "VARBINARY", "VARCHAR", "DOUBLE", "FLOAT",
                   "DATETIME"};  // "misc" has no type
  r.Rows = {
      {Cell(int64_t{1}), S("中文字"), S("e\xcc\x81"), S("a\nbb\nccc"), Cell(Null{}), B(std::string("\x00\x01\xfe", 3)),
       B("ok\xc3"), Cell(0.1), Cell(0.1f), Cell(Time{1719835200, 123456789, 0}), S("x,\"y\"")},
      {Cell(int64_t{-22}), S("ｆｕｌｌ"), S("n\xcc\x83\xcc\x83"), S("single"), S(""), B(""), B("x"), Cell(1e21),
       Cell(3.4e38f), Cell(Time{0, 0, 3600}), S(" lead")},
      {Cell(uint64_t{18446744073709551615u}), S(""), S("\xe2\x80\x8bzw"), S("trail\n"), S("NULL"), B("\x7f"),
       B("\xe2\x82"), Cell(1e-7), Cell(-0.0f), Cell(Time{-1, 999999999, -18000}), S("<b>&amp;\xe2\x80\xa8</b>")},
      {Cell(int64_t{0}), S("\x1b[31mred\x1b[0m"), S("\\N"), S("\r\ncr"), Cell(Null{}), B("\t"), B("a\tb"),
       Cell(-1.5e-300), Cell(16777216.0f), Cell(Time{253402300799, 0, 0}), Cell(true)},
      {Cell(int64_t{7}), S("\\."), S("éé"), S("x\n\ny"), S("  "), B("\x00"), B(""), Cell(123456789.125),
       Cell(1.0f), Cell(Time{1, 1000, 0}), Cell(OtherValue{"other"})},
  };
  return r;
}

// The same cells as Awkward() with a NaN in place of one float.
QueryResult WithNaN() {
  QueryResult r = Awkward();
  r.Rows[1][7] = Cell(std::numeric_limits<double>::quiet_NaN());
  return r;
}

std::string GoldenPath(const std::string& name) {
  std::string path = KESTROM_SOURCE_DIR "/tests/golden/output/";
  path += name;
  path += ".txt";
  return path;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return "<missing " + path + ">";
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

void CheckGolden(const std::string& name, const std::string& got) {
  const std::string path = GoldenPath(name);
  if (const char* update = std::getenv("KESTROM_UPDATE_GOLDEN"); update != nullptr && *update == '1') {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << got;
    return;
  }
  EXPECT_EQ(got, ReadAll(path)) << "golden file " << path;
}

struct GoldenCase {
  std::string name;
  std::string format;
  E engine = E::EngineMySQL;
  bool pretty = false;
  bool no_header = false;
  QueryResult (*fixture)() = Awkward;
};

// What FormatQueryResult prints (result data and error stream) for one
// case, and the failure it returns.
std::string Render(const GoldenCase& tc) {
  StringWriter out, err;
  std::unique_ptr<CommandLine> c = CommandLine::New("1.0", false, ProcessStreams{&out, &err});
  c->mutableConfig().Format = tc.format;
  c->mutableConfig().Engine = tc.engine;
  c->mutableConfig().Pretty = tc.pretty;
  c->mutableConfig().CsvNoHeader = tc.no_header;
  QueryResult r = tc.fixture();
  Status printed = c->FormatQueryResult(r);
  std::string text = out.str();
  if (!err.str().empty()) text += "--- stderr\n" + err.str();
  if (!printed) text += "--- failure\n" + printed.error().Text() + "\n";
  return text;
}

TEST(OutputGoldenTest, AwkwardCellsInEveryFormat) {
  testing::ScopedTZ tz("UTC");
  const std::vector<GoldenCase> cases = {
      {"table", "table"},
      {"column", "column"},
      {"default", ""},
      {"vertical", "vertical"},
      {"csv", "csv"},
      {"csv_no_header", "csv", E::EngineMySQL, false, true},
      {"json", "json"},
      {"json_pretty", "json", E::EngineMySQL, true},
      {"jsonl", "jsonl"},
      {"table_avatica", "table", E::EngineAvatica},
      {"column_avatica", "column", E::EngineAvatica},
      {"vertical_avatica", "vertical", E::EngineAvatica},
      {"csv_avatica", "csv", E::EngineAvatica},
      {"json_avatica", "json", E::EngineAvatica},
      {"jsonl_avatica", "jsonl", E::EngineAvatica},
      {"table_nan", "table", E::EngineMySQL, false, false, WithNaN},
      {"json_nan", "json", E::EngineMySQL, false, false, WithNaN},
      {"jsonl_nan", "jsonl", E::EngineMySQL, false, false, WithNaN},
  };
  for (const GoldenCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    CheckGolden(tc.name, Render(tc));
  }
}


// What one batch prints in `format` on the MySQL engine.
std::string Print(const std::string& format, QueryResult r) {
  StringWriter out, err;
  std::unique_ptr<CommandLine> c = CommandLine::New("1.0", false, ProcessStreams{&out, &err});
  c->mutableConfig().Format = format;
  EXPECT_TRUE(c->FormatResponse(r, out, true));
  EXPECT_EQ(err.str(), "");
  return out.str();
}

// A taller row fills the shorter cells of its other columns with blanks to
// the column's width, however narrow the column: every line of the grid is
// as wide as the borders.
TEST(OutputGoldenTest, MultiLineCellKeepsTheGrid) {
  QueryResult r;
  r.Columns = {"x", "y", ""};
  r.ColumnTypes = {"VARCHAR", "VARCHAR", "VARCHAR"};
  r.Rows = {{S("a\nbb"), S("c"), S("")}, {S("d"), S("e\nf\ng"), S("")}};
  EXPECT_EQ(Print("table", r),
            "+----+---+--+\n"
            "| x  | y |  |\n"
            "+----+---+--+\n"
            "| a  | c |  |\n"
            "| bb |   |  |\n"
            "| d  | e |  |\n"
            "|    | f |  |\n"
            "|    | g |  |\n"
            "+----+---+--+\n");
}

// A 0xFF byte is cell content like any other: it counts one column, tabs
// and line feeds after it still end cells and lines, and the fill is
// blanks.
TEST(OutputGoldenTest, ByteFFIsOrdinaryCellContent) {
  QueryResult r;
  r.Columns = {"a", "b\xff"};
  r.ColumnTypes = {"VARCHAR", "VARCHAR"};
  r.Rows = {{B("x\xffy"), S("2")}, {S("longer"), B("\xff")}};
  EXPECT_EQ(Print("column", r),
            "a      b\xff\n"
            "-      --\n"
            "x\xffy    2\n"
            "longer \xff\n");
  EXPECT_EQ(Print("", r),
            "a      b\xff\n"
            "x\xffy    2\n"
            "longer \xff\n");
  const std::string banner = "********************* %. row *********************\n";
  auto row = [&](int n) {
    std::string b = banner;
    b.replace(b.find('%'), 1, std::to_string(n));
    return b;
  };
  EXPECT_EQ(Print("vertical", r), row(1) + "a:  x\xffy\nb\xff: 2\n\n" + row(2) + "a:  longer\nb\xff: \xff\n\n");
}

}  // namespace
}  // namespace kestrom::cli
