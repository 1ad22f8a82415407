// The shell's own commands: use, source, help, history, settings, format
// and precision.
#include <memory>

#include "base/quote.h"
#include "base/strings.h"
#include "base/text_table.h"
#include "cli/cli.h"
#include "cli/cli_args.h"
#include "cli/output/formats.h"
#include "quillet/file_quillet.h"
#include "quillet/history.h"
#include "quillet/line_editor.h"

namespace kestrom::cli {
namespace {

// Files that source may have open inside each other; a file that sources
// itself ends there with an error instead of exhausting the stack.
constexpr int kMaxSourceDepth = 16;
// The source commands running now, one inside the other. Commands run on
// the main flow only.
int g_source_depth = 0;

// Removes every occurrence of `word` from the lower-cased text and trims it.
std::string commandArgument(const std::string& text, std::string_view word) {
  std::string lower = ToLower(text);
  std::string out;
  for (size_t pos = 0; pos < lower.size();) {
    if (lower.compare(pos, word.size(), word) == 0) {
      pos += word.size();
    } else {
      out += lower[pos++];
    }
  }
  return std::string(TrimSpace(out));
}

constexpr std::string_view kHelpText =
    "Usage:\n"
    "        List of all client commands:\n"
    "        Note that all text commands must be first on line and end with ';'\n"
    "\n"
    "        connect <url>         connect to server\n"
    "                              e.g. connect jdbc:kestrom:tsdb:url=http://host:8242 user password\n"
    "        use <database>        the database to connect\n"
    "        format <format>       the format of the server responses: json, csv, column, vertical, horizontal or "
    "table\n"
    "        history               displays command history\n"
    "        precision <format>    the format of the timestamp: rfc3339, h, m, s, ms, u or ns\n"
    "        settings              outputs the current settings for the shell\n"
    "        source    <filename>  execute commands from file\n"
    "\n"
    "        exit/quit/ctrl+d      quits the kestrom-cli";

}  // namespace

Status CommandLine::use(const Context& ctx, const std::string& text) {
  std::string trimmed(TrimSpace(text));
  if (HasSuffix(trimmed, ";")) trimmed.pop_back();
  size_t blank = trimmed.find(' ');
  if (blank == std::string::npos) {
    return Fail(fmt::format("Could not parse database name from {}.\n", Quote(text)));
  }
  const std::string name = unquoteString(std::string_view(trimmed).substr(blank + 1)).ident.value_or("");
  Config.Database = name;

  if (auto st = road().Use(*this, ctx, name); !st) return st;
  if (!Config.EmptyAddr() && !Config.Fast) startNameFetch(false);
  (void)infoWriter().Write("Using database " + name + "\n");
  return {};
}

Status CommandLine::source(const std::string& text) {
  // The loop leaves a blank after a line; it is no part of a file name.
  std::vector<std::string> args = splitCmdWithDot(TrimSpace(text));
  if (args.size() != 2) return {};
  if (g_source_depth >= kMaxSourceDepth) {
    return Fail(fmt::format("source {}: more than {} nested source commands", Quote(args[1]), kMaxSourceDepth));
  }
  auto file = quillet::NewFileQuillet(args[1]);
  if (!file) return Fail(file.error());
  struct Depth {
    Depth() { ++g_source_depth; }
    ~Depth() { --g_source_depth; }
  } depth;
  Status st = mainLoop(**file, false, false);
  (void)(*file)->Close();
  // What the file held that could not run (an unfinished last statement,
  // unknown commands) names the file.
  if (!st && st.error().Find<UsageError>() != nullptr) {
    return Fail(Error::Wrap(st.error(), "source " + Quote(args[1])));
  }
  return st;
}

void CommandLine::help() {
  Writer& out = stdoutWriter();
  (void)out.Write(std::string(kHelpText) + "\n");
  road().WriteHelpSection(out);
}

Status CommandLine::helpCommand(const std::string& text) {
  if (auto topic = road().HelpTopic(*this, text)) return *topic;
  help();
  return {};
}

void CommandLine::history() {
  if (!Line) return;
  (void)Line->history().Write(*streams_.out);
}

void CommandLine::Settings() {
  const std::string green = "\x1b[32m", reset = "\x1b[0m";
  TextTable table;
  table.SetHeader({"Setting", "Value"});
  table.SetCenterSeparator(green + "+" + reset);
  table.SetRowSeparator(green + "-" + reset);
  table.SetColumnSeparator(green + "|" + reset);
  table.Append({"URL", Config.DisplayAddr()});
  table.Append({"Format", Config.Format});
  table.Append({"Database", Config.Database});
  (void)table.Render(*streams_.out);
}

void CommandLine::SetFormat(const std::string& text) {
  std::string name = commandArgument(text, "format");
  for (const OutputFormat& known : OutputFormats()) {
    if (known.settable && name == known.name) {
      Config.Format = name;
      return;
    }
  }
  if (name == kHorizontalFormat) {
    Config.Format = std::string(FormatForName(name));
    return;
  }
  (void)infoWriter().Write(
      fmt::format("Unknown format {}. Please use json, csv, column, vertical or horizontal.\n", Quote(name)));
}

void CommandLine::SetPrecision(const std::string& text) {
  std::string name = commandArgument(text, "precision");
  for (std::string_view known : {"h", "m", "s", "u", "ms", "ns", "rfc3339"}) {
    if (name == known) {
      Config.Precision = name;
      return;
    }
  }
  (void)infoWriter().Write(
      fmt::format("Unknown precision {}. Please use rfc3339, h, m, s, ms, u or ns.\n", Quote(name)));
}

}  // namespace kestrom::cli
