#include "main/options.h"

#include <chrono>
#include <variant>

namespace kestrom::startup {
namespace {

using cli::Config;
using namespace std::chrono_literals;

// Where an option's value lands.
using Target = std::variant<std::string Config::*, int64_t Config::*, bool Config::*, Duration Config::*,
                            std::string StartupFlags::*, bool StartupFlags::*>;
using Default = std::variant<std::string, int64_t, bool, Duration>;

struct OptionDef {
  const char* name;
  Target target;
  Default def;
  const char* usage;
};

// In the order in which the options are defined.
const OptionDef kOptions[] = {
    {"url", &StartupFlags::url, std::string(), "server address"},
    {"database", &Config::Database, std::string("default"), "current database"},
    {"connectTimeout", &Config::ConnectTimeout, Duration(30s), "time limit of connecting"},
    {"username", &Config::Username, std::string(), "user name"},
    {"password", &Config::Password, std::string(), "password"},
    {"password-stdin", &StartupFlags::passwordStdin, false, "read the password from the first line of standard input"},
    {"format", &Config::Format, std::string("table"), "output format"},
    {"execute", &Config::Execute, std::string(), "run the given text and end; \"-\" reads standard input"},
    {"output", &Config::Output, std::string(), "file that receives query results"},
    {"input", &Config::Input, std::string(), "CSV file to import"},
    {"table", &Config::Table, std::string(), "destination table of the import"},
    {"batch", &Config::Batch, int64_t{2000}, "rows per unit of the import"},
    {"concurrent", &Config::Concurrent, int64_t{10}, "parallel connections of the import"},
    {"version", &Config::ShowVersion, false, "print the version and end"},
    {"pretty", &Config::Pretty, false, "indented JSON output"},
    {"debug", &Config::Debug, false, "diagnostic lines"},
    {"precision", &Config::Precision, std::string("rfc3339"), "rendering of time-series timestamps"},
    {"fast", &Config::Fast, false, "do not fetch completion names"},
    {"skip-tls-verify", &Config::SkipTlsVerify, false, "do not verify certificates of HTTPS endpoints"},
    {"bytesOutputAsString", &Config::BytesOutputAsString, false, "byte strings as raw text"},
    {"skipCheckConnect", &Config::SkipCheckConnect, false, "no connection check after connecting"},
    {"splitCommand", &Config::SplitCommand, false, "split statements at every \";\""},
    {"safe-mode", &Config::SafeMode, false, "refuse destructive statements and HBase commands"},
    {"csvNoHeader", &Config::CsvNoHeader, false, "CSV output without header row"},
    {"nullString", &Config::NullString, std::string(), "text shown for NULL"},
    {"max-rows", &Config::MaxRows, int64_t{0}, "row limit of a result"},
    {"quiet", &Config::Quiet, false, "bare values of a one-column result"},
    {"field", &Config::Field, std::string(), "keep one column of each result"},
    {"auto-limit", &Config::AutoLimit, int64_t{0}, "automatic LIMIT"},
    {"capabilities", &StartupFlags::capabilities, false, "print the capability declaration and end"},
    {"tool-schema", &StartupFlags::toolSchema, false, "print the tool schema and end"},
};

template <typename T>
T* Bind(const Target& target, Config& config, StartupFlags& startup) {
  if (auto* m = std::get_if<T Config::*>(&target)) return &(config.**m);
  if constexpr (std::is_same_v<T, std::string> || std::is_same_v<T, bool>) {
    if (auto* m = std::get_if<T StartupFlags::*>(&target)) return &(startup.**m);
  }
  return nullptr;
}

}  // namespace

void DefineOptions(FlagSet& flags, Config& config, StartupFlags& startup) {
  for (const OptionDef& o : kOptions) {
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

}  // namespace kestrom::startup
