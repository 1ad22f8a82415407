// End-to-end checks of the program's start-up: options, environment,
// refusals, one-shot requests and their exact output and exit codes.
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <string>
#include <vector>

#include "support/run_binary.h"

namespace kestrom::testing {
namespace {

// The first line of the usage text; refusal cases that expect usage, and every help spelling,
// check only that standard output begins with it, not the whole text.
constexpr std::string_view kUsageHead = "Usage of kestrom-cli:\n";

// rfind from position 0 can only match at index 0, so this is a prefix test: a prefix longer than
// s gives npos and false, and an empty prefix gives true.
bool StartsWith(const std::string& s, std::string_view p) { return s.rfind(p, 0) == 0; }

// One start-up refusal with its exact standard error and exit code; env is added to the child's
// environment, and an unset stdin_text keeps the RunOptions default for standard input.
struct RefusalCase {
  std::string name;
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
  std::optional<std::string> stdin_text;
  std::string err;   // exact standard error
  // False demands an entirely empty standard output instead.
  bool usage;        // usage text on standard output
  int exit_code;
};
// gtest prints a parameter with this on failure; only the name is shown, so a 70000-character
// stdin or an env map never floods the log.
void PrintTo(const RefusalCase& c, std::ostream* os) { *os << c.name; }

class Refusals : public ::testing::TestWithParam<RefusalCase> {};

// Standard error is compared byte for byte, so any extra or reworded line fails; the usage text is
// checked by its head alone, and on failure only its first 200 characters are printed.
TEST_P(Refusals, ExactOutputAndExitCode) {
  const RefusalCase& c = GetParam();
  RunResult r = RunCli(c.args, RunOptions{.env = c.env, .stdin_text = c.stdin_text});
  EXPECT_EQ(r.err, c.err);
  EXPECT_EQ(r.exit_code, c.exit_code);
  if (c.usage) {
    EXPECT_TRUE(StartsWith(r.out, kUsageHead)) << r.out.substr(0, 200);
  } else {
    EXPECT_EQ(r.out, "");
  }
}

// Case names become test-name suffixes, so they stay unique and use only letters, digits and
// underscores. Flag syntax errors and address errors print the usage text with exit 2; the later
// value checks exit 2 with standard output empty. The _before_version cases show these checks run
// before -version is answered. 9223372036854775808 is 2^63, one past the largest int64, so it is
// out of range rather than malformed. A lone "\r\n" or a 70000-character line is reported as an
// empty password.
INSTANTIATE_TEST_SUITE_P(
    Startup, Refusals,
    ::testing::Values(
        RefusalCase{"undefined", {"-nosuch"}, {}, {}, "flag provided but not defined: -nosuch\n", true, 2},
        RefusalCase{"undefined_double_dash_value", {"--nosuch=1"}, {}, {}, "flag provided but not defined: -nosuch\n", true, 2},
        RefusalCase{"needs_argument", {"-url"}, {}, {}, "flag needs an argument: -url\n", true, 2},
        RefusalCase{"bad_int", {"-batch", "12x"}, {}, {}, "invalid value \"12x\" for flag -batch: parse error\n", true, 2},
        RefusalCase{"int_out_of_range", {"-batch=9223372036854775808"}, {}, {},
                    "invalid value \"9223372036854775808\" for flag -batch: value out of range\n", true, 2},
        RefusalCase{"int_underscore", {"-batch=0x_10"}, {}, {}, "invalid value \"0x_10\" for flag -batch: parse error\n", true, 2},
        RefusalCase{"bad_duration", {"-connectTimeout", "10"}, {}, {},
                    "invalid value \"10\" for flag -connectTimeout: parse error\n", true, 2},
        RefusalCase{"bad_bool", {"-fast=yes"}, {}, {}, "invalid boolean value \"yes\" for -fast: parse error\n", true, 2},
        RefusalCase{"three_dashes", {"---url"}, {}, {}, "bad flag syntax: ---url\n", true, 2},
        RefusalCase{"dash_equals", {"-=x"}, {}, {}, "bad flag syntax: -=x\n", true, 2},
        RefusalCase{"password_conflict", {"-password", "p", "-password-stdin"}, {}, std::string("x\n"),
                    "error: -password and -password-stdin are mutually exclusive\n", false, 2},
        RefusalCase{"password_stdin_empty_line", {"-password-stdin"}, {}, std::string("\nselect 1;\n"),
                    "error: password stdin is empty\n", false, 2},
        RefusalCase{"password_stdin_no_line", {"-password-stdin"}, {}, std::string(""),
                    "error: password stdin is empty\n", false, 2},
        RefusalCase{"password_stdin_crlf_only", {"-password-stdin"}, {}, std::string("\r\n"),
                    "error: password stdin is empty\n", false, 2},
        RefusalCase{"password_stdin_too_long", {"-password-stdin"}, {}, std::string(70000, 'p') + "\n",
                    "error: password stdin is empty\n", false, 2},
        RefusalCase{"max_rows_zero", {"-max-rows", "0"}, {}, {}, "invalid value for --max-rows: must be >= 1\n", false, 2},
        RefusalCase{"max_rows_negative", {"--max-rows=-3"}, {}, {}, "invalid value for --max-rows: must be >= 1\n", false, 2},
        RefusalCase{"connect_timeout_negative", {"-connectTimeout", "-1s"}, {}, {},
                    "invalid value for -connectTimeout: must not be negative\n", false, 2},
        RefusalCase{"connect_timeout_negative_before_version", {"-version", "-connectTimeout=-1ms"}, {}, {},
                    "invalid value for -connectTimeout: must not be negative\n", false, 2},
        RefusalCase{"input_with_execute", {"-input", "rows.csv", "-table", "t", "-execute", "select 1"}, {}, {},
                    "error: -input and -execute are mutually exclusive\n", false, 2},
        RefusalCase{"input_with_execute_stdin", {"-execute", "-", "-input", "rows.csv"}, {}, std::string("select 1\n"),
                    "error: -input and -execute are mutually exclusive\n", false, 2},
        RefusalCase{"quiet_console", {"-quiet"}, {}, {},
                    "error: --quiet requires -execute or stdin SQL (not valid in interactive mode)\n", false, 2},
        RefusalCase{"auto_limit_zero", {"-auto-limit", "0"}, {}, {}, "invalid value for --auto-limit: must be >= 1\n", false, 2},
        RefusalCase{"auto_limit_env_negative", {"-version"}, {{"KESTROM_AUTO_LIMIT", "-5"}}, {},
                    "invalid value for --auto-limit: must be >= 1\n", false, 2},
        RefusalCase{"unknown_format", {"-format", "xml", "-execute", "select 1"}, {}, {},
                    "invalid value for -format: unknown output format \"xml\"; use json, jsonl, csv, column, table, "
                    "vertical or horizontal\n",
                    false, 2},
        RefusalCase{"format_case_counts", {"-format=JSON", "-version"}, {}, {},
                    "invalid value for -format: unknown output format \"JSON\"; use json, jsonl, csv, column, table, "
                    "vertical or horizontal\n",
                    false, 2},
        RefusalCase{"invalid_address", {"-url", "nonsense"}, {}, {},
                    "parse url failed: invalid address: nonsense\n", true, 2},
        RefusalCase{"invalid_address_from_env", {}, {{"KESTROM_URL", "nonsense"}}, {},
                    "parse url failed: invalid address: nonsense\n", true, 2},
        RefusalCase{"invalid_address_before_version", {"-version", "-url", "host:3306?"}, {}, {},
                    "parse url failed: invalid address: host:3306?\n", true, 2},
        RefusalCase{"empty_attribute", {"-url", "mysql://h:3306?a"}, {}, {},
                    "parse url failed: empty connection attribute value for a\n", true, 2},
        RefusalCase{"hbase_port_too_large", {"-url", "hbase://zk:99999999999999999999"}, {}, {},
                    "parse url failed: strconv.ParseInt: parsing \"99999999999999999999\": value out of range\n", true, 2},
        RefusalCase{"leftover", {"select", "1"}, {}, {}, "unknown arguments: select 1\n", true, 2},
        RefusalCase{"switch_then_false", {"-fast", "false"}, {}, {}, "unknown arguments: false\n", true, 2},
        RefusalCase{"lone_dash", {"-fast", "-", "x"}, {}, {}, "unknown arguments: - x\n", true, 2},
        RefusalCase{"after_double_dash", {"--", "-version"}, {}, {}, "unknown arguments: -version\n", true, 2}),
    [](const auto& info) { return info.param.name; });

// Each of the four spellings must exit 0 with nothing on standard error. The cookbook excerpt
// holds the environment and exit-code sections but not the stdout/stderr contract section, which
// the tool schema lists as a section of its own.
TEST(Startup, HelpPrintsUsageAndCookbookExcerptAndExitsZero) {
  for (const char* arg : {"-h", "--h", "-help", "--help"}) {
    RunResult r = RunCli({arg});
    EXPECT_EQ(r.exit_code, 0) << arg;
    EXPECT_EQ(r.err, "") << arg;
    EXPECT_TRUE(StartsWith(r.out, kUsageHead)) << arg;
    EXPECT_NE(r.out.find("\nEnvironment Variables:\n"), std::string::npos);
    EXPECT_NE(r.out.find("  Precedence: CLI flag > environment variable > default value.\n"), std::string::npos);
    EXPECT_NE(r.out.find("\nDoucment links:\n  table: "), std::string::npos);
    EXPECT_NE(r.out.find("\nAgent Cookbook (from docs/agent-cookbook.md):\n\n  环境配置:\n    "), std::string::npos);
    EXPECT_NE(r.out.find("\n  退出码与错误处理:\n    "), std::string::npos);
    EXPECT_EQ(r.out.find("stdout / stderr 契约"), std::string::npos);
    const std::string tail =
        "\n  For full cookbook: docs/agent-cookbook.md\n  For machine-readable schema: kestrom-cli --tool-schema\n";
    // ASSERT_GE ends the test before substr, which would throw std::out_of_range if the output
    // were shorter than the tail.
    ASSERT_GE(r.out.size(), tail.size());
    EXPECT_EQ(r.out.substr(r.out.size() - tail.size()), tail);
  }
}

// Each search begins just past the previous hit, so the entries must occur in this order;
// "-version" is listed twice, so the usage text must name it again after -output.
TEST(Startup, UsageListsOptionsInTheirOrder) {
  RunResult r = RunCli({"-h"});
  std::vector<std::string> entries = {
      "  -capabilities\n", "  -tool-schema\n", "  -version\n", "  -url '", "  -database '", "  -username '",
      "  -password '", "  -password-stdin\n", "  -execute '", "  -output '", "  -version\n", "  -format 'json|csv|column|vertical|horizontal|table'\n",
      "  -pretty\n", "  -precision 'rfc3339|h|m|s|ms|u|ns'\n", "  -fast\n", "  -table '", "  -batch '", "  -concurrent '",
      "  -bytesOutputAsString\n", "  -connectTimeout '", "  -skipCheckConnect\n", "  -safe-mode\n", "  -splitCommand\n",
      "  -csvNoHeader\n", "  -nullString '", "  -max-rows N\n", "  --quiet\n", "  --field '", "  -auto-limit N\n"};
  size_t pos = 0;
  for (const auto& e : entries) {
    size_t hit = r.out.find(e, pos);
    ASSERT_NE(hit, std::string::npos) << "missing or out of order: " << e;
    pos = hit + e.size();
  }
  // These options are accepted, since the capabilities line lists input, debug and
  // skip-tls-verify, yet they are kept out of the usage text.
  for (const char* hidden : {"  -input", "  -debug", "  -skip-tls-verify"}) {
    EXPECT_EQ(r.out.find(hidden), std::string::npos) << hidden;
  }
  // The import is named by its option.
  EXPECT_NE(r.out.find("  -table 'table'\n        The destination table of -input.\n"), std::string::npos);
  EXPECT_EQ(r.out.find("-load"), std::string::npos);
  // What a time limit of 0 means.
  const size_t at = r.out.find("  -connectTimeout '");
  ASSERT_NE(at, std::string::npos);
  EXPECT_NE(r.out.substr(at, r.out.find("\n  -skipCheckConnect", at) - at).find("0 means the default"),
            std::string::npos);
}

// In plain mode the version line goes to standard output; under json and jsonl the same line moves
// to standard error, leaving standard output empty.
TEST(Startup, VersionGoesToTheInfoStream) {
  RunResult plain = RunCli({"-version"});
  EXPECT_EQ(plain.out, "kestrom-cli version: unknown\n");
  EXPECT_EQ(plain.err, "");
  EXPECT_EQ(plain.exit_code, 0);

  for (const char* format : {"json", "jsonl"}) {
    RunResult json = RunCli({"-version", "-format", format});
    EXPECT_EQ(json.out, "");
    EXPECT_EQ(json.err, "kestrom-cli version: unknown\n");
    EXPECT_EQ(json.exit_code, 0);
  }
  // Format names are compared exactly: "JSON" is no format, and an unknown
  // -format is refused before the one-shot requests (see Refusals).
  RunResult upper = RunCli({"-version", "-format", "JSON"});
  // "JSON" is refused with exit 2 before any version text is printed.
  EXPECT_EQ(upper.out, "");
  EXPECT_EQ(upper.exit_code, 2);
}

// One exact line. The flags array is in byte order, so "skip-tls-verify" comes before
// "skipCheckConnect" because '-' sorts before 'C', and it includes the options hidden from the
// usage text.
TEST(Startup, CapabilitiesLine) {
  RunResult r = RunCli({"-capabilities"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.out,
            "{\"capabilities_version\":1,\"version\":\"unknown\",\"engines\":[\"mysql\",\"avatica\",\"hbase\"],"
            "\"formats\":[\"json\",\"jsonl\",\"csv\",\"column\",\"table\",\"vertical\"],"
            "\"exit_codes\":{\"0\":\"success\",\"1\":\"general\",\"2\":\"usage\",\"3\":\"server\",\"4\":\"io\","
            "\"5\":\"timeout\",\"9\":\"internal\"},"
            "\"flags\":[\"auto-limit\",\"batch\",\"bytesOutputAsString\",\"capabilities\",\"concurrent\","
            "\"connectTimeout\",\"csvNoHeader\",\"database\",\"debug\",\"execute\",\"fast\",\"field\",\"format\","
            "\"input\",\"max-rows\",\"nullString\",\"output\",\"password\",\"password-stdin\",\"precision\","
            "\"pretty\",\"quiet\",\"safe-mode\",\"skip-tls-verify\",\"skipCheckConnect\",\"splitCommand\",\"table\","
            "\"tool-schema\",\"url\",\"username\",\"version\"]}\n");
}

// With all three requests, the output begins with the capabilities fields and also holds the
// cookbook, so the tool-schema document, which opens with those fields, comes first. With two
// requests, the capabilities line comes first and has no cookbook.
TEST(Startup, OneShotOrderToolSchemaThenCapabilitiesThenVersion) {
  RunResult all = RunCli({"-version", "-capabilities", "-tool-schema"});
  EXPECT_EQ(all.exit_code, 0);
  ASSERT_TRUE(StartsWith(all.out, "{\"capabilities_version\":1,"));
  EXPECT_NE(all.out.find("\"cookbook\":{\"sections\":["), std::string::npos);

  RunResult two = RunCli({"-version", "-capabilities"});
  EXPECT_EQ(two.out.find("\"cookbook\""), std::string::npos);
  EXPECT_TRUE(StartsWith(two.out, "{\"capabilities_version\":1,"));

  // The checks come first: a bad limit is refused even with -capabilities.
  RunResult refused = RunCli({"-capabilities", "-max-rows", "0"});
  // -max-rows 0 is refused with exit 2 and nothing on standard output, so the option checks run
  // before any one-shot answer.
  EXPECT_EQ(refused.exit_code, 2);
  EXPECT_EQ(refused.out, "");
}

// The first newline must be the last character, so the whole schema is one line ending in "\n".
TEST(Startup, ToolSchemaIsOneCompactLineWithSectionsAndHBaseCatalogue) {
  RunResult r = RunCli({"--tool-schema"});
  ASSERT_EQ(r.exit_code, 0);
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.find('\n'), r.out.size() - 1);
  // HTML-significant characters never appear raw.
  EXPECT_EQ(r.out.find('<'), std::string::npos);
  EXPECT_EQ(r.out.find('>'), std::string::npos);
  EXPECT_EQ(r.out.find('&'), std::string::npos);
  EXPECT_NE(r.out.find("create 'TABLE',{NAME=\\u003e'cf'[,...]}"), std::string::npos);

  // parse throws on malformed JSON, and that fails the test.
  auto doc = nlohmann::json::parse(r.out);
  std::vector<std::string> keys;
  for (auto it = doc.begin(); it != doc.end(); ++it) keys.push_back(it.key());
  // nlohmann sorts keys; the order itself is checked on the raw text.
  size_t pos = 0;
  // pos is set to each hit's start, not past it, so each key must start at or after the previous
  // one in the raw text.
  for (const char* k : {"\"capabilities_version\"", "\"version\"", "\"engines\"", "\"formats\"", "\"exit_codes\"",
                        "\"flags\"", "\"cookbook\"", "\"hbase\""}) {
    size_t hit = r.out.find(k, pos);
    ASSERT_NE(hit, std::string::npos) << k;
    pos = hit;
  }
  // The section order is fixed; the first section's content opens with a "### " heading and ends
  // with a "---" separator, while the last one, notes, has no trailing separator.
  const auto& sections = doc["cookbook"]["sections"];
  std::vector<std::string> ids;
  for (const auto& s : sections) ids.push_back(s["id"]);
  EXPECT_EQ(ids, (std::vector<std::string>{"environment_config", "stdout_stderr_contract", "exit_codes_error_handling",
                                           "common_operations", "e2e_examples", "claude_code_integration", "notes"}));
  EXPECT_EQ(sections[0]["title"], "环境配置");
  std::string env_content = sections[0]["content"];
  EXPECT_TRUE(StartsWith(env_content, "### ")) << env_content.substr(0, 40);
  EXPECT_TRUE(env_content.ends_with("---"));
  std::string notes = sections[6]["content"];
  EXPECT_FALSE(notes.ends_with("---"));

  // The ddl category comes first, and only describe carries an alias, desc; every other ddl
  // command has an empty alias array.
  const auto& hbase = doc["hbase"];
  EXPECT_EQ(hbase["url_format"], "hbase://host:port");
  std::vector<std::string> cats;
  for (const auto& c : hbase["command_categories"]) cats.push_back(c["category"]);
  EXPECT_EQ(cats, (std::vector<std::string>{"ddl", "dml_read", "dml_write", "namespace"}));
  std::vector<std::string> ddl;
  for (const auto& c : hbase["command_categories"][0]["commands"]) {
    ddl.push_back(c["name"]);
    if (c["name"] == "describe") {
      EXPECT_EQ(c["aliases"], nlohmann::json::array({"desc"}));
    } else {
      EXPECT_EQ(c["aliases"], nlohmann::json::array());
    }
  }
  EXPECT_EQ(ddl, (std::vector<std::string>{"list", "create", "exists", "describe", "disable", "enable", "drop",
                                           "truncate", "truncate_preserve", "alter"}));
  // examples[1] is the second entry of the examples list.
  EXPECT_EQ(hbase["examples"][1],
            "kestrom-cli -url hbase://host:port -format json -safe-mode -max-rows 1000 -execute \"create 't1','cf1'\"");
}

// Presence, not value, decides: an empty -url still counts as given, so the invalid KESTROM_URL is
// never parsed and the run exits 0.
TEST(Startup, EnvironmentFillsOnlyOptionsNotGiven) {
  // An empty -url keeps KESTROM_URL out: the option was given.
  RunResult given = RunCli({"-url", "", "-version"}, RunOptions{.env = {{"KESTROM_URL", "nonsense"}}});
  EXPECT_EQ(given.exit_code, 0);
  EXPECT_EQ(given.out, "kestrom-cli version: unknown\n");

  // KESTROM_AUTO_LIMIT that is no number leaves auto-limit off; 0 is off.
  for (const char* v : {"abc", "0", "12"}) {
    RunResult r = RunCli({"-version"}, RunOptions{.env = {{"KESTROM_AUTO_LIMIT", v}}});
    EXPECT_EQ(r.exit_code, 0) << v;
  }
  // A command-line -auto-limit wins over a bad environment value.
  RunResult cli = RunCli({"-version", "-auto-limit", "5"}, RunOptions{.env = {{"KESTROM_AUTO_LIMIT", "-5"}}});
  EXPECT_EQ(cli.exit_code, 0);
}

// -quiet is refused only at a console; either -execute or piped standard input is enough for it to
// be accepted.
TEST(Startup, QuietIsAcceptedWithExecuteOrPipedInput) {
  RunResult with_execute = RunCli({"-quiet", "-execute", "select 1", "-version"});
  EXPECT_EQ(with_execute.exit_code, 0) << with_execute.err;
  RunResult piped = RunCli({"-quiet", "-version"}, RunOptions{.stdin_text = std::string("select 1;\n")});
  EXPECT_EQ(piped.exit_code, 0) << piped.err;
}

// A lone "\r\n" is refused as empty, so the line ending is dropped before that check; here
// "s3cret" remains, and the run goes on to -version.
TEST(Startup, PasswordFromStdinIsAccepted) {
  RunResult r = RunCli({"-password-stdin", "-version"},
                       RunOptions{.env = {{"KESTROM_PASSWORD", "from-env"}}, .stdin_text = std::string("s3cret\r\n")});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "kestrom-cli version: unknown\n");
  // A password in the environment is no conflict with -password-stdin.
  EXPECT_EQ(r.err, "");
}

// At a terminal the typed password is not shown, and the terminal's mode
// comes back however the read ends.
TEST(Startup, PasswordFromATerminalIsNotEchoed) {
  // at_prompt is shared by both runs below; echo_after and canonical_after must both be true, so
  // the terminal's echo and line mode are back once the program has ended.
  const RunOptions at_prompt{.type_when_echo_off = true};
  PtyRun read = RunCliPty({"-password-stdin", "-version"}, {"Typed-Secret-1\n"}, at_prompt);
  EXPECT_EQ(read.exit_code, 0) << read.screen;
  EXPECT_EQ(read.screen.find("Typed-Secret-1"), std::string::npos) << read.screen;
  EXPECT_NE(read.screen.find("kestrom-cli version: unknown"), std::string::npos) << read.screen;
  EXPECT_TRUE(read.echo_after);
  EXPECT_TRUE(read.canonical_after);

  // Ctrl+C in the middle of the line ends the program as an interrupt does,
  // with echo back on.
  PtyRun interrupted = RunCliPty({"-password-stdin", "-version"}, {"Typed-Sec", "\x03"}, at_prompt);
  EXPECT_EQ(interrupted.signal, SIGINT) << interrupted.screen;
  EXPECT_EQ(interrupted.screen.find("Typed-Sec"), std::string::npos) << interrupted.screen;
  EXPECT_EQ(interrupted.screen.find("version"), std::string::npos) << interrupted.screen;
  EXPECT_TRUE(interrupted.echo_after);
  EXPECT_TRUE(interrupted.canonical_after);
}

// Standard input closed at start reads as an empty input, not as one of
// the program's own descriptors.
TEST(Startup, ClosedStandardInputIsAnEmptyInput) {
  // Both the -execute - form and a plain piped run are tried; the closed case must exit 0 and
  // match the empty-input run in exit code and in both streams exactly.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"-execute", "-"}, std::vector<std::string>{}}) {
    RunResult closed = RunCli(args, RunOptions{.close_stdin = true});
    RunResult empty = RunCli(args, RunOptions{.stdin_text = std::string()});
    EXPECT_EQ(closed.exit_code, 0) << closed.err;
    EXPECT_EQ(closed.exit_code, empty.exit_code);
    EXPECT_EQ(closed.out, empty.out);
    EXPECT_EQ(closed.err, empty.err);
  }
}

// Each form passes address parsing, since -version then exits 0. Attributes with values, the jdbc
// url= forms, an upper-case HBASE scheme and an unknown prefix before url= are all accepted,
// unlike "nonsense" or an attribute with no value in the Refusals cases.
TEST(Startup, AcceptedAddressForms) {
  for (const char* url : {"host:3306", "mysql://host:3306?a=1&b=2", "jdbc:kestrom:tsdb:url=http://h:8242;x=y",
                          "jdbc:kestrom:table:url=//h:1", "HBASE://zk1:2181", "other:url=https://h:1"}) {
    RunResult r = RunCli({"-url", url, "-version"});
    EXPECT_EQ(r.exit_code, 0) << url << ": " << r.err;
  }
}

}  // namespace
}  // namespace kestrom::testing
