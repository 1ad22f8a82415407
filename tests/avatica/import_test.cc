// The CSV import of the built binary against the test Avatica server:
// units and their batches, the statement per engine, field conversion,
// refusals, and units that fail for a while or for good.
#include <gtest/gtest.h>
#include <re2/re2.h>

#include <string>
#include <vector>

#include "avatica/import_fixture.h"

namespace kestrom::testing {
namespace {

TEST_F(CsvImport, UnitsOfTheBatchSizeAndTheRestOnTheMainFlow) {
  server_->Sql("create table t (id bigint, name varchar(20));");
  const std::string file = Numbered(4500);
  RunResult r = Import(file, "t", {"-batch", "2000", "-concurrent", "3"});
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(r.out, "");
  // Standard error is no terminal: no progress bar.
  EXPECT_EQ(r.err, "");
  std::vector<int> sizes = BatchSizes();
  ASSERT_EQ(sizes.size(), 3u);
  // The two full units may finish in either order; the rest comes last.
  EXPECT_EQ(sizes[0], 2000);
  EXPECT_EQ(sizes[1], 2000);
  EXPECT_EQ(sizes[2], 500);
  EXPECT_EQ(Select("select count(*), count(distinct id), min(id), max(id) from t"), "4500|4500|1|4500");
  EXPECT_EQ(Select("select name from t where id = 4321"), "name-4321");
  // Every handle is closed at the end.
  EXPECT_TRUE(server_->OpenConnectionIds().empty());
  EXPECT_EQ(server_->OpenStatements(), 0);

  // Exactly two units: nothing runs on the main flow; a header alone
  // writes nothing and succeeds.
  server_->ClearRequests();
  r = Import(Numbered(4000), "t", {"-batch", "2000"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(BatchSizes(), (std::vector<int>{2000, 2000}));
  server_->ClearRequests();
  r = Import(WriteFile("header.csv", "id,name\r\n"), "t");
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(BatchSizes().empty());
}

TEST_F(CsvImport, TheProgressBarIsDrawnOnATerminal) {
  server_->Sql("create table t (id bigint, name varchar(20));");
  const std::string file = Numbered(300);
  PtyRun r = RunCliPty({"-url", "jdbc:kestrom:tsdb:url=" + server_->url(), "-input", file, "-table", "t", "-format",
                        "csv", "-batch", "100"},
                       {}, RunOptions{.timeout_seconds = 60}, 0);
  EXPECT_EQ(r.exit_code, 0) << r.screen;
  // The last frame: every byte of the file read, and the line ended.
  EXPECT_NE(r.screen.find("100.00%"), std::string::npos) << r.screen;
  EXPECT_TRUE(r.screen.ends_with("\n")) << r.screen;
  EXPECT_EQ(Select("select count(*) from t"), "300");
}

TEST_F(CsvImport, InsertOnTheTimeSeriesEngineUpsertOnTheOthers) {
  server_->Sql("create table `we``ird` (id integer primary key, `na me` varchar(20));");
  const std::string file = WriteFile("q.csv", "id,na me\n1,a\n2,b\n");
  struct Case {
    std::string prefix, verb;
  };
  for (const Case& c : {Case{"jdbc:kestrom:tsdb", "insert into"}, Case{"jdbc:kestrom:table", "upsert into"},
                        Case{"jdbc:other", "upsert into"}}) {
    server_->ClearRequests();
    RunResult r = Import(file, "we`ird", {}, c.prefix);
    std::vector<std::string> texts = PreparedTexts();
    // The time-series engine has no upsert: the second import there
    // meets the rows of the first.
    if (c.verb == "insert into") {
      EXPECT_EQ(r.exit_code, 0) << c.prefix << r.err;
    }
    ASSERT_FALSE(texts.empty()) << c.prefix << r.err;
    EXPECT_EQ(texts[0], c.verb + " `we``ird`(`id`,`na me`) values(?,?)") << c.prefix;
  }
  EXPECT_EQ(Select("select * from `we``ird` order by id"), "1|a\n2|b");
}

TEST_F(CsvImport, FieldsConvertByColumnType) {
  server_->Sql("create table conv (b bigint, d double, ok boolean, ts timestamp, s varchar(10));");
  const std::string file = WriteFile("c.csv",
                                     "b,d,ok,ts,s\n"
                                     "1,1.5,true,1577934245678,x\n"
                                     ",,F,2020-01-02,\n"
                                     "null,-2e3,null,null,null\n"
                                     "-9223372036854775808,0,1,,\"q,\"\"uo\"\"\r\nte\"\n");
  RunResult r = Import(file, "conv", {"-batch", "2", "-concurrent", "1"});
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  EXPECT_EQ(Select("select typeof(b), b, typeof(d), d, ok, typeof(ts), ts, typeof(s), s from conv order by rowid"),
            "integer|1|real|1.5|1|integer|1577934245678|text|x\n"
            "null|NULL|null|NULL|0|text|2020-01-02|text|\n"
            "null|NULL|real|-2000.0|NULL|null|NULL|null|NULL\n"
            "integer|-9223372036854775808|real|0.0|1|text||text|q,\"uo\"\r\nte");
}

TEST_F(CsvImport, RefusalsBeforeAnyRowIsSent) {
  server_->Sql("create table t (id bigint, name varchar(20));");
  struct Case {
    std::string name, csv;
    std::vector<std::string> extra;
    int exit_code;
    std::string err;  // a part of standard error
  };
  const std::vector<Case> cases = {
      {"header in another case", "ID,name\n1,a\n", {}, 1, "column 'ID' not found in columns"},
      {"header name twice", "id,id,name\n1,2,a\n", {}, 1, "column 'id' appears twice in the header"},
      {"unknown header without rows", "id,nope\n", {}, 1, "column 'nope' not found in columns"},
      {"carriage returns only", "id,name\r1,a\r2,b\r", {}, 1, "column 'name\r1' not found in columns"},
      {"NULL is no BIGINT", "id,name\nNULL,a\n", {}, 1, "parsing \"NULL\": invalid syntax"},
      {"malformed quote on line 3", "id,name\n1,a\n2,b\"c\n", {}, 1, "line 3"},
      {"field count", "id,name\n1,a\n2\n", {}, 1, "record on line 3: wrong number of fields"},
      {"empty file", "", {}, 1, "EOF"},
      {"no handle", "id,name\n1,a\n", {"-concurrent", "0"}, 2, "-concurrent must be at least 1, got 0"},
      {"negative handles", "id,name\n1,a\n", {"-concurrent", "-3"}, 2, "-concurrent"},
      {"negative batch", "id,name\n1,a\n", {"-batch", "-1"}, 2, "-batch must not be negative, got -1"},
      {"unquotable table", "id,name\n1,a\n", {"-table", "t\xff"}, 2, "cannot be quoted"},
      {"unknown format", "id,name\n1,a\n", {"-format", "table"}, 1, "unsupport input format \"table\"."},
      {"missing table", "id,name\n1,a\n", {"-table", "nope"}, 1, "table 'nope' is not found"},
  };
  for (const Case& c : cases) {
    server_->ClearRequests();
    const std::string file = WriteFile("bad.csv", c.csv);
    RunResult r = Import(file, "t", c.extra);
    EXPECT_EQ(r.exit_code, c.exit_code) << c.name << "\n" << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.name << "\n" << r.err;
    EXPECT_TRUE(BatchSizes().empty()) << c.name;
    EXPECT_TRUE(PreparedTexts().empty()) << c.name;
  }
  EXPECT_EQ(Select("select count(*) from t"), "0");
}

TEST_F(CsvImport, AFailedUnitIsTriedThreeTimes) {
  server_->Sql("create table t (id bigint, name varchar(20));");
  const std::string file = Numbered(45);
  // Two failures, then the unit lands.
  server_->Inject("ExecuteBatchRequest", ScriptedFault::kErrorResponse, 2);
  RunResult r = Import(file, "t", {"-batch", "20", "-concurrent", "1"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  const std::string line =
      "insert failed: close: An error was encountered while processing your request: Table 'nope' does not exist";
  EXPECT_EQ(Lines(r.out), (std::vector<std::string>{line, line}));
  EXPECT_EQ(Select("select count(*), count(distinct id) from t"), "45|45");

  // A "use" that fails is a failed try: the rows never go to another
  // database.
  server_->Sql("delete from t;");
  server_->FailStatements("use `", 1);
  r = Import(file, "t", {"-batch", "20", "-concurrent", "1", "-database", "kestrom"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  ASSERT_EQ(Lines(r.out).size(), 1u) << r.out;
  EXPECT_TRUE(r.out.starts_with("insert failed: use: ")) << r.out;
  EXPECT_EQ(Select("select count(*) from t"), "45");
}

TEST_F(CsvImport, AUnitThatFailsForGoodIsCountedAndTheImportFails) {
  server_->Sql("create table t (id bigint, name varchar(20));");
  const std::string file = Numbered(45);
  struct Case {
    ScriptedFault fault;
    std::string cause;
  };
  for (const Case& c :
       {Case{ScriptedFault::kErrorResponse, "Table 'nope' does not exist"},
        Case{ScriptedFault::kBatchMissingStatement, "the server no longer holds the statement"},
        Case{ScriptedFault::kBatchShortCounts, "the server reported 19 of 20 rows"}}) {
    server_->Sql("delete from t;");
    server_->Inject("ExecuteBatchRequest", c.fault, 3);
    RunResult r = Import(file, "t", {"-batch", "20", "-concurrent", "1"});
    EXPECT_NE(r.exit_code, 0) << c.cause;
    std::vector<std::string> lines = Lines(r.out);
    ASSERT_EQ(lines.size(), 3u) << r.out;
    for (const std::string& l : lines) {
      EXPECT_TRUE(l.starts_with("insert failed: close: ")) << l;
      EXPECT_NE(l.find(c.cause), std::string::npos) << l;
    }
    EXPECT_NE(r.err.find("import incomplete: 25 of 45 rows written, 20 dropped (1 of 3 units dropped)"),
              std::string::npos)
        << r.err;
    // The other units stay written.
    EXPECT_EQ(Select("select count(*), min(id) from t"), "25|21");
  }

  // The last unit fails at once and ends the import.
  server_->Sql("delete from t;");
  server_->Inject("ExecuteBatchRequest", ScriptedFault::kErrorResponse, 1);
  RunResult r = Import(Numbered(5), "t", {"-batch", "20"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err,
            "ERR: import incomplete: 0 of 5 rows written, 5 dropped (1 of 1 units dropped): insert failed: close: An "
            "error was encountered while processing your request: Table 'nope' does not exist\n");
}

TEST_F(CsvImport, FailureLinesOfParallelUnitsStayWhole) {
  server_->Sql("create table t (id bigint, name varchar(20));");
  server_->Inject("ExecuteBatchRequest", ScriptedFault::kErrorResponse, 12);
  RunResult r = Import(Numbered(200), "t", {"-batch", "10", "-concurrent", "6"});
  const std::string line =
      "insert failed: close: An error was encountered while processing your request: Table 'nope' does not exist";
  std::vector<std::string> lines = Lines(r.out);
  ASSERT_FALSE(lines.empty());
  std::vector<std::string> lines_no_summary;
  for (const std::string& l : lines) {
    if (!l.starts_with("import incomplete:")) lines_no_summary.push_back(l);
  }
  EXPECT_EQ(lines_no_summary, std::vector<std::string>(12, line)) << r.out;
  // Whatever was dropped is counted, and what was not is written.
  const int written = std::stoi(Select("select count(*) from t"));
  if (written < 200) {
    EXPECT_NE(r.exit_code, 0);
    RE2 re(R"(import incomplete: (\d+) of 200 rows written, (\d+) dropped \((\d+) of 20 units dropped\))");
    int reported = 0, rows = 0, units = 0;
    ASSERT_TRUE(RE2::PartialMatch(r.err, re, &reported, &rows, &units)) << r.err;
    EXPECT_EQ(reported, written);
    EXPECT_EQ(rows, 200 - written);
    EXPECT_EQ(units * 10, rows);
  } else {
    EXPECT_EQ(r.exit_code, 0) << r.err;
  }
}

}  // namespace
}  // namespace kestrom::testing
