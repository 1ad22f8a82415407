#include "main/startup.h"

#include <charconv>
#include <optional>

#include "avatica/driver.h"
#include "base/flag_set.h"
#include "base/quote.h"
#include "base/strings.h"
#include "cli/agent/capabilities.h"
#include "cli/cli.h"
#include "cli/agent/cookbook.h"
#include "cli/exitcode.h"
#include "cli/output/formats.h"
#include "cli/hbase/hbase_command.h"
#include "cli/hbase/hbase_schema.h"
#include "cli/agent/toolschema.h"
#include "main/hide_password.h"
#include "main/last_resort.h"
#include "main/options.h"
#include "main/usage.h"
#include "mysql/mysql_driver.h"
#include "port/file_io.h"
#include "port/no_echo.h"

#ifndef KESTROM_VERSION_TEXT
#define KESTROM_VERSION_TEXT ""
#endif
#ifndef KESTROM_EDITION_TEXT
#define KESTROM_EDITION_TEXT ""
#endif

namespace kestrom::startup {
namespace {

using cli::kExitSuccess;
using cli::kExitUsage;

constexpr size_t kMaxPasswordLine = 64 * 1024;

// Reads the first line of standard input byte by byte, so that nothing
// beyond it is taken from the later readers. The line end (LF or CR LF) is
// dropped. Fails on a missing line, a read error or a line that does not
// fit in 64 KiB.
Result<std::string> ReadPasswordLine(int fd) {
  std::string line;
  bool any = false;
  while (true) {
    char c;
    port::SysResult<size_t> n = port::ReadSome(fd, &c, 1);
    if (!n) return Fail(SyscallErr("read", n.error()));
    if (*n == 0) break;
    any = true;
    if (c == '\n') break;
    if (line.size() >= kMaxPasswordLine) return Fail("password line too long");
    line.push_back(c);
  }
  if (!any) return Fail("no password line");
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A decimal whole number with an optional sign, nothing else.
std::optional<int64_t> ParseDecimal(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  int64_t v = 0;
  auto [ptr, ec] = std::from_chars(s.data(), s.data() + s.size(), v, 10);
  if (ec != std::errc() || ptr != s.data() + s.size() || s.empty()) return std::nullopt;
  return v;
}

// Standard input is a console, or its status cannot be read.
bool StdinIsConsoleOrUnknown(int fd) {
  port::SysResult<port::FileInfo> info = port::StatFd(fd);
  return !info || info->char_device;
}

void FillFromEnvironment(const FlagSet& flags, cli::Config& config, StartupFlags& startup, StartupIO& io) {
  auto env = [&](const char* name) { return io.getenv ? io.getenv(name) : std::string(); };
  auto fill = [&](const char* option, const char* var, std::string& target) {
    if (flags.IsSet(option)) return;
    if (std::string v = env(var); !v.empty()) target = v;
  };
  fill("url", "KESTROM_URL", startup.url);
  fill("username", "KESTROM_USER", config.Username);
  fill("password", "KESTROM_PASSWORD", config.Password);
  fill("database", "KESTROM_DATABASE", config.Database);
  if (!flags.IsSet("safe-mode")) {
    if (std::string v = env("KESTROM_SAFE_MODE"); !v.empty()) {
      auto b = ParseFlagBool(v);
      config.SafeMode = b.has_value() && *b;
    }
  }
  if (!flags.IsSet("auto-limit")) {
    if (std::string v = env("KESTROM_AUTO_LIMIT"); !v.empty()) {
      if (auto n = ParseDecimal(v)) config.AutoLimit = *n;
    }
  }
}

int Refuse(Writer& err, std::string_view line) {
  (void)err.Write(line);
  return kExitUsage;
}

int RefuseWithUsage(StartupIO& io, std::string_view line) {
  (void)io.streams.err->Write(line);
  PrintUsage(*io.streams.out);
  return kExitUsage;
}

// The steps below return the exit code when start-up ends in them, and
// nothing when it goes on.
using Outcome = std::optional<int>;

// The command line into `flags` (and so into `config` and `sf`); -help
// prints the usage. The -password value is then wiped from main's own
// arguments.
Outcome ParseOptions(FlagSet& flags, const std::vector<std::string>& args, StartupIO& io) {
  if (auto parsed = flags.Parse(args); !parsed) {
    if (parsed.error().help) {
      PrintUsage(*io.streams.out);
      return kExitSuccess;
    }
    return RefuseWithUsage(io, parsed.error().message + "\n");
  }
  HidePasswordArguments(flags, io.argc, io.argv);
  return std::nullopt;
}

// With -password-stdin, the password is the first line of standard input,
// read without echo when that is a terminal.
Outcome ReadPasswordFromStdin(const FlagSet& flags, const StartupFlags& sf, cli::Config& config, StartupIO& io) {
  Writer& err = *io.streams.err;
  if (sf.passwordStdin && flags.IsSet("password")) {
    return Refuse(err, "error: -password and -password-stdin are mutually exclusive\n");
  }
  if (!sf.passwordStdin) return std::nullopt;
  Result<std::string> line;
  {
    port::NoEcho hidden(io.stdin_fd);  // typed at a terminal: not shown
    line = ReadPasswordLine(io.stdin_fd);
  }
  if (!line || line->empty()) return Refuse(err, "error: password stdin is empty\n");
  config.Password = std::move(*line);
  return std::nullopt;
}

// Options that do not go together, and values out of range; a connect
// time-out of 0 becomes the default one.
Outcome CheckOptionValues(const FlagSet& flags, cli::Config& config, StartupIO& io) {
  Writer& err = *io.streams.err;
  // The import runs only without -execute: both together would skip it.
  if (!config.Input.empty() && !config.Execute.empty()) {
    return Refuse(err, "error: -input and -execute are mutually exclusive\n");
  }
  // A time limit of 0 is the default one; a negative one is no limit at all.
  if (config.ConnectTimeout < Duration::zero()) {
    return Refuse(err, "invalid value for -connectTimeout: must not be negative\n");
  }
  if (config.ConnectTimeout == Duration::zero()) config.ConnectTimeout = kDefaultConnectTimeout;
  if (flags.IsSet("max-rows") && config.MaxRows < 1) {
    return Refuse(err, "invalid value for --max-rows: must be >= 1\n");
  }
  if (config.Quiet && config.Execute.empty() && StdinIsConsoleOrUnknown(io.stdin_fd)) {
    return Refuse(err, "error: --quiet requires -execute or stdin SQL (not valid in interactive mode)\n");
  }
  if ((config.AutoLimit != 0 && config.AutoLimit < 1) || (flags.IsSet("auto-limit") && config.AutoLimit < 1)) {
    return Refuse(err, "invalid value for --auto-limit: must be >= 1\n");
  }
  return std::nullopt;
}

// -format: a name that no format has is refused before anything is sent;
// "horizontal" is "table", as for the format command.
Outcome ResolveFormat(cli::Config& config, StartupIO& io) {
  if (const std::string_view format = cli::FormatForName(config.Format); cli::FindOutputFormat(format) != nullptr) {
    config.Format = std::string(format);
    return std::nullopt;
  }
  return Refuse(*io.streams.err, fmt::format("invalid value for -format: unknown output format {}; use {}\n",
                                             Quote(config.Format), cli::KnownFormatNames()));
}

// The address (from -url or KESTROM_URL), then the arguments that no
// option took.
Outcome ReadAddress(const FlagSet& flags, const StartupFlags& sf, cli::Config& config, StartupIO& io) {
  if (!sf.url.empty()) {
    if (auto st = config.ParseAddr(sf.url); !st) {
      return RefuseWithUsage(io, "parse url failed: " + st.error().Text() + "\n");
    }
  }
  if (!flags.Args().empty()) {
    return RefuseWithUsage(io, "unknown arguments: " + Join(flags.Args(), " ") + "\n");
  }
  return std::nullopt;
}

}  // namespace

BuildInfo CompiledBuildInfo() { return BuildInfo{KESTROM_VERSION_TEXT, KESTROM_EDITION_TEXT}; }

int Start(const BuildInfo& build, const std::vector<std::string>& args, StartupIO& io) {
  Writer& out = *io.streams.out;
  Writer& err = *io.streams.err;

  // The build-time texts.
  const std::string version = build.version.empty() ? "unknown" : build.version;
  const bool internal_mode = build.edition == "internal";

  // The built-in HBase tables must agree before anything runs.
  for (Status st : {cli::CheckHBaseAliases(), cli::CheckHBaseCommandMeta()}) {
    if (!st) return ReportInternalFailure(err, st.error().Text());
  }

  mysql::RegisterMySQLDriver();
  avatica::RegisterAvaticaDriver();

  auto c = cli::CommandLine::New(version, internal_mode, io.streams);
  c->setGetenv(io.getenv);
  c->setStdinFd(io.stdin_fd);
  // The options fill this copy; the shell takes it once they are checked.
  cli::Config config;
  FlagSet flags;
  StartupFlags sf;
  DefineOptions(flags, config, sf);

  // The command line, then the environment for what it did not give, then
  // the checks of what they give together.
  if (Outcome done = ParseOptions(flags, args, io)) return *done;
  FillFromEnvironment(flags, config, sf, io);
  if (Outcome done = ReadPasswordFromStdin(flags, sf, config, io)) return *done;
  if (Outcome done = CheckOptionValues(flags, config, io)) return *done;
  if (Outcome done = ResolveFormat(config, io)) return *done;
  if (Outcome done = ReadAddress(flags, sf, config, io)) return *done;

  // The requests that print and exit.
  if (sf.toolSchema) return cli::PrintToolSchema(flags, version, cli::kAgentCookbook, out, err);
  if (sf.capabilities) return cli::PrintCapabilities(flags, version, out, err);
  const bool show_version = config.ShowVersion;
  c->setConfig(std::move(config));
  if (show_version) {
    c->Version();
    return kExitSuccess;
  }

  // The shell itself.
  if (auto st = c->Run(); !st) {
    c->HandleErrorIfNecessary(st.error());
    return cli::ClassifyExitCode(st.error());
  }
  c->Exit();
  return kExitSuccess;
}

}  // namespace kestrom::startup
