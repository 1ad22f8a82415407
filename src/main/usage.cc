#include "main/usage.h"

#include <string>

#include "cli/agent/cookbook.h"
#include "main/options.h"

namespace kestrom::startup {
namespace {

// What follows the entries: the environment variables, the links and the
// examples.
constexpr std::string_view kAfterEntries = R"(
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

// The entries of the usage text, in their order. The option table gives
// each its name, placeholder, description and default; an entry may write
// the option with two dashes or give it a description of its own (the
// second -version entry). -input, -debug and -skip-tls-verify have none.
struct UsageEntry {
  std::string_view option;
  std::string_view dashes = "-";
  std::string_view description = {};  // instead of the option's own
};

constexpr UsageEntry kEntries[] = {
    {"capabilities"}, {"tool-schema"}, {"version"}, {"url"}, {"database"}, {"username"}, {"password"},
    {"password-stdin"}, {"execute"}, {"output"}, {"version", "-", "Show kestrom-cli version info."}, {"format"},
    {"pretty"}, {"precision"}, {"fast"}, {"table"}, {"batch"}, {"concurrent"}, {"bytesOutputAsString"},
    {"connectTimeout"}, {"skipCheckConnect"}, {"safe-mode"}, {"splitCommand"}, {"csvNoHeader"}, {"nullString"},
    {"max-rows"}, {"quiet", "--"}, {"field", "--"}, {"auto-limit"},
};

constexpr std::string_view kIndent = "        ";

// "  -name placeholder", then each description line indented, the default
// after the last one.
std::string EntryText(const UsageEntry& e) {
  std::optional<OptionHelp> help = FindOptionHelp(e.option);
  if (!help) return {};  // every entry names an option (the usage test says so)
  std::string out = "  " + std::string(e.dashes) + std::string(help->name);
  if (!help->value_name.empty()) out += " " + std::string(help->value_name);
  out += "\n";
  std::string description(e.description.empty() ? help->description : e.description);
  if (!help->default_text.empty()) description += " " + help->default_text;
  if (description.empty()) return out;
  size_t pos = 0;
  while (true) {
    const size_t nl = description.find('\n', pos);
    out += std::string(kIndent) + description.substr(pos, nl - pos) + "\n";
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  return out;
}

std::string BuildUsage() {
  std::string out = "Usage of kestrom-cli:\n";
  for (const UsageEntry& e : kEntries) out += EntryText(e);
  return out + std::string(kAfterEntries);
}

}  // namespace

std::string_view UsageText() {
  static const std::string kUsage = BuildUsage();
  return kUsage;
}

void PrintUsage(Writer& out) {
  (void)out.Write(UsageText());  // ends with its line feed
  (void)out.Write(cli::GetCookbookHelpText(cli::kAgentCookbook));
}

}  // namespace kestrom::startup
