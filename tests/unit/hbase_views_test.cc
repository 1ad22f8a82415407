// The HBase result views, the byte escaping, the row count and the summary
// lines; the registry, routing and the destructive gate; the pieces of the
// table and read commands that need no server.
#include <gtest/gtest.h>

#include "base/writer.h"
#include "cli/hbase/hbase_connection.h"
#include "cli/hbase/hbase_describe.h"
#include "cli/hbase/hbase_dispatch.h"
#include "cli/hbase/hbase_reads.h"
#include "cli/hbase/hbase_table_names.h"
#include "cli/hbase/hbase_views.h"
#include "hbase/options.h"

namespace kestrom::cli {
namespace {

// Builds one five-cell row in the order row key, family, qualifier, timestamp, value. That is the
// column order Cells declares, so a row made here lines up with the header the views expect.
Row CellRow(std::string row, std::string family, std::string qualifier, std::string ts, std::string value) {
  return {Cell(std::move(row)), Cell(std::move(family)), Cell(std::move(qualifier)), Cell(std::move(ts)),
          Cell(std::move(value))};
}

// Wraps rows in a result with five VARCHAR columns and sets HBaseView. The view string picks the
// layout in writeHBaseTable: "get" gives a COLUMN/CELL grid, "scan" a ROW/COLUMN+CELL grid, and an
// empty view falls back to the ordinary table.
QueryResult Cells(std::string view, std::vector<Row> rows) {
  QueryResult r;
  r.Columns = {"row_key", "column_family", "qualifier", "timestamp", "value"};
  r.ColumnTypes.assign(5, "VARCHAR");
  r.Rows = std::move(rows);
  r.HBaseView = std::move(view);
  return r;
}

// The HBase engine with the table format, the settings every view test here writes with;
// BytesOutputAsString keeps its default.
Config HBaseConfig() {
  Config c;
  c.Engine = EngineType::EngineHBase;
  c.Format = "table";
  return c;
}

// Printable ASCII from space to tilde passes through unchanged. Every other byte becomes \x with
// two upper-case hex digits, including a backslash, DEL and each byte of a multi-byte UTF-8
// character. The last case builds the string with an explicit length so that its leading NUL byte
// is kept.
TEST(HBaseViews, ToStringBinary) {
  EXPECT_EQ(hbaseToStringBinary(""), "");
  EXPECT_EQ(hbaseToStringBinary("ab ~"), "ab ~");
  EXPECT_EQ(hbaseToStringBinary("a\nb\\c\x7f"), "a\\x0Ab\\x5Cc\\x7F");
  EXPECT_EQ(hbaseToStringBinary("\xc3\xa9"), "\\xC3\\xA9");  // each byte of a character
  EXPECT_EQ(hbaseToStringBinary(std::string("\0\x1f", 2)), "\\x00\\x1F");
}

TEST(HBaseViews, GetAndScanLayouts) {
  Config config = HBaseConfig();
  StringWriter out;
  // Without BytesOutputAsString a newline inside the value splits the cell over two grid lines,
  // and the COLUMN cell of the continuation line is blank.
  EXPECT_TRUE(writeHBaseTable(config, Cells("get", {CellRow("r1", "cf", "a", "42", "x\ny")}), out));
  EXPECT_EQ(out.str(),
            "+--------+-----------------------+\n"
            "| COLUMN | CELL                  |\n"
            "+--------+-----------------------+\n"
            "| cf:a   | timestamp=42, value=x |\n"
            "|        | y                     |\n"
            "+--------+-----------------------+\n");

  // With BytesOutputAsString the tab in the row key, the backslash in the qualifier and the
  // newline in the value become \x09, \x5C and \x0A, so the row stays on one line. The C++ literal
  // doubles each backslash; the grid itself holds one.
  config.BytesOutputAsString = true;
  StringWriter escaped;
  EXPECT_TRUE(writeHBaseTable(config, Cells("scan", {CellRow("r\t1", "cf", "a\\", "7", "x\ny")}), escaped));
  EXPECT_EQ(escaped.str(),
            "+--------+--------------------------------------------+\n"
            "| ROW    | COLUMN+CELL                                |\n"
            "+--------+--------------------------------------------+\n"
            "| r\\x091 | column=cf:a\\x5C, timestamp=7, value=x\\x0Ay |\n"
            "+--------+--------------------------------------------+\n");

  // Any other result: the ordinary table.
  StringWriter plain;
  // An empty view with the single column "n" and no rows gives the header between two rules and
  // the closing rule straight after.
  QueryResult other = Cells("", {});
  other.Columns = {"n"};
  EXPECT_TRUE(writeHBaseTable(HBaseConfig(), other, plain));
  EXPECT_EQ(plain.str(), "+---+\n| n |\n+---+\n+---+\n");
}

// The grids of plain ASCII texts, of texts whose width is not their byte
// count, and of no rows at all, each column as wide as its widest text.
TEST(HBaseViews, ScanAndGetWidths) {
  // Each case carries its own name, which is streamed into failure messages, together with the
  // view, the rows and the exact expected grid.
  const struct {
    const char* name;
    std::string view;
    std::vector<Row> rows;
    std::string grid;
  } cases[] = {
      {"plain rows of different widths",
       "scan",
       {CellRow("r1", "cf", "a", "7", "x"), CellRow("row-22", "cf", "long", "1700000000000", "")},
       "+--------+-------------------------------------------------+\n"
       "| ROW    | COLUMN+CELL                                     |\n"
       "+--------+-------------------------------------------------+\n"
       "| r1     | column=cf:a, timestamp=7, value=x               |\n"
       "| row-22 | column=cf:long, timestamp=1700000000000, value= |\n"
       "+--------+-------------------------------------------------+\n"},
      {"a two-byte character of one column",
       "scan",
       {CellRow("r1", "cf", "a", "7", "x"), CellRow("r\xc3\xa9", "cf", "a", "7", "\xc3\xa9")},
       "+-----+-----------------------------------+\n"
       "| ROW | COLUMN+CELL                       |\n"
       "+-----+-----------------------------------+\n"
       "| r1  | column=cf:a, timestamp=7, value=x |\n"
       "| r\xc3\xa9  | column=cf:a, timestamp=7, value=\xc3\xa9 |\n"
       "+-----+-----------------------------------+\n"},
      {"a wide character, as wide as two bytes of ASCII",
       "get",
       {CellRow("r1", "cf", "a", "7", "\xe4\xb8\xad"), CellRow("r1", "cf", "b", "7", "xy")},
       "+--------+-----------------------+\n"
       "| COLUMN | CELL                  |\n"
       "+--------+-----------------------+\n"
       "| cf:a   | timestamp=7, value=\xe4\xb8\xad |\n"
       "| cf:b   | timestamp=7, value=xy |\n"
       "+--------+-----------------------+\n"},
      {"no rows",
       "scan",
       {},
       "+-----+-------------+\n"
       "| ROW | COLUMN+CELL |\n"
       "+-----+-------------+\n"
       "+-----+-------------+\n"},
      {"a row shorter than five cells",
       "get",
       {Row{Cell(std::string("r1")), Cell(std::string("cf"))}},
       "+--------+--------------------+\n"
       "| COLUMN | CELL               |\n"
       "+--------+--------------------+\n"
       "| cf:    | timestamp=, value= |\n"
       "+--------+--------------------+\n"},
  };
  // Column widths come from display width, not byte count. "ré" is three bytes but pads as two
  // columns. The three-byte character in the get case counts as two columns, so "timestamp=7,
  // value=" plus it is 21 wide, the same as "timestamp=7, value=xy". In the short row the missing
  // qualifier, timestamp and value print as empty text.
  for (const auto& c : cases) {
    StringWriter out;
    EXPECT_TRUE(writeHBaseTable(HBaseConfig(), Cells(c.view, c.rows), out)) << c.name;
    EXPECT_EQ(out.str(), c.grid) << c.name;
  }

  // A grid far longer than one piece of output arrives whole, line by line.
  std::vector<Row> rows;
  std::string body;
  // Keys row100000 to row102999 are all nine characters, and "value N" with N = i % 10 keeps every
  // cell 39 wide. No body line needs padding, so the expected grid can be built by concatenation.
  for (int i = 0; i < 3000; ++i) {
    const std::string key = "row" + std::to_string(100000 + i);
    rows.push_back(CellRow(key, "cf", "q", "5", "value " + std::to_string(i % 10)));
    body += "| " + key + " | column=cf:q, timestamp=5, value=value " + std::to_string(i % 10) + " |\n";
  }
  StringWriter out;
  EXPECT_TRUE(writeHBaseTable(HBaseConfig(), Cells("scan", std::move(rows)), out));
  const std::string rule = "+-----------+-----------------------------------------+\n";
  // The expected output is rule, header, rule, all 3000 body lines and a closing rule. Comparing
  // it whole shows that no line is lost, split or reordered between pieces of output.
  EXPECT_EQ(out.str(), rule + "| ROW       | COLUMN+CELL                             |\n" + rule + body + rule);
}

TEST(HBaseViews, DescribeView) {
  HBaseTableSchema schema;
  schema.name_space = "ns1";
  schema.qualifier = "t1";
  // A family entry holds its name, its attributes and an empty third member. The view prints NAME
  // first, then each attribute as KEY => 'value', all inside one brace.
  schema.column_families.push_back({"cf", {{"VERSIONS", "3"}}, {}});
  QueryResult r = hbaseDescribeResult(schema);
  StringWriter out;
  // The TABLE cell joins namespace and qualifier with a colon.
  EXPECT_TRUE(writeHBaseView(HBaseConfig(), r, out));
  EXPECT_EQ(out.str(),
            "+--------+---------------------------------+\n"
            "| TABLE  | COLUMN FAMILIES DESCRIPTION     |\n"
            "+--------+---------------------------------+\n"
            "| ns1:t1 | {NAME => 'cf', VERSIONS => '3'} |\n"
            "+--------+---------------------------------+\n");
  StringWriter none;
  // With the schema cleared, writeHBaseDescribeTable still reports success but writes nothing, not
  // even a header.
  r.hbaseDescribeSchema.reset();
  EXPECT_TRUE(writeHBaseDescribeTable(HBaseConfig(), r, none));
  EXPECT_EQ(none.str(), "");
}

TEST(HBaseViews, DistinctRowsAndSummaries) {
  // An empty result counts zero distinct rows.
  EXPECT_EQ(hbaseDistinctRowCount(QueryResult{}), 0);
  QueryResult r = Cells("scan", {CellRow("r1", "cf", "a", "1", "x"), CellRow("r1", "cf", "b", "1", "y"),
                                 CellRow("r2", "cf", "a", "1", "z"), Row{}});
  EXPECT_EQ(hbaseDistinctRowCount(r), 3);  // r1, r2 and the empty key of the short row
  EXPECT_EQ(hbaseElapsedSuffix(std::nullopt), "");
  // The suffix measures time since the given start; a start of now is under a tenth of a second,
  // so the text begins " in 0.0". nullopt gives no suffix at all.
  const std::string suffix = hbaseElapsedSuffix(std::chrono::steady_clock::now());
  EXPECT_TRUE(suffix.starts_with(" in 0.0") && suffix.ends_with(" seconds")) << suffix;
  EXPECT_EQ(hbaseRowsSummaryLine(1, ""), "1 row(s)\n");
  // Here the affected line reports 0 rows and appends the given suffix unchanged.
  EXPECT_EQ(hbaseAffectedSummaryLine(" in 0.0100 seconds"), "0 rows affected in 0.0100 seconds\n");
}

TEST(HBaseViews, DistinctRowKeysInAnyOrder) {
  // Keys in order are counted where they change; any other order as a set.
  const struct {
    std::vector<Row> rows;
    int64_t want;
  } cases[] = {
      {{}, 0},
      {{Row{Cell(std::string("r1"))}}, 1},
      {{Row{Cell(std::string("a"))}, Row{Cell(std::string("a"))}, Row{Cell(std::string("b"))}}, 2},
      {{Row{Cell(std::string("a"))}, Row{Cell(std::string("b"))}, Row{Cell(std::string("a"))}}, 2},
      {{Row{Cell(std::string("c"))}, Row{Cell(std::string("b"))}, Row{Cell(std::string("a"))}}, 3},
      {{Row{Cell(std::string("b"))}, Row{Cell(std::string("b"))}, Row{Cell(std::string("a"))},
        Row{Cell(std::string("b"))}}, 2},
      // An empty key, a NULL and a missing one are the same empty text.
      {{Row{Cell(std::string(""))}, Row{Cell(Null{})}, Row{}, Row{Cell(std::string("x"))}}, 2},
      {{Row{Cell(std::string("x"))}, Row{}, Row{Cell(std::string("x"))}}, 2},
      // A key that is no text counts by its printed form.
      {{Row{Cell(int64_t{7})}, Row{Cell(std::string("7"))}, Row{Cell(int64_t{8})}}, 2},
      {{Row{Cell(std::string("8"))}, Row{Cell(int64_t{7})}, Row{Cell(std::string("7"))}}, 2},
  };
  // The cases carry no names, so the index labels each failure. For example, {b, b, a, b} counts
  // 2: the last b was already seen.
  for (size_t i = 0; i < std::size(cases); ++i) {
    QueryResult r;
    r.Rows = cases[i].rows;
    EXPECT_EQ(hbaseDistinctRowCount(r), cases[i].want) << "case " << i;
  }
}

// splitFirstWord skips leading whitespace and takes the word up to the next space or tab. The rest
// keeps its leading whitespace but loses trailing whitespace: "  scan 't1' " gives " 't1'". A
// quote glued to the word stays part of it.
TEST(HBaseDispatch, SplitFirstWord) {
  const std::pair<std::string_view, std::pair<std::string_view, std::string_view>> cases[] = {
      {"", {"", ""}},
      {"   ", {"", ""}},
      {"  scan 't1' ", {"scan", " 't1'"}},
      {"list", {"list", ""}},
      {"get\t't1','r'", {"get", "\t't1','r'"}},
      {"scan't1'", {"scan't1'", ""}},
  };
  for (const auto& [text, want] : cases) EXPECT_EQ(splitFirstWord(text), want) << text;
}

// A shell without clients, for routing and gating.
class NoClients final : public HBaseShell {
 public:
  const Config& settings() const override { return config; }
  // With no data or admin client, every command that reaches the server stops with "hbase is not
  // connected", as DestructiveGate shows.
  hbase::Client* dataClient() override { return nullptr; }
  hbase::AdminClient* adminClient() override { return nullptr; }
  Status FormatQueryResult(QueryResult&) override { return {}; }
  // Both writers share one StringWriter.
  Writer& infoWriter() override { return out; }
  Writer& errorWriter() override { return out; }
  void emitHBaseRowsSummary(int64_t) override {}
  void emitHBaseAffectedSummary() override {}
  Config config;
  StringWriter out;
};

TEST(HBaseDispatch, RegistryAndRouting) {
  const auto& registry = hbaseCommandRegistry();
  // Twenty words: the nineteen commands plus the alias desc. Each factory builds its command
  // against the shell. Only desc yields a command whose name differs from its word, namely
  // "describe".
  EXPECT_EQ(registry.size(), 20u);
  NoClients shell;
  for (const auto& [word, factory] : registry) {
    auto command = factory(shell);
    EXPECT_EQ(command->Name(), word == "desc" ? "describe" : word);
  }
  // Routing ignores case and leading spaces. A word glued to its argument, a word not in the
  // registry such as help, and a blank line give nullptr.
  EXPECT_EQ(routeHBase(shell, "  SCAN 't1'")->Name(), "scan");
  EXPECT_EQ(routeHBase(shell, "DESC 't1'")->Name(), "describe");
  EXPECT_EQ(routeHBase(shell, "scan't1'"), nullptr);
  EXPECT_EQ(routeHBase(shell, "help list"), nullptr);
  EXPECT_EQ(routeHBase(shell, "   "), nullptr);
}

TEST(HBaseDispatch, DestructiveGate) {
  NoClients shell;
  int started = 0;
  // run routes the line and dispatches it under the given gate. The callback counts started
  // commands, so a refused line must leave started unchanged. run dereferences the routed command,
  // so every line given to it must route.
  auto run = [&](std::string_view line, HBaseGate gate) {
    auto command = routeHBase(shell, line);
    return dispatchHBase(Context::Background(), line, *command, gate, [&] { ++started; });
  };
  // The gate {true, false} refuses a destructive command with the --safe-mode message, and {true,
  // true} with the INTERNAL USE VERSION message. In both messages the operation word is in upper
  // case.
  Status st = run("drop 't1'", {true, false});
  ASSERT_FALSE(st);
  EXPECT_EQ(st.error().Text(), "Operation [DROP] is forbidden by --safe-mode");
  st = run("truncate_preserve 't1'", {true, true});
  EXPECT_EQ(st.error().Text(), "Operation [TRUNCATE_PRESERVE] is forbidden in the INTERNAL USE VERSION");
  // Argument parsing comes before the gate: "drop" without a table reports missing arguments even
  // though the gate would refuse it.
  st = run("drop", {true, false});  // the parse error first
  EXPECT_EQ(st.error().Text(), "drop: missing arguments, expected 'table'");
  EXPECT_EQ(started, 0);
  // Not destructive, or no mode: the command runs (and finds no client).
  st = run("get 't1','r1'", {true, true});
  EXPECT_EQ(st.error().Text(), "hbase is not connected");
  st = run("drop 't1'", {false, false});
  EXPECT_EQ(st.error().Text(), "hbase is not connected");
  EXPECT_EQ(started, 2);
  // These eight words are destructive and the twelve below are not; together they cover all twenty
  // registry words.
  for (std::string_view word : {"disable", "drop", "truncate", "truncate_preserve", "delete", "deleteall",
                                "drop_namespace", "alter"}) {
    EXPECT_TRUE(isHBaseDestructive(word)) << word;
  }
  for (std::string_view word : {"put", "get", "scan", "count", "create", "enable", "exists", "list", "describe",
                                "desc", "create_namespace", "list_namespace"}) {
    EXPECT_FALSE(isHBaseDestructive(word)) << word;
  }
}

// buildHBaseOptions turns the config into a list of options that hbase::ApplyOptions folds into an
// hbase::Options. The user name becomes effective_user, and the timeouts keep their defaults while
// ConnectTimeout is unset.
TEST(HBaseConnection, Options) {
  Config config;
  config.Username = "alice";
  hbase::Options plain = hbase::ApplyOptions(buildHBaseOptions(config));
  EXPECT_EQ(plain.effective_user, "alice");
  EXPECT_EQ(plain.rpc_timeout, hbase::Options{}.rpc_timeout);
  EXPECT_EQ(plain.zk_timeout, hbase::Options{}.zk_timeout);
  // A 5-second ConnectTimeout sets rpc_timeout, zk_timeout and operation_timeout to 5000 ms each.
  config.ConnectTimeout = std::chrono::seconds(5);
  hbase::Options bounded = hbase::ApplyOptions(buildHBaseOptions(config));
  EXPECT_EQ(bounded.rpc_timeout, std::chrono::milliseconds(5000));
  EXPECT_EQ(bounded.zk_timeout, std::chrono::milliseconds(5000));
  // The command's whole operation, procedure waits included.
  EXPECT_EQ(bounded.operation_timeout, std::chrono::milliseconds(5000));
  EXPECT_EQ(plain.operation_timeout, hbase::Options{}.operation_timeout);
  // The user name is still set and must produce an option, so a list of exactly one option means a
  // negative ConnectTimeout adds no timeout entries.
  config.ConnectTimeout = std::chrono::seconds(-1);
  EXPECT_EQ(buildHBaseOptions(config).size(), 1u);
}

TEST(HBaseReads, FilterParser) {
  struct Case {
    std::string text;
    std::optional<hbase::Filter::Kind> kind;
    std::string prefix;
  };
  // Only PrefixFilter, KeyOnlyFilter and ColumnPrefixFilter are accepted, spelled in exactly this
  // case, and only one filter per text. The argument may be in single or double quotes with spaces
  // around it. A quote may appear inside the prefix unless it is the opening kind followed by ")".
  // KeyOnlyFilter takes no argument and leaves the prefix empty.
  const Case cases[] = {
      {"PrefixFilter('r1')", hbase::Filter::Kind::kPrefix, "r1"},
      {"PrefixFilter( \"a'b\" )", hbase::Filter::Kind::kPrefix, "a'b"},
      {"PrefixFilter('it's')", hbase::Filter::Kind::kPrefix, "it's"},
      {"PrefixFilter(\"a')b\")", hbase::Filter::Kind::kPrefix, "a')b"},
      {"KeyOnlyFilter( )", hbase::Filter::Kind::kKeyOnly, ""},
      {"ColumnPrefixFilter('q')", hbase::Filter::Kind::kColumnPrefix, "q"},
      // Exactly one filter: a prefix cannot hold its own closing quote and
      // ")", where the filter would have ended.
      {"PrefixFilter('a')b')", std::nullopt, ""},
      {"PrefixFilter('g') OR PrefixFilter('r')", std::nullopt, ""},
      {"PrefixFilter(\"g\" ) AND ColumnPrefixFilter(\"q\")", std::nullopt, ""},
      {"ColumnPrefixFilter('a') OR ColumnPrefixFilter('b')", std::nullopt, ""},
      {"KeyOnlyFilter() AND PrefixFilter('r')", std::nullopt, ""},
      {"PrefixFilter('r1\")", std::nullopt, ""},
      {"prefixfilter('r1')", std::nullopt, ""},
      {"KeyOnlyFilter(1)", std::nullopt, ""},
  };
  // Every refused text must give the 'hbase: filter "..." is not supported' error, not some other
  // failure.
  for (const Case& c : cases) {
    auto f = hbaseFilterParser(c.text);
    if (!c.kind) {
      ASSERT_FALSE(f) << c.text;
      EXPECT_TRUE(f.error().Text().starts_with("hbase: filter \"") && f.error().Text().ends_with("\" is not supported"))
          << f.error().Text();
      continue;
    }
    ASSERT_TRUE(f) << c.text;
    EXPECT_EQ(f->kind, *c.kind) << c.text;
    EXPECT_EQ(f->prefix, c.prefix) << c.text;
  }
}

TEST(HBaseReads, BuildScan) {
  // The lower-case limit with a non-number value neither replaces LIMIT 3 nor makes the build
  // fail. COLUMNS => 'cf' sets no filter.
  auto hash = parseHBaseHash("STARTROW => 'b', STOPROW => 'd', LIMIT => 3, limit => 'x', COLUMNS => 'cf'");
  ASSERT_TRUE(hash);
  auto plan = hbaseBuildScan("t1", *hash);
  ASSERT_TRUE(plan) << plan.error().Text();
  EXPECT_EQ(plan->scan.start_row, "b");
  EXPECT_EQ(plan->scan.stop_row, "d");
  EXPECT_EQ(plan->limit, 3);
  EXPECT_FALSE(plan->scan.filter);
  // With no hash at all, the plan's limit is -1.
  EXPECT_EQ(hbaseBuildScan("t1", std::nullopt)->limit, -1);
}

TEST(HBaseTables, FamiliesAndNames) {
  std::vector<hbaseCFSpec> specs;
  specs.push_back({"f1", *parseHBaseHash("NAME => 'f1', VERSIONS => 5")});
  specs.push_back({"f2", std::nullopt});
  specs.push_back({"f1", *parseHBaseHash("NAME => 'f1', 'TTL' => 10")});
  // hbaseFamiliesMap merges specs by name, so the two f1 specs become one family. The later spec
  // replaces the first as a whole: VERSIONS falls back to its default 3 rather than keeping 5. f2,
  // given no hash, gets only default attributes.
  hbase::FamilyMap sent = hbaseCreateFamilies(hbaseFamiliesMap(specs));
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent["f1"].size(), 11u);
  EXPECT_EQ(sent["f1"]["VERSIONS"], "3");  // replaced by the later spec
  EXPECT_EQ(sent["f1"]["TTL"], "2147483647");  // the quoted key is another key
  EXPECT_EQ(sent["f2"]["BLOCKSIZE"], "65536");

  // An empty namespace gives the bare qualifier. The result has one TABLE column and no HBase
  // view, so it prints as an ordinary table.
  QueryResult list = hbaseTableNamesResult({{"default", "t1"}, {"ns1", "t2"}, {"", "t3"}});
  EXPECT_EQ(list.Columns, std::vector<std::string>{"TABLE"});
  ASSERT_EQ(list.Rows.size(), 3u);
  EXPECT_EQ(std::get<std::string>(list.Rows[1][0]), "ns1:t2");
  EXPECT_EQ(std::get<std::string>(list.Rows[2][0]), "t3");
  EXPECT_EQ(list.HBaseView, "");
}

}  // namespace
}  // namespace kestrom::cli
