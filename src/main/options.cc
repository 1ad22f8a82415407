/*
 * Describes every command-line option in one table: its name, the Config or StartupFlags member it
 * fills, its default and its usage entry. DefineOptions registers the entries with a FlagSet in
 * table order, picking the typed registration from the type of the member. FindOptionHelp builds a
 * usage entry from the same table, so definition and help cannot drift apart.
 */
#include "main/options.h"

#include <chrono>
#include <variant>

#include "base/quote.h"

namespace kestrom::startup {
namespace {

using cli::Config;
using namespace std::chrono_literals;

// Where an option's value lands.
using Target = std::variant<std::string Config::*, int64_t Config::*, bool Config::*, Duration Config::*,
                            std::string StartupFlags::*, bool StartupFlags::*>;
using Default = std::variant<std::string, int64_t, bool, Duration>;

// Whether the usage text ends the option's description with its default.
enum class ShowDefault : bool { kNo, kYes };

// `def` must hold the same type as the member `target` points to, because DefineOptions reads it
// with std::get and a mismatch throws std::bad_variant_access.
struct OptionDef {
  // Written without dashes; FindOptionHelp compares it exactly.
  const char* name;
  Target target;
  Default def;
  // The usage text's entry: the value placeholder (empty for none) and the
  // description, lines joined by "\n" (empty for none).
  const char* value_name;
  const char* usage;
  // max-rows and auto-limit keep kNo because their usage text states the default itself.
  ShowDefault show_default = ShowDefault::kNo;
};

constexpr ShowDefault kShowDefault = ShowDefault::kYes;

// In the order in which the options are defined.
const OptionDef kOptions[] = {
    {"url", &StartupFlags::url, std::string(), "'address'",
     "The server address; its form chooses the engine:\n"
     "  1. host:port                                  (SQL engine, MySQL protocol)\n"
     "  2. mysql://host:port?name=value               (the same, with connection attributes)\n"
     "  3. jdbc:kestrom:tsdb:url=http://host:port     (time-series engine)\n"
     "Also jdbc:kestrom:table:url=http://host:port (wide-table engine) and hbase://host:port (HBase commands)."},
    {"database", &Config::Database, std::string("default"), "'name'", "The current database.", kShowDefault},
    {"connectTimeout", &Config::ConnectTimeout, kDefaultConnectTimeout, "'duration'",
     "The time limit of connecting, such as 30s or 1m; 0 means the default, a negative value is refused.",
     kShowDefault},
    {"username", &Config::Username, std::string(), "'user'", ""},
    {"password", &Config::Password, std::string(), "'password'", ""},
    {"password-stdin", &StartupFlags::passwordStdin, false, "", "Read the password from the first line of standard input."},
    {"format", &Config::Format, std::string("table"), "'json|csv|column|vertical|horizontal|table'", "The output format.",
     kShowDefault},
    {"execute", &Config::Execute, std::string(), "'statements'",
     "Run the statements and exit; \"-\" reads them from standard input."},
    {"output", &Config::Output, std::string(), "'file'", "Write query results to this file instead of standard output."},
    {"input", &Config::Input, std::string(), "'file'", "The CSV file to import."},
    {"table", &Config::Table, std::string(), "'table'", "The destination table of -input."},
    {"batch", &Config::Batch, int64_t{2000}, "'rows'", "Rows per batch of -input.", kShowDefault},
    {"concurrent", &Config::Concurrent, int64_t{10}, "'connections'", "Parallel connections of -input.", kShowDefault},
    {"version", &Config::ShowVersion, false, "", "Print the version and exit."},
    {"pretty", &Config::Pretty, false, "", "Indent JSON output."},
    {"debug", &Config::Debug, false, "", "Write diagnostic lines that begin \"[debug]\"."},
    {"precision", &Config::Precision, std::string("rfc3339"), "'rfc3339|h|m|s|ms|u|ns'",
     "How timestamps of the time-series engine are shown.", kShowDefault},
    {"fast", &Config::Fast, false, "", "Do not fetch database and table names for completion."},
    {"skip-tls-verify", &Config::SkipTlsVerify, false, "", "Do not verify certificates of HTTPS endpoints."},
    {"bytesOutputAsString", &Config::BytesOutputAsString, false, "",
     "Show byte strings as raw text instead of hexadecimal."},
    {"skipCheckConnect", &Config::SkipCheckConnect, false, "", "Do not check the connection after connecting."},
    {"splitCommand", &Config::SplitCommand, false, "", "Split the input at every \";\" and run each statement on its own."},
    {"safe-mode", &Config::SafeMode, false, "", "Refuse destructive statements and HBase commands."},
    {"csvNoHeader", &Config::CsvNoHeader, false, "", "Write CSV without the header row."},
    {"nullString", &Config::NullString, std::string(), "'text'",
     "The text shown for NULL. (default \"\\N\" for MySQL, empty for Avatica)"},
    {"max-rows", &Config::MaxRows, int64_t{0}, "N",
     "Print at most N rows of each result, then a truncation notice on standard error. (default 0, no limit)"},
    {"quiet", &Config::Quiet, false, "",
     "Print the bare values of a one-column result, one per line, without header.\n"
     "Standard output holds the values alone: the summary and the warnings go to standard error.\n"
     "Requires -execute or SQL on standard input (not valid in interactive mode); overrides -format."},
    {"field", &Config::Field, std::string(), "'column'",
     "Keep only this column of each result. The name is case-sensitive; works with all formats."},
    {"auto-limit", &Config::AutoLimit, int64_t{0}, "N",
     "Add LIMIT N to SELECT statements that have no LIMIT. (default 0, off)"},
    {"capabilities", &StartupFlags::capabilities, false, "",
     "Print a one-line JSON declaration of the program (version, engines, formats, exit codes, options) and exit."},
    {"tool-schema", &StartupFlags::toolSchema, false, "",
     "Print the machine-readable tool schema for agents (capabilities, agent cookbook, HBase commands) and exit."},
};

// The default as the usage text writes it: a text quoted, a number or a
// duration as it reads.
std::string DefaultText(const Default& def) {
  // Strings go through Quote and durations through FormatDuration, while numbers use to_string:
  // batch gives 2000.
  if (auto* s = std::get_if<std::string>(&def)) return Quote(*s);
  if (auto* i = std::get_if<int64_t>(&def)) return std::to_string(*i);
  if (auto* d = std::get_if<Duration>(&def)) return FormatDuration(*d);
  // With the other three alternatives ruled out, only bool remains.
  return std::get<bool>(def) ? "true" : "false";
}

// Returns the address of the member in `config` or `startup` when `target` holds a pointer to a
// member of type T, and nullptr otherwise. StartupFlags members appear in Target only as string
// and bool, so the if constexpr keeps get_if from naming alternatives the variant lacks, which
// would not compile.
template <typename T>
T* Bind(const Target& target, Config& config, StartupFlags& startup) {
  if (auto* m = std::get_if<T Config::*>(&target)) return &(config.**m);
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
    if (auto* m = std::get_if<T StartupFlags::*>(&target)) return &(startup.**m);
  }
  // A null result lets DefineOptions go on to the next type.
  return nullptr;
}

}  // namespace

// Hands the FlagSet the address of each member, so the parsed values land in `config` and
// `startup`.
void DefineOptions(FlagSet& flags, Config& config, StartupFlags& startup) {
  for (const OptionDef& o : kOptions) {
    // Each target matches exactly one type. For "batch", Bind<std::string> returns null and
    // Bind<int64_t> returns &config.Batch, registered with the default int64_t{2000}.
    if (auto* s = Bind<std::string>(o.target, config, startup)) {
      flags.String(o.name, s, std::get<std::string>(o.def), o.usage);
    } else if (auto* i = Bind<int64_t>(o.target, config, startup)) {
      flags.Int64(o.name, i, std::get<int64_t>(o.def), o.usage);
    } else if (auto* b = Bind<bool>(o.target, config, startup)) {
      flags.Bool(o.name, b, std::get<bool>(o.def), o.usage);
    } else if (auto* d = Bind<Duration>(o.target, config, startup)) {
      flags.DurationFlag(o.name, d, std::get<Duration>(o.def), o.usage);
    }
  }
}

// A linear search over the table: the first entry with the name wins, and an unknown name gives
// nullopt.
std::optional<OptionHelp> FindOptionHelp(std::string_view name) {
  for (const OptionDef& o : kOptions) {
    if (o.name != name) continue;
    OptionHelp help{o.name, o.value_name, o.usage, {}};
    // The default text stays empty unless the entry asks for it. "database" gives "(default " plus
    // the quoted "default" plus ")", and "batch" gives "(default 2000)".
    if (o.show_default == ShowDefault::kYes) help.default_text = "(default " + DefaultText(o.def) + ")";
    return help;
  }
  return std::nullopt;
}

}  // namespace kestrom::startup
