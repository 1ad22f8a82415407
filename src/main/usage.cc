#include "main/usage.h"

#include "cli/agent/cookbook.h"

namespace kestrom::startup {
namespace {

constexpr std::string_view kUsage = R"(Usage of kestrom-cli:
  -capabilities
        Print a one-line JSON declaration of the program (version, engines, formats, exit codes, options) and exit.
  -tool-schema
        Print the machine-readable tool schema for agents (capabilities, agent cookbook, HBase commands) and exit.
  -version
        Print the version and exit.
  -url 'address'
        The server address; its form chooses the engine:
          1. host:port                                  (SQL engine, MySQL protocol)
          2. mysql://host:port?name=value               (the same, with connection attributes)
          3. jdbc:kestrom:tsdb:url=http://host:port     (time-series engine)
        Also jdbc:kestrom:table:url=http://host:port (wide-table engine) and hbase://host:port (HBase commands).
  -database 'name'
        The current database. (default "default")
  -username 'user'
  -password 'password'
  -password-stdin
        Read the password from the first line of standard input.
  -execute 'statements'
        Run the statements and exit; "-" reads them from standard input.
  -output 'file'
        Write query results to this file instead of standard output.
  -version
        Show kestrom-cli version info.
  -format 'json|csv|column|vertical|horizontal|table'
        The output format. (default "table")
  -pretty
        Indent JSON output.
  -precision 'rfc3339|h|m|s|ms|u|ns'
        How timestamps of the time-series engine are shown. (default "rfc3339")
  -fast
        Do not fetch database and table names for completion.
  -table 'table'
        The destination table of -load.
  -batch 'rows'
        Rows per batch of -load. (default 2000)
  -concurrent 'connections'
        Parallel connections of -load. (default 10)
  -bytesOutputAsString
        Show byte strings as raw text instead of hexadecimal.
  -connectTimeout 'duration'
        The time limit of connecting, such as 30s or 1m. (default 30s)
  -skipCheckConnect
        Do not check the connection after connecting.
  -safe-mode
        Refuse destructive statements and HBase commands.
  -splitCommand
        Split the input at every ";" and run each statement on its own.
  -csvNoHeader
        Write CSV without the header row.
  -nullString 'text'
        The text shown for NULL. (default "\N" for MySQL, empty for Avatica)
  -max-rows N
        Print at most N rows of each result, then a truncation notice on standard error. (default 0, no limit)
  --quiet
        Print the bare values of a one-column result, one per line, without header.
        Standard output holds the values alone: the summary and the warnings go to standard error.
        Requires -execute or SQL on standard input (not valid in interactive mode); overrides -format.
  --field 'column'
        Keep only this column of each result. The name is case-sensitive; works with all formats.
  -auto-limit N
        Add LIMIT N to SELECT statements that have no LIMIT. (default 0, off)

Environment Variables:
  KESTROM_URL          -url
  KESTROM_USER         -username
  KESTROM_PASSWORD     -password
  KESTROM_DATABASE     -database
  KESTROM_SAFE_MODE    -safe-mode (true or false)
  KESTROM_AUTO_LIMIT   -auto-limit

  Precedence: CLI flag > environment variable > default value.

Doucment links:
  table: https://docs.kestrom.example/table/cli
  tsdb: https://docs.kestrom.example/tsdb/cli

Examples:
  # One query, printed as indented JSON
  kestrom-cli -url host:port -username user -execute "select * from t limit 10" -format json -pretty

  # Interactive shell over the MySQL protocol
  kestrom-cli -url host:port -username user -password-stdin
  kestrom-cli -url mysql://host:port -username user -password-stdin

  # Server parameters in the query part of the address
  kestrom-cli -url "mysql://host:port?program_name=report" -username user -password-stdin

  # Byte strings as raw text
  kestrom-cli -url host:port -username user -bytesOutputAsString

  # Export a query to a CSV file without header
  kestrom-cli -url host:port -username user -format csv -csvNoHeader -output out.csv -execute "select * from t"

  # A custom NULL text
  kestrom-cli -url host:port -username user -nullString NULL -execute "select * from t"

  # At most 100 rows
  kestrom-cli -url host:port -username user --max-rows 100 -execute "select * from t"

  # Bare values for a shell pipeline
  kestrom-cli -url host:port -username user --quiet --field id -execute "select id from t" | sort -u

  # One column as JSON
  kestrom-cli -url host:port -username user -format json --field name -execute "select * from t"

  # Interactive shell on the wide-table engine
  kestrom-cli -url "jdbc:kestrom:table:url=http://host:port" -username user -password-stdin

  # Interactive shell on the time-series engine
  kestrom-cli -url "jdbc:kestrom:tsdb:url=http://host:port"
)";

}  // namespace

std::string_view UsageText() { return kUsage; }

void PrintUsage(Writer& out) {
  (void)out.Write(kUsage);  // ends with its line feed
  (void)out.Write(cli::GetCookbookHelpText(cli::kAgentCookbook));
}

}  // namespace kestrom::startup
