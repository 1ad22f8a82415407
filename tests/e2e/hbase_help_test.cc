// The help command on the HBase road, through the built binary: the HBase
// section after the general help, the page per command, and a malformed
// command name reported on standard error without failing the run.
#include <gtest/gtest.h>

#include <string>

#include "support/run_binary.h"

namespace kestrom::testing {
namespace {

// The connect line switches the shell to the HBase road whether or not a
// server answers at the address; nothing listens on port 1.
const std::string kToHBase = "connect hbase://127.0.0.1:1 alice\n";

TEST(HBaseHelp, SectionFollowsTheGeneralHelp) {
  RunResult r = RunCli({}, RunOptions{.stdin_text = kToHBase + "help\n"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.rfind("Usage:\n        List of all client commands:\n", 0), 0u) << r.out;
  EXPECT_NE(r.out.find("        exit/quit/ctrl+d      quits the kestrom-cli\n"
                       "\n"
                       "        HBase commands:\n"
                       "        list                 list tables, optionally filtered by a regex pattern\n"),
            std::string::npos)
      << r.out;
  EXPECT_TRUE(
      r.out.ends_with("        drop_namespace       drop a namespace and every table under it "
                      "(destructive; gated by --safe-mode)\n"))
      << r.out;
}

TEST(HBaseHelp, PagePerCommandAndErrors) {
  RunResult r = RunCli({"-format", "json"},
                       RunOptions{.stdin_text = kToHBase + "help 'ENABLE'\nhelp 'put\nHELP nosuch\nhelp desc\n"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out,
            "Usage: enable 'TABLE'\n\n"
            "Summary: bring a disabled table back online\n\n"
            "Parameters:\n"
            "TABLE  table name (quoted)\n\n"
            "Example:\n"
            "  enable 't1'\n"
            "Unknown HBase command: \"nosuch\"\n"
            "Type 'help' (without arguments) to list all available HBase commands.\n"
            "Usage: describe 'TABLE'\n\n"
            "Summary: print the schema and column-family descriptors of a table\n\n"
            "Parameters:\n"
            "TABLE  table name (quoted)\n\n"
            "Example:\n"
            "  describe 't1'\n");
  EXPECT_NE(r.err.find("unterminated single-quoted command name; use `help 'put'`\n"), std::string::npos) << r.err;
}

TEST(HBaseHelp, OtherRoadsIgnoreTheName) {
  RunResult r = RunCli({}, RunOptions{.stdin_text = std::string("help put\n")});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_TRUE(r.out.ends_with("        exit/quit/ctrl+d      quits the kestrom-cli\n")) << r.out;
  EXPECT_EQ(r.out.find("HBase"), std::string::npos);
}

}  // namespace
}  // namespace kestrom::testing
