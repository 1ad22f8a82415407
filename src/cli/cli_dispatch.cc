// Dispatch: what one complete text means, and running it.
#include <functional>
#include <string_view>

#include "base/quote.h"
#include "base/strings.h"
#include "cli/cli.h"

namespace kestrom::cli {
namespace {

// The first word of the trimmed text, as typed: up to any white space.
std::string_view typedFirstWord(std::string_view text) { return SplitFirstWord(text).first; }

// The first word of the lower-cased, trimmed text.
std::string firstWord(std::string_view text) { return ToLower(typedFirstWord(text)); }

// A text whose first word names no command, on a road without statements.
Error unknownCommand(std::string_view word) {
  return MakeUsageError(Error::WithCause("unknown command " + Quote(word), errUnknownCommand()));
}

using Handler = std::function<Status(CommandLine&, const Context&, const std::string&)>;

struct ShellCommand {
  std::string_view word;
  Handler run;
};

Status quitCommand(CommandLine& c, const Context&, const std::string&) {
  c.requestQuit();
  return {};
}

const ShellCommand kShellCommands[] = {
    {"q", quitCommand},
    {"quit", quitCommand},
    {"exit", quitCommand},
    {"use", [](CommandLine& c, const Context& ctx, const std::string& t) { return c.use(ctx, t); }},
    {"ping", [](CommandLine& c, const Context& ctx, const std::string& t) { return c.ping(ctx, t); }},
    {"version", [](CommandLine& c, const Context& ctx, const std::string& t) { return c.ping(ctx, t); }},
    {"help", [](CommandLine& c, const Context&, const std::string& t) { return c.helpCommand(t); }},
    {"stats", [](CommandLine& c, const Context& ctx, const std::string& t) { return c.stats(ctx, t); }},
    {"exists", [](CommandLine& c, const Context& ctx, const std::string& t) { return c.exists(ctx, t); }},
    {"format",
     [](CommandLine& c, const Context&, const std::string& t) {
       c.SetFormat(t);
       return Status();
     }},
    {"source", [](CommandLine& c, const Context&, const std::string& t) { return c.source(t); }},
    {"connect", [](CommandLine& c, const Context& ctx, const std::string& t) { return c.Connect(ctx, t); }},
    {"history",
     [](CommandLine& c, const Context&, const std::string&) {
       c.history();
       return Status();
     }},
    {"settings",
     [](CommandLine& c, const Context&, const std::string&) {
       c.Settings();
       return Status();
     }},
    {"precision",
     [](CommandLine& c, const Context&, const std::string& t) {
       c.SetPrecision(t);
       return Status();
     }},
};

const ShellCommand* findShellCommand(std::string_view word) {
  for (const ShellCommand& cmd : kShellCommands) {
    if (cmd.word == word) return &cmd;
  }
  return nullptr;
}

bool isQueryWord(std::string_view w) {
  for (std::string_view q : {"select", "show", "with", "desc", "describe", "explain"}) {
    if (w == q) return true;
  }
  return false;
}

}  // namespace

Status CommandLine::ProcessSystemCommand(const std::string& text) {
  const std::string word = firstWord(text);
  // A sourced file runs its own commands, each under its own context; the
  // source command itself is no target for an interrupt, so one that comes
  // between two sourced commands waits for the loop's poll.
  CommandContext cc(&osSignals, IgnoreSignals || word == "source");
  if (word.empty()) return {};
  if (auto own = road().RunOwnCommand(*this, link_.get(), cc.ctx(), text)) return *own;
  const ShellCommand* cmd = findShellCommand(word);
  if (cmd == nullptr) return Fail(errEmptyInput());
  return cmd->run(*this, cc.ctx(), text);
}

Status CommandLine::ParseCommand(const std::string& text) {
  Status st = ProcessSystemCommand(text);
  if (st || !st.error().Is(errEmptyInput())) return st;
  return ParseStatement(text);
}

Status CommandLine::ParseStatement(const std::string& text) {
  CommandContext cc(&osSignals, IgnoreSignals);
  const std::string word = firstWord(text);
  if (word == "tables") return MetaTables();
  if (word == "columns") return MetaDescTable(cc.ctx(), text);
  if (word == "metadata") return Metadata(cc.ctx(), text);
  if (word == "kestrom-cli") {
    return Fail("\"kestrom-cli\" is not an executable SQL or command.\n\t Use help to list all commands.");
  }
  if (!road().HasStatements()) return Fail(unknownCommand(typedFirstWord(text)));
  if (lastErr) (void)Connect(cc.ctx(), "");
  Status result = isQueryWord(word) ? ExecuteQuery(cc.ctx(), text) : Execute(cc.ctx(), text, false);
  lastErr = ErrorOf(result);
  return result;
}

}  // namespace kestrom::cli
