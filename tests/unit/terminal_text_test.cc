// Control characters at a terminal: the rule itself, the views for people
// (table, column, vertical, the HBase views) and the messages, which show
// them only when the destination is a terminal; the machine formats and
// files keep the bytes.
#include "cli/output/terminal_text.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/writer.h"
#include "cli/cli.h"
#include "cli/hbase/hbase_views.h"
#include "cli/output/formats.h"
#include "cli/output/output.h"

namespace kestrom::cli {
namespace {

// The name becomes the gtest test name.
struct VisibleCase {
  std::string name;
  std::string text;
  std::string want;
};

class VisibleControlsTest : public ::testing::TestWithParam<VisibleCase> {};

TEST_P(VisibleControlsTest, Shows) {
  const VisibleCase& c = GetParam();
  EXPECT_EQ(visibleControls(c.text), c.want);
  // hasTerminalControls must be true exactly when visibleControls would change the text.
  EXPECT_EQ(hasTerminalControls(c.text), c.text != c.want);
  // The view form: the text itself when nothing changes.
  std::string scratch = "old";
  const std::string_view view = visibleControls(c.text, scratch);
  EXPECT_EQ(view, c.want);
  if (c.text == c.want) {
    // When nothing changes, the returned view points into the input itself rather than into
    // scratch.
    EXPECT_EQ(view.data(), c.text.data());
  }
}

// The expected forms show C0 controls other than tab and line feed, DEL, and the two bytes of each
// UTF-8 C1 character as \xHH with upper-case hex; everything else is left as it is.
INSTANTIATE_TEST_SUITE_P(
    Table, VisibleControlsTest,
    ::testing::Values(
        VisibleCase{"Plain", "plain text", "plain text"},
        VisibleCase{"Empty", "", ""},
        VisibleCase{"TabAndLineFeedStay", "a\tb\nc", "a\tb\nc"},
        VisibleCase{"ClearScreenAndTitle", "\x1b[2J\x1b]0;pwned\x07", "\\x1B[2J\\x1B]0;pwned\\x07"},
        VisibleCase{"CarriageReturnRewritesTheLine", "ok\rfake", "ok\\x0Dfake"},
        VisibleCase{"Nul", std::string("a\0b", 3), "a\\x00b"},
        VisibleCase{"Backspace", "x\by", "x\\x08y"},
        VisibleCase{"VerticalTabAndFormFeed", "\v\f", "\\x0B\\x0C"},
        VisibleCase{"UnitSeparator", "\x1f", "\\x1F"},
        VisibleCase{"Delete", "a\x7f", "a\\x7F"},
        // C1 characters (U+0080 to U+009F), CSI among them, byte by byte.
        VisibleCase{"C1Csi", "a\xc2\x9b" "2J", "a\\xC2\\x9B2J"},
        VisibleCase{"C1First", "\xc2\x80", "\\xC2\\x80"},
        // U+00A0 and beyond are characters like any other.
        VisibleCase{"NoBreakSpace", "\xc2\xa0", "\xc2\xa0"},
        VisibleCase{"Wide", "中文 é", "中文 é"},
        // Bytes that are not UTF-8 are not this rule's business.
        VisibleCase{"InvalidBytes", "\xff\xc2", "\xff\xc2"},
        VisibleCase{"BackslashStays", "\\N \\x1B", "\\N \\x1B"}),
    [](const auto& info) { return info.param.name; });

// A sink that poses as a terminal.
StringWriter& Terminal(StringWriter& w) {
  // Returns the same writer so a call can mark it as a terminal inline.
  w.SetTerminal(true);
  return w;
}

// kShown is the form visibleControls gives kEvil; both are searched for in the outputs below.
const std::string kEvil = "\x1b[2J\x1b]0;pwned\x07";
const std::string kShown = "\\x1B[2J\\x1B]0;pwned\\x07";

QueryResult Evil() {
  QueryResult r;
  // The controls sit in a column name as well as in a cell, so headers are checked as well as
  // values.
  r.Columns = {"id", "x" + kEvil};
  r.ColumnTypes = {"BIGINT", "VARCHAR"};
  // The second row's tab and line feed are not controls under the rule and must stay.
  r.Rows = {{Cell(int64_t{1}), Cell(kEvil)}, {Cell(int64_t{2}), Cell(std::string("a\tb\nc"))}};
  return r;
}

TEST(TerminalViewsTest, ViewsForPeopleShowControlsAtATerminal) {
  // Each people format must hide ESC and BEL and show the escaped form when the destination is a
  // terminal.
  for (const char* format : {"table", "column", "vertical"}) {
    SCOPED_TRACE(format);
    Config config;
    config.Format = format;
    const OutputFormat* f = FindOutputFormat(format);
    ASSERT_NE(f, nullptr);
    StringWriter tty;
    ASSERT_TRUE(f->write(config, Evil(), Terminal(tty), true));
    EXPECT_EQ(tty.str().find('\x1b'), std::string::npos) << tty.str();
    EXPECT_EQ(tty.str().find('\x07'), std::string::npos) << tty.str();
    EXPECT_NE(tty.str().find(kShown), std::string::npos) << tty.str();
    EXPECT_NE(tty.str().find("x" + kShown), std::string::npos) << "the column name: " << tty.str();
    // The same view in a file or a pipe: the bytes as they are.
    StringWriter file;
    ASSERT_TRUE(f->write(config, Evil(), file, true));
    EXPECT_NE(file.str().find(kEvil), std::string::npos) << file.str();
    EXPECT_EQ(file.str().find(kShown), std::string::npos) << file.str();
  }
}

TEST(TerminalViewsTest, TheTableIsLaidOutWithTheVisibleText) {
  Config config;
  QueryResult r;
  r.Columns = {"v"};
  r.Rows = {{Cell(std::string("\x1b[1m"))}, {Cell(std::string("ab"))}};
  StringWriter tty;
  // The width comes from the visible text: "\x1B[1m" shows as 7 characters, so the column is 7
  // wide and "ab" is padded with five spaces.
  ASSERT_TRUE(writeTable(config, r, Terminal(tty)));
  EXPECT_EQ(tty.str(),
            "+---------+\n"
            "| v       |\n"
            "+---------+\n"
            "| \\x1B[1m |\n"
            "| ab      |\n"
            "+---------+\n");
}

TEST(TerminalViewsTest, MachineFormatsKeepTheBytesAtATerminal) {
  Config config;
  StringWriter csv, jsonl, json;
  ASSERT_TRUE(writeCSV(config, Evil(), Terminal(csv), true));
  EXPECT_NE(csv.str().find(kEvil), std::string::npos);
  // The JSON formats escape control characters their own way.
  ASSERT_TRUE(writeJSONL(config, Evil(), Terminal(jsonl)));
  EXPECT_NE(jsonl.str().find("\\u001b[2J\\u001b]0;pwned\\u0007"), std::string::npos) << jsonl.str();
  ASSERT_TRUE(writeJSON(config, Evil(), Terminal(json)));
  EXPECT_NE(json.str().find("\\u001b[2J\\u001b]0;pwned\\u0007"), std::string::npos) << json.str();
}

QueryResult HBaseCells(const std::string& view) {
  QueryResult r;
  r.Columns = {"row_key", "column_family", "qualifier", "timestamp", "value"};
  // Controls are placed in the row key, the qualifier and the value; HBaseView picks the layout.
  r.Rows = {{Cell("r" + kEvil), Cell(std::string("cf")), Cell("q" + kEvil), Cell(std::string("7")), Cell(kEvil)}};
  r.HBaseView = view;
  return r;
}

TEST(TerminalViewsTest, HBaseViewsShowControlsAtATerminal) {
  Config config;
  config.Engine = EngineType::EngineHBase;
  config.Format = "table";
  StringWriter get;
  ASSERT_TRUE(writeHBaseTable(config, HBaseCells("get"), Terminal(get)));
  // The "get" layout expects "family:qualifier" and then "timestamp=..., value=..."; "scan" also
  // leads with the row key and "column=".
  EXPECT_NE(get.str().find("| cf:q" + kShown + " | timestamp=7, value=" + kShown + " |"), std::string::npos)
      << get.str();
  StringWriter scan;
  ASSERT_TRUE(writeHBaseTable(config, HBaseCells("scan"), Terminal(scan)));
  EXPECT_NE(scan.str().find("| r" + kShown + " | column=cf:q" + kShown + ", timestamp=7, value=" + kShown + " |"),
            std::string::npos)
      << scan.str();
  StringWriter pipe;
  ASSERT_TRUE(writeHBaseTable(config, HBaseCells("scan"), pipe));
  // A writer not marked as a terminal gets the raw value bytes.
  EXPECT_NE(pipe.str().find("value=" + kEvil), std::string::npos) << pipe.str();
}

TEST(TerminalMessagesTest, AnErrorReportShowsControlsAtATerminal) {
  const Error err = Error::New("table 'x" + kEvil + "' doesn't exist\tnow");
  for (bool terminal : {true, false}) {
    SCOPED_TRACE(terminal);
    StringWriter out, errs;
    errs.SetTerminal(terminal);
    // The error goes to the errs stream with an "ERR: " prefix; the tab is kept in both cases.
    std::unique_ptr<CommandLine> c = CommandLine::New("1.0", false, ProcessStreams{&out, &errs});
    c->HandleErrorIfNecessary(err);
    EXPECT_EQ(errs.str(), "ERR: table 'x" + (terminal ? kShown : kEvil) + "' doesn't exist\tnow\n");
  }
}

TEST(TerminalMessagesTest, WriteForPeople) {
  StringWriter file, tty;
  // writeForPeople changes the text only for a terminal destination.
  ASSERT_TRUE(writeForPeople(file, kEvil + "\n"));
  ASSERT_TRUE(writeForPeople(Terminal(tty), kEvil + "\n"));
  EXPECT_EQ(file.str(), kEvil + "\n");
  EXPECT_EQ(tty.str(), kShown + "\n");
}

}  // namespace
}  // namespace kestrom::cli
