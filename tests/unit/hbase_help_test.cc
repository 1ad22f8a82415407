/*
 * Tests HBase help output. This covers the section appended to the general help, exact per-command
 * pages from helpCommand, case-insensitive lookup with the desc alias, and parsing of the help
 * argument. The HBaseHelpLine fixture drives a CommandLine set to the HBase engine. Through it, a
 * `help` line leads to the general help plus the section, to one page, or to a message on the
 * error writer. Shell writers set with setStdout or setStderr take precedence over the process
 * streams.
 */
#include "cli/hbase/hbase_help.h"

#include <gtest/gtest.h>

#include "cli/cli.h"

namespace kestrom::cli {
namespace {

// Captures the page helpCommand writes for a name, including the unknown-command text.
std::string Page(std::string_view name) {
  StringWriter out;
  helpCommand(out, name);
  return out.str();
}

// CheckHBaseCommandHelp returns true here, meaning the help table passes its own consistency
// check.
TEST(HBaseHelp, EveryCommandHasAnEntry) { EXPECT_TRUE(CheckHBaseCommandHelp()); }

TEST(HBaseHelp, SectionListsCommandsInCatalogueOrder) {
  StringWriter out;
  printHBaseHelpSection(out);
  // The section opens with a blank line. Each entry is indented eight spaces, and its name is
  // padded to 21 characters: "list" gets 17 spaces and "truncate_preserve" gets 4. Here writes
  // come before reads, unlike the category grouping in the schema test.
  EXPECT_EQ(out.str(),
            "\n"
            "        HBase commands:\n"
            "        list                 list tables, optionally filtered by a regex pattern\n"
            "        create               create a table with one or more column families\n"
            "        exists               report whether a table exists\n"
            "        describe             print the schema and column-family descriptors of a table\n"
            "        disable              take a table offline (no reads/writes); prerequisite to drop/alter\n"
            "        enable               bring a disabled table back online\n"
            "        drop                 drop a disabled table (destructive; gated by --safe-mode)\n"
            "        truncate             disable, drop and recreate a table (destructive; gated by --safe-mode)\n"
            "        truncate_preserve    truncate a table keeping its region splits (destructive; gated by "
            "--safe-mode)\n"
            "        alter                alter a table or column-family schema (gated by --safe-mode)\n"
            "        put                  write (upsert) a single cell value\n"
            "        delete               delete a single cell version (destructive; gated by --safe-mode)\n"
            "        deleteall            delete a whole row / family / qualifier across versions (destructive; "
            "gated by --safe-mode)\n"
            "        get                  read a single row, optionally with column / filter attributes\n"
            "        scan                 range-scan rows of a table, optionally with FILTER / LIMIT / COLUMNS\n"
            "        count                count the rows of a table\n"
            "        create_namespace     create a namespace\n"
            "        list_namespace       list all namespaces\n"
            "        drop_namespace       drop a namespace and every table under it (destructive; gated by "
            "--safe-mode)\n");
}

struct PageCase {
  std::string name;
  std::string page;
};

TEST(HBaseHelp, PagesAreExact) {
  // Each page has Usage, Summary, Parameters and Example blocks separated by blank lines, and the
  // parameter padding is pinned exactly as shown. An unknown name, including the empty one, gets a
  // two-line message naming it in escaped double quotes.
  const PageCase cases[] = {
      {"put",
       "Usage: put 'TABLE','ROW','CF:QUALIFIER','VALUE' [, TIMESTAMP]\n\n"
       "Summary: write (upsert) a single cell value\n\n"
       "Parameters:\n"
       "TABLE       table name (quoted)\n"
       "ROW         row key (quoted)\n"
       "CF:QUALIFIER column family:qualifier (quoted)\n"
       "VALUE       cell value (quoted)\n"
       "TIMESTAMP   optional bare-integer timestamp\n\n"
       "Example:\n"
       "  put 't1','r1','cf:a','v1'\n"},
      {"delete",
       "Usage: delete 'TABLE','ROW','CF:QUALIFIER' [, TIMESTAMP]\n\n"
       "Summary: delete a single cell version (destructive; gated by --safe-mode)\n\n"
       "Parameters:\n"
       "TABLE       table name (quoted)\n"
       "ROW         row key (quoted)\n"
       "CF:QUALIFIER column family:qualifier (quoted)\n"
       "TIMESTAMP   optional bare-integer timestamp\n\n"
       "Example:\n"
       "  delete 't1','r1','cf:a'\n"},
      {"deleteall",
       "Usage: deleteall 'TABLE','ROW' [,'CF'|'CF:QUALIFIER'] [, TIMESTAMP]\n\n"
       "Summary: delete a whole row / family / qualifier across versions (destructive; gated by --safe-mode)\n\n"
       "Parameters:\n"
       "TABLE       table name (quoted)\n"
       "ROW         row key (quoted)\n"
       "CF|CF:QUAL  optional family or family:qualifier\n"
       "TIMESTAMP   optional bare-integer timestamp\n\n"
       "Example:\n"
       "  deleteall 't1','r1'\n"},
      // Only the first line of a two-line example is indented.
      {"drop",
       "Usage: drop 'TABLE'\n\n"
       "Summary: drop a disabled table (destructive; gated by --safe-mode)\n\n"
       "Parameters:\n"
       "TABLE  table name (quoted); must be disabled first\n\n"
       "Example:\n"
       "  disable 't1'\n"
       "drop 't1'\n"},
      {"create",
       "Usage: create 'TABLE' [, {NAME=>'CF'[, ATTR=>VAL]...} | 'CF']...\n\n"
       "Summary: create a table with one or more column families\n\n"
       "Parameters:\n"
       "TABLE        table name (quoted)\n"
       "CF / Hash   column family name or {NAME=>...,VERSIONS=>N,...}\n\n"
       "Example:\n"
       "  create 't1', {NAME=>'cf', VERSIONS=>5}\n"},
      {"alter",
       "Usage: alter 'TABLE', {NAME=>'CF'[, ATTR=>VAL]...}\n\n"
       "Summary: alter a table or column-family schema (gated by --safe-mode)\n\n"
       "Parameters:\n"
       "TABLE  table name (quoted)\n"
       "Hash   {NAME=>'cf', VERSIONS=>N, ...}\n\n"
       "Example:\n"
       "  alter 't1', {NAME=>'cf', VERSIONS=>3}\n"},
      {"get",
       "Usage: get 'TABLE','ROW' [, {ATTR=>VAL}...]\n\n"
       "Summary: read a single row, optionally with column / filter attributes\n\n"
       "Parameters:\n"
       "TABLE  table name (quoted)\n"
       "ROW    row key (quoted)\n"
       "Hash   optional {COLUMN=>[...], FILTER=>...}\n\n"
       "Example:\n"
       "  get 't1','r1'\n"},
      {"scan",
       "Usage: scan 'TABLE' [, {ATTR=>VAL}...]\n\n"
       "Summary: range-scan rows of a table, optionally with FILTER / LIMIT / COLUMNS\n\n"
       "Parameters:\n"
       "TABLE  table name (quoted)\n"
       "Hash   optional {FILTER=>..., LIMIT=>N, COLUMNS=>[...]}\n\n"
       "Example:\n"
       "  scan 't1', {LIMIT=>10}\n"},
      {"count",
       "Usage: count 'TABLE' [, {INTERVAL=>N}]\n\n"
       "Summary: count the rows of a table\n\n"
       "Parameters:\n"
       "TABLE  table name (quoted)\n"
       "Hash   optional {INTERVAL=>N} for progress reporting\n\n"
       "Example:\n"
       "  count 't1'\n"},
      {"list",
       "Usage: list [PATTERN]\n\n"
       "Summary: list tables, optionally filtered by a regex pattern\n\n"
       "Parameters:\n"
       "PATTERN  optional regex applied to table names\n\n"
       "Example:\n"
       "  list 't.*'\n"},
      {"truncate_preserve",
       "Usage: truncate_preserve 'TABLE'\n\n"
       "Summary: truncate a table keeping its region splits (destructive; gated by --safe-mode)\n\n"
       "Parameters:\n"
       "TABLE  table name (quoted)\n\n"
       "Example:\n"
       "  truncate_preserve 't1'\n"},
      {"list_namespace",
       "Usage: list_namespace\n\n"
       "Summary: list all namespaces\n\n"
       "Parameters:\n"
       "(none)\n\n"
       "Example:\n"
       "  list_namespace\n"},
      {"drop_namespace",
       "Usage: drop_namespace 'NS'\n\n"
       "Summary: drop a namespace and every table under it (destructive; gated by --safe-mode)\n\n"
       "Parameters:\n"
       "NS  namespace name (quoted)\n\n"
       "Example:\n"
       "  drop_namespace 'ns1'\n"},
      {"nosuch",
       "Unknown HBase command: \"nosuch\"\n"
       "Type 'help' (without arguments) to list all available HBase commands.\n"},
      // The name is shown as typed, quoted with escapes.
      {"No\"Such\n",
       "Unknown HBase command: \"No\\\"Such\\n\"\n"
       "Type 'help' (without arguments) to list all available HBase commands.\n"},
      {"", "Unknown HBase command: \"\"\nType 'help' (without arguments) to list all available HBase commands.\n"},
  };
  for (const PageCase& c : cases) EXPECT_EQ(Page(c.name), c.page) << c.name;
}

TEST(HBaseHelp, NamesMatchWithoutCaseAndTheAliasSharesItsPage) {
  // Lookup ignores case, so "PUT" and "put" give the same page.
  EXPECT_EQ(Page("PUT"), Page("put"));
  EXPECT_EQ(Page("Scan"), Page("scan"));
  // desc is an alias and prints the describe page, which still names describe in its usage line.
  EXPECT_EQ(Page("desc"), Page("describe"));
  EXPECT_EQ(Page("DESC"), Page("describe"));
  // rfind with position 0 only matches at the start, so this checks a prefix.
  EXPECT_EQ(Page("describe").rfind("Usage: describe 'TABLE'\n", 0), 0u);
}

struct ArgCase {
  std::string text;
  std::string name;   // when ok
  std::string error;  // when not
};

TEST(HBaseHelp, ParseHelpArg) {
  // Leading whitespace is skipped, and a bare word ends at the first space or tab with its case
  // kept. A quoted name ends at its matching quote, may contain spaces, and ignores any text after
  // it. Blank input and empty quotes give an empty name. An unterminated quote gives an error that
  // suggests the quoted form.
  const ArgCase cases[] = {
      {"", "", ""},
      {"  \t ", "", ""},
      {"put", "put", ""},
      {"  PUT  extra words", "PUT", ""},
      {"put\textra", "put", ""},
      {"'put'", "put", ""},
      {"'put' ignored", "put", ""},
      {"'p u t'", "p u t", ""},
      {"\"put\"", "put", ""},
      {"\"put\"rest", "put", ""},
      // A backslash keeps the byte after it; nothing is decoded.
      {R"("p\"ut")", R"(p\"ut)", ""},
      {R"("p\\")", R"(p\\)", ""},
      {"''", "", ""},
      {"'put", "", "unterminated single-quoted command name; use `help 'put'`"},
      {"\"put", "", "unterminated double-quoted command name; use `help \"put\"`"},
      {R"("put\")", "", "unterminated double-quoted command name; use `help \"put\"`"},
  };
  for (const ArgCase& c : cases) {
    Result<std::string> got = parseHelpArg(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(got) << c.text << ": " << got.error().Text();
      EXPECT_EQ(*got, c.name) << c.text;
    } else {
      ASSERT_FALSE(got) << c.text;
      EXPECT_EQ(got.error().Text(), c.error) << c.text;
    }
  }
}

class HBaseHelpLine : public ::testing::Test {
 protected:
  // Clears both writers and sets the HBase engine before each line. It expects helpCommand to
  // report the line as handled and returns only what reached stdout.
  std::string Run(const std::string& line) {
    out.Clear();
    err.Clear();
    c->mutableConfig().Engine = EngineType::EngineHBase;
    EXPECT_TRUE(c->helpCommand(line)) << line;
    return out.str();
  }
  StringWriter out, err;
  // The CommandLine writes to out and err through ProcessStreams unless the shell's own writers
  // are set.
  std::unique_ptr<CommandLine> c = CommandLine::New("1.0", false, ProcessStreams{&out, &err});
};

TEST_F(HBaseHelpLine, NoNameGivesTheGeneralHelpThenTheSection) {
  StringWriter general;
  // Routes the general help into its own writer. Setting nullptr afterwards returns stdout to the
  // process stream, which is where Run reads from.
  c->setStdout(&general);
  c->help();
  c->setStdout(nullptr);
  StringWriter section;
  printHBaseHelpSection(section);

  // A missing name, uppercase HELP with spaces, and empty quoted names all give the general help
  // followed by the section.
  for (const std::string line : {"help", "  HELP  ", "help ''", "help \"\""}) {
    EXPECT_EQ(Run(line), general.str() + section.str()) << line;
    EXPECT_EQ(err.str(), "") << line;
  }
  // The general help ends with its quit line, so the section follows it directly.
  EXPECT_TRUE(general.str().ends_with("quits the kestrom-cli\n"));
}

TEST_F(HBaseHelpLine, NameGivesThePage) {
  // The command word ignores case and may be followed by a tab, and text after a quoted name is
  // ignored.
  for (const std::string line : {"help put", "Help 'PUT' more", "help \"put\"", "help\tput"}) {
    EXPECT_EQ(Run(line), Page("put")) << line;
    EXPECT_EQ(err.str(), "") << line;
  }
}

TEST_F(HBaseHelpLine, MalformedNameGoesToTheErrorWriter) {
  // A parse error prints nothing on stdout. Its message goes to the error writer with a newline
  // added.
  EXPECT_EQ(Run("help 'put"), "");
  EXPECT_EQ(err.str(), "unterminated single-quoted command name; use `help 'put'`\n");

  // The shell's own writers take precedence over the process streams.
  StringWriter own_out, own_err;
  c->setStdout(&own_out);
  c->setStderr(&own_err);
  EXPECT_EQ(Run("help \"put"), "");
  // With both shell writers set, the process error stream stays empty.
  EXPECT_EQ(err.str(), "");
  EXPECT_EQ(own_err.str(), "unterminated double-quoted command name; use `help \"put\"`\n");
  // An unknown name counts as a page, not an error, so its text lands on the shell's stdout
  // writer.
  Run("help nosuch");
  EXPECT_EQ(own_out.str(), Page("nosuch"));
}

}  // namespace
}  // namespace kestrom::cli
