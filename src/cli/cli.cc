#include "cli/cli.h"

#include <unistd.h>

#include <cerrno>

#include "base/strings.h"
#include "port/terminal.h"
#include "cli/output/cell_text.h"
#include "quillet/common.h"
#include "quillet/history_file.h"
#include "quillet/history_redact.h"
#include "quillet/line_editor.h"
#include "quillet/quillet.h"
#include "quillet/stdin_quillet.h"
#include "quillet/width.h"
#include "sql/db.h"

namespace kestrom::cli {

const Error& errEmptyInput() {
  static const Error e = Error::New("empty input");
  return e;
}

const Error& errNotConnected() {
  static const Error e = Error::New("use \"connect\" command first, eg: [connect jdbcUrl username password]");
  return e;
}


CommandContext::CommandContext(SignalHub* hub, bool ignore_signals) : ctx_(Context::Background()) {
  if (ignore_signals) return;
  auto [ctx, cancel] = Context::WithCancel(Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  scope_.emplace(hub, cancel);
}

CommandContext::~CommandContext() {
  scope_.reset();
  if (cancel_) cancel_();
}

std::unique_ptr<CommandLine> CommandLine::New(std::string version, bool internal_mode, ProcessStreams streams) {
  std::unique_ptr<CommandLine> c(new CommandLine(streams));
  c->ClientVersion = std::move(version);
  c->InternalMode = internal_mode;
  return c;
}

CommandLine::CommandLine(ProcessStreams streams) : streams_(streams) {}

CommandLine::~CommandLine() {
  tasks_.Cancel();
  (void)tasks_.Join();  // a failed fetch only leaves the names as they were
  setDB(nullptr);
}

std::string CommandLine::getVersion() const {
  return InternalMode ? ClientVersion + " (INTERNAL USE VERSION)" : ClientVersion;
}

void CommandLine::Version() { (void)infoWriter().Write("kestrom-cli version: " + getVersion() + "\n"); }

std::string CommandLine::interfaceToString(const Cell& cell, std::string_view column_type) const {
  return cli::interfaceToString(cell, column_type, Config.BytesOutputAsString, road().cellRules(), Config.NullString);
}

bool CommandLine::stdinIsConsole() const {
  if (ForceTTY) return true;
  return port::IsTerminal(StdinFd);
}

Result<std::string> readExecuteStdin(int fd) {
  std::string text;
  char buf[65536];
  while (true) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      Error cause = SyscallErr("read", errno);
      return Fail(Error::WithCause("failed to read SQL from stdin: " + cause.Text(), cause));
    }
    if (n == 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

Status CommandLine::Run() {
  const bool console = stdinIsConsole();

  if (!Config.EmptyAddr()) {
    CommandContext cc(&osSignals, IgnoreSignals);
    if (auto st = Connect(cc.ctx(), ""); !st) {
      return Fail(fmt::format("Failed to connect to {} {}\n{}", Config.DisplayAddr(), st.error().Text(),
                              "Please check your connection settings."));
    }
  }

  SetPrecision(Config.Precision);

  if (Config.Execute == "-") {
    auto text = readExecuteStdin(StdinFd);
    if (!text) return Fail(text.error());
    Config.Execute = std::move(*text);
  }

  if (!Config.Execute.empty()) {
    if (!Config.SplitCommand) return ParseCommand(Config.Execute);
    for (const std::string& piece : Split(Config.Execute, ";")) {
      if (auto st = ParseCommand(piece); !st) return st;
    }
    return {};
  }

  if (!Config.Input.empty()) return Load();

  if (console) {
    if (!IgnoreSignals) osSignals.Subscribe();
    if (!Config.EmptyAddr()) (void)infoWriter().Write("Connected to " + Config.DisplayAddr() + "\n");
    Version();
    Line = quillet::NewLineEditor(StdinFd, streams_.out);
    Line->SetMultiLineMode(true);
    Line->SetWordCompleter([this](const std::string& line, int64_t pos) { return WordCompleter(line, pos); });
    Line->SetTabCompletionStyle(quillet::TabStyle::kTabList);
    if (!Config.EmptyAddr() && !Config.Fast) startNameFetch(true);
    historyFilePath = quillet::HistoryFilePath(Getenv);
    if (!historyFilePath.empty()) {
      historyFile_ = std::make_unique<quillet::HistoryFile>(historyFilePath);
      (void)historyFile_->Load(Line->history());
    }
    Status st = mainLoop(*Line, true, true);
    Line.reset();  // restores the console
    return st;
  }

  quillet::StdinQuillet piped(StdinFd);
  return mainLoop(piped, false, false);
}

namespace {

bool allBlank(const std::string& s) { return TrimSpace(s).empty(); }

}  // namespace

Status CommandLine::mainLoop(quillet::Quillet& source, bool record, bool eof_is_exit) {
  // `pending` is the text gathered so far; `pending_hist` is the same text
  // as history may hold it: built from each line with its connect
  // arguments removed, so that a password can never reach history through
  // a gathered text (a connect typed under a pending statement, or the
  // rest of a "!connect" line after a ";" that belonged to the password).
  std::string pending, pending_hist;
  auto remember = [&](const std::string& text) {
    if (!record) return;
    source.AppendHistory(quillet::RedactHistoryEntry(text));
    saveHistory();
  };
  auto report = [&](const Status& st) {
    if (!st && !st.error().Is(errEmptyInput())) HandleErrorIfNecessary(st.error());
  };

  while (true) {
    // A quit command or a waiting signal ends the loop.
    if (Quit.load() || osSignals.Poll().has_value()) {
      if (record) saveHistory();
      Exit(&source);
      return {};
    }
    // The prompt.
    if (allBlank(pending)) pending.clear(), pending_hist.clear();
    std::string prompt = !pending.empty()          ? "    > "
                         : Config.Database.empty() ? "Kestrom> "
                                                   : "Kestrom:" + quillet::ReplaceCategoryC(Config.Database) + "> ";
    // One line.
    auto line = source.Prompt(prompt);
    if (!line) {
      if (line.error().Is(quillet::EndOfInput())) {
        if (!eof_is_exit) return {};
        pending = pending_hist = "exit";
      } else {
        if (record) saveHistory();
        Exit(&source);
        return Fail(line.error());
      }
    } else if (!line->empty()) {
      const bool ends_statement = HasSuffix(TrimSpace(*line), ";");
      // Read with the statement it continues: a password literal may stand
      // on a line of its own.
      const std::string line_hist = quillet::RedactHistoryEntry(*line, pending);
      pending += *line;
      pending_hist += quillet::RedactHistoryEntry(*line);
      if (!ends_statement) pending += " ", pending_hist += " ";
      remember(line_hist);
    }

    // A text that begins with "!" runs its first piece at once.
    if (HasPrefix(pending, "!")) {
      std::vector<std::string> pieces = Split(pending, ";");
      std::vector<std::string> hist_pieces = Split(pending_hist, ";");
      report(ParseCommand(pieces.front().substr(1)));
      remember(hist_pieces.front());
      pieces.erase(pieces.begin());
      hist_pieces.erase(hist_pieces.begin());
      pending = Join(pieces, ";");
      pending_hist = Join(hist_pieces, ";");
      continue;
    }
    // A text that holds a ";" is a statement.
    if (Contains(pending, ";")) {
      remember(pending_hist);
      if (!Config.SplitCommand) {
        std::string text = pending;
        if (HasSuffix(text, ";")) text.pop_back();
        pending.clear();
        pending_hist.clear();
        report(ParseCommand(text));
      } else {
        std::vector<std::string> pieces = Split(pending, ";");
        std::vector<std::string> hist_pieces = Split(pending_hist, ";");
        pending = pieces.back();
        pending_hist = hist_pieces.size() == pieces.size() ? hist_pieces.back() : std::string();
        pieces.pop_back();
        for (const std::string& piece : pieces) report(ParseCommand(piece));
      }
      continue;
    }
    // Otherwise a shell command runs at once; anything else waits.
    if (!pending.empty()) {
      Status st = ProcessSystemCommand(pending);
      if (!st && st.error().Is(errEmptyInput())) continue;
      report(st);
      remember(pending_hist);
      pending.clear();
      pending_hist.clear();
    }
  }
}

void CommandLine::Exit(quillet::Quillet* source) {
  setDB(nullptr);
  link_.reset();  // the HBase clients
  if (source != nullptr) (void)source->Close();
}

void CommandLine::saveHistory() {
  if (historyFilePath.empty() || !Line || !historyFile_) return;
  if (auto st = historyFile_->Save(Line->history()); !st && Config.Debug) {
    (void)streams_.err->Write("There was an error writing history file: " + st.error().Text() + "\n");
  }
}

}  // namespace kestrom::cli
