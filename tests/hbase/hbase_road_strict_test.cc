// The HBase road through the built binary when the input is careless:
// text after a closing quote, names with a namespace in every command,
// alter with and without braces, option names a command does not know and
// filter texts that are more than one filter, describe of families without
// attributes, byte values that are not UTF-8 in JSON, --quiet, and the
// filter count sends.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/byte_text.h"
#include "base/strings.h"
#include "hbase/master.pb.h"
#include "hbase_road_fixture.h"

namespace kestrom::testing {
namespace {

namespace pb = ::hbase::pb;

// The filters of the Scan calls that opened a scanner on a region of
// `table` (the hbase:meta lookups left out).
std::vector<std::string> ScanFilters(const std::vector<FakeCall>& log, const std::string& table) {
  std::vector<std::string> filters;
  for (const FakeCall& c : log) {
    // Only the call that opens a scanner names its region.
    if (c.method == "Scan" && c.region.starts_with(table + ",")) filters.push_back(c.filter);
  }
  return filters;
}

TEST_F(HBaseRoadTest, TextAfterAClosingQuoteWritesNothing) {
  const Refusal cases[] = {
      {"put 't1','g2','cf:a','x' 'y'", "ERR: unexpected text after the closing quote at position 5 of \"'x' 'y'\"\n"},
      // A line break in an -execute text does not end the put.
      {"put 't1','g2','cf:a','v'\nscan 't1'",
       "ERR: unexpected text after the closing quote at position 5 of \"'v'\\nscan 't1'\"\n"},
      {"put 't1','g2','cf:a',\"x\" y",
       "ERR: unexpected text after the closing quote at position 5 of \"\\\"x\\\" y\"\n"},
      {"put 't1','g2','cf:a','v', {} x}", "ERR: unexpected text after the closing brace at position 4 of \"{} x}\"\n"},
  };
  fake_->ClearLog();
  ExpectRefusals(cases);
  EXPECT_EQ(Calls("Mutate"), 0);
  EXPECT_TRUE(fake_->Cells("t1", "g2").empty());
}

TEST_F(HBaseRoadTest, NamesWithANamespaceInEveryCommand) {
  fake_->AddTable("ns1:t", {"cf"});
  fake_->PutCell("ns1:t", "r", "cf", "a", 5, "in-ns1");
  ExpectLines(
      "exists 't'\n"
      "exists 'ns1:t'\n"
      "exists 'default:t1'\n"
      "get 'ns1:t','r'\n"
      "get 'default:t1','r2'\n"
      "put 'ns1:t','r2','cf:b','w'\n"
      "count 'ns1:t'\n"
      "scan 'ns1:t', {STOPROW => 'r2'}\n"
      "describe 'ns1:t'\n"
      "create 'ns1:t4', 'f'\n",
      {.out =
           "Table t does not exist\n"
           "Table ns1:t does exist\n"
           "Table default:t1 does exist\n"
           "row_key,column_family,qualifier,timestamp,value\n"
           "r,cf,a,5,in-ns1\n"
           "1 row(s) in T seconds\n"
           "row_key,column_family,qualifier,timestamp,value\n"
           "r2,cf,a,100,r2a\n"
           "1 row(s) in T seconds\n"
           "0 rows affected in T seconds\n"
           "count\n"
           "2\n"
           "2 row(s) in T seconds\n"
           "row_key,column_family,qualifier,timestamp,value\n"
           "r,cf,a,5,in-ns1\n"
           "1 row(s) in T seconds\n"
           "SCOPE,NAME,ATTRIBUTE,VALUE\n"
           "TABLE,ns1:t,,\n"
           "COLUMN_FAMILY,cf,,\n"
           "1 row(s) in T seconds\n"
           "0 rows affected in T seconds\n",
       .err = ""},
      {"-format", "csv"});
  ASSERT_EQ(fake_->Cells("ns1:t", "r2").size(), 1u);
  EXPECT_TRUE(fake_->Cells("ns1:t", "r2")[0].ends_with("=w"));
  EXPECT_TRUE(fake_->HasTable("ns1:t4"));

  // The master calls name the namespace; disable, drop and the rest too.
  fake_->ClearLog();
  ExpectLines("alter 'ns1:t', 'f2'\ndisable 'ns1:t'\ntruncate 'ns1:t'\ndisable 'ns1:t'\ndrop 'ns1:t'\n", {.err = ""});
  EXPECT_FALSE(fake_->HasTable("ns1:t"));
  std::vector<std::string> sent;
  for (const FakeCall& c : fake_->Log()) {
    pb::TableName name;
    if (c.method == "ModifyTable") {
      pb::ModifyTableRequest req;
      ASSERT_TRUE(req.ParseFromString(c.request));
      name = req.table_name();
    } else if (c.method == "DisableTable" || c.method == "DeleteTable") {
      pb::DisableTableRequest req;  // both requests hold the name in field 1
      ASSERT_TRUE(req.ParseFromString(c.request));
      name = req.table_name();
    } else if (c.method == "truncateTable") {
      pb::TruncateTableRequest req;
      ASSERT_TRUE(req.ParseFromString(c.request));
      name = req.tablename();
    } else {
      continue;
    }
    sent.push_back(c.method + " " + name.namespace_() + ":" + name.qualifier());
  }
  EXPECT_EQ(sent, (std::vector<std::string>{"ModifyTable ns1:t", "DisableTable ns1:t", "truncateTable ns1:t",
                                            "DisableTable ns1:t", "DeleteTable ns1:t"}));

  // A namespace without the table: the server's answer.
  ExpectExec("get 'nosuch:t1','r1'", {.code = 3, .err_has = "TableNotFoundException: nosuch:t1"});
}

TEST_F(HBaseRoadTest, AlterWithAndWithoutBraces) {
  fake_->AddTable("al", {"f1", "f2"});
  auto describe = [&] { return Timeless(ExpectExec("describe 'al'", {}, {"-format", "csv"}).out); };
  ExpectExec("alter 'al', NAME => 'f1', VERSIONS => 7", {});
  ExpectExec("alter 'al', {NAME => 'f2', VERSIONS => 4}", {});
  const std::string both =
      "SCOPE,NAME,ATTRIBUTE,VALUE\n"
      "TABLE,al,,\n"
      "COLUMN_FAMILY,f1,,\n"
      "COLUMN_FAMILY,f1,VERSIONS,7\n"
      "COLUMN_FAMILY,f2,,\n"
      "COLUMN_FAMILY,f2,VERSIONS,4\n"
      "2 row(s) in T seconds\n";
  EXPECT_EQ(describe(), both);

  // METHOD names no family by itself, and deletes only.
  fake_->ClearLog();
  const Refusal refused[] = {
      {"alter 'al', METHOD => 'f1'", "ERR: alter: METHOD must come with NAME => 'family'\n"},
      {"alter 'al', {METHOD => 'delete'}", "ERR: alter: METHOD must come with NAME => 'family'\n"},
      {"alter 'al', NAME => 'f1', METHOD => 'drop'",
       "ERR: alter: METHOD \"drop\" is not supported (only \"delete\")\n"},
  };
  ExpectRefusals(refused, 2);
  EXPECT_EQ(Calls("ModifyTable"), 0);
  EXPECT_EQ(describe(), both);

  ExpectExec("alter 'al', NAME => 'f1', METHOD => 'delete'", {});
  EXPECT_EQ(describe(),
            "SCOPE,NAME,ATTRIBUTE,VALUE\n"
            "TABLE,al,,\n"
            "COLUMN_FAMILY,f2,,\n"
            "COLUMN_FAMILY,f2,VERSIONS,4\n"
            "1 row(s) in T seconds\n");
}

TEST_F(HBaseRoadTest, UnknownOptionsAndCompoundFiltersSendNothing) {
  const Refusal cases[] = {
      {"scan 't1', {limit => 10}",
       "ERR: scan: unknown option \"limit\"; known options: LIMIT, FILTER, STARTROW, STOPROW\n"},
      {"scan 't1', {ROWPREFIXFILTER => 'r'}",
       "ERR: scan: unknown option \"ROWPREFIXFILTER\"; known options: LIMIT, FILTER, STARTROW, STOPROW\n"},
      {"get 't1','r1', {COLUMN => 'cf:q'}", "ERR: get: unknown option \"COLUMN\"; get takes no options\n"},
      {"count 't1', {FILTER => 'KeyOnlyFilter()', CACHE => 5}",
       "ERR: count: unknown option \"CACHE\"; known options: LIMIT, FILTER, STARTROW, STOPROW, INTERVAL\n"},
      {"put 't1','r9','cf:a','v', {TTL => 10}", "ERR: put: unknown option \"TTL\"; put takes no options\n"},
      {"scan 't1', {FILTER => \"PrefixFilter('g') OR PrefixFilter('r')\"}",
       "ERR: hbase: filter \"PrefixFilter('g') OR PrefixFilter('r')\" is not supported\n"},
      {"count 't1', {FILTER => \"KeyOnlyFilter() AND PrefixFilter('r')\"}",
       "ERR: hbase: filter \"KeyOnlyFilter() AND PrefixFilter('r')\" is not supported\n"},
  };
  fake_->ClearLog();
  ExpectRefusals(cases);
  EXPECT_EQ(Calls("Scan"), 0);
  EXPECT_EQ(Calls("Get"), 0);
  EXPECT_EQ(Calls("Mutate"), 0);
}

TEST_F(HBaseRoadTest, DescribeKeepsFamiliesWithoutAttributes) {
  fake_->AddTable("t9", {"f9"});
  ExpectExec("describe 't9'",
             {.out = "{\"columns\":[\"SCOPE\",\"NAME\",\"ATTRIBUTE\",\"VALUE\"],"
                     "\"columnTyps\":[\"VARCHAR\",\"VARCHAR\",\"VARCHAR\",\"VARCHAR\"],"
                     "\"rows\":[[\"TABLE\",\"t9\",\"\",\"\"],[\"COLUMN_FAMILY\",\"f9\",\"\",\"\"]]}\n",
              .err = "1 row(s) in T seconds\n"},
             {"-format", "json"});
  RunResult r = Exec("describe 't9'");
  EXPECT_NE(r.out.find("| t9    | {NAME => 'f9'} "), std::string::npos) << r.out;
}

TEST_F(HBaseRoadTest, EveryByteValueReadsBackFromJson) {
  std::string all;
  std::string escaped;
  for (int b = 0; b < 256; ++b) {
    all.push_back(static_cast<char>(b));
    escaped += fmt::format("\\x{:02X}", b);
  }
  // Written through the argument language's escapes, under a row key and a
  // qualifier that are not UTF-8 either.
  RunResult put = Exec(fmt::format("put 't1',\"bin\\xFF\",\"cf:q\\xC3\\x28\",\"{}\"", escaped));
  ASSERT_EQ(put.exit_code, 0) << put.err;
  ASSERT_EQ(fake_->Cells("t1", "bin\xFF").size(), 1u);
  // Texts that look like escapes, or hold a backslash, read back as typed.
  ASSERT_EQ(Exec("put 't1','bin\\x41','cf:q','C:\\dir \\x4g \\x41'").exit_code, 0);

  for (const std::string format : {"json", "jsonl"}) {
    RunResult r = Exec("scan 't1', {STARTROW => 'bin', STOPROW => 'bio'}", {"-format", format});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    std::vector<std::vector<std::string>> rows;
    if (format == "json") {
      const nlohmann::json doc = nlohmann::json::parse(r.out);
      for (const auto& row : doc.at("rows")) rows.push_back(row.get<std::vector<std::string>>());
    } else {
      for (const std::string& line : Split(r.out, "\n")) {
        if (line.empty()) continue;
        auto doc = nlohmann::json::parse(line);
        rows.push_back(
            {doc.at("row_key"), doc.at("column_family"), doc.at("qualifier"), doc.at("timestamp"), doc.at("value")});
      }
    }
    ASSERT_EQ(rows.size(), 2u) << r.out;
    // The texts stand for the bytes: \xHH for each byte that is not UTF-8.
    EXPECT_EQ(rows[0][0], "bin\\x5Cx41") << format;
    EXPECT_EQ(BytesFromText(rows[0][0]), "bin\\x41") << format;
    EXPECT_EQ(rows[0][4], "C:\\dir \\x4g \\x5Cx41") << format;
    EXPECT_EQ(BytesFromText(rows[0][4]), "C:\\dir \\x4g \\x41") << format;
    EXPECT_EQ(rows[1][0], "bin\\xFF") << format;
    EXPECT_EQ(rows[1][2], "q\\xC3(") << format;
    EXPECT_EQ(BytesFromText(rows[1][0]), "bin\xFF") << format;
    EXPECT_EQ(BytesFromText(rows[1][2]), "q\xC3\x28") << format;
    EXPECT_EQ(BytesFromText(rows[1][4]), all) << format;
  }
}

TEST_F(HBaseRoadTest, QuietSendsSummariesAndLinesToStandardError) {
  ExpectExec("count 't1'", {.out = "4\n", .err = "4 row(s) in T seconds\n"}, {"--quiet"});
  ExpectExec("exists 't1'", {.out = "", .err = "Table t1 does exist\n"}, {"--quiet"});
  ExpectExec("put 't1','q1','cf:a','v'", {.out = "", .err = "0 rows affected in T seconds\n"}, {"--quiet"});
  ExpectExec("list", {.out = "t1\n", .err = ""}, {"--quiet"});
}

TEST_F(HBaseRoadTest, CountAsksForTheFirstKeyOfEachRowOnly) {
  struct Case {
    std::string command, count, filter;
  };
  const Case cases[] = {
      {"count 't1'", "4", "FirstKeyOnlyFilter+KeyOnlyFilter"},
      {"count 't1', {FILTER => \"PrefixFilter('r')\"}", "2", "PrefixFilter(r)+FirstKeyOnlyFilter+KeyOnlyFilter"},
      {"count 't1', {FILTER => 'KeyOnlyFilter()'}", "4", "KeyOnlyFilter+FirstKeyOnlyFilter"},
      // After a filter on columns the first cell could be one it drops.
      {"count 't1', {FILTER => \"ColumnPrefixFilter('b')\"}", "1", "ColumnPrefixFilter(b)+KeyOnlyFilter"},
      // scan sends the filter it was given, and no other.
      {"scan 't1', {FILTER => \"PrefixFilter('r')\"}", "", "PrefixFilter(r)"},
  };
  for (const Case& c : cases) {
    fake_->ClearLog();
    std::optional<std::string> out;
    if (!c.count.empty()) out = fmt::format("count\n{0}\n{0} row(s) in T seconds\n", c.count);
    ExpectExec(c.command, {.out = out}, {"-format", "csv"});
    const std::vector<std::string> filters = ScanFilters(fake_->Log(), "t1");
    ASSERT_FALSE(filters.empty()) << c.command;
    for (const std::string& f : filters) EXPECT_EQ(f, c.filter) << c.command;
  }
}

}  // namespace
}  // namespace kestrom::testing
