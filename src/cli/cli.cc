#include "cli/cli.h"

#include "base/strings.h"
#include "port/file_io.h"
#include "port/terminal.h"
#include "cli/output/cell_text.h"
#include "cli/statement/pending_statement.h"
#include "cli/statement/statement_scan.h"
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

const Error& errUnknownCommand() {
  static const Error e = Error::New("unknown command");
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
    port::SysResult<size_t> n = port::ReadSome(fd, buf, sizeof buf);
    if (!n) {
      Error cause = SyscallErr("read", n.error());
      return Fail(Error::WithCause("failed to read SQL from stdin: " + cause.Text(), cause));
    }
    if (*n == 0) break;
    text.append(buf, *n);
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
    for (const std::string& statement : SplitStatements(Config.Execute, road().statementRules())) {
      if (auto st = ParseCommand(statement); !st) return st;
    }
    return {};
  }

  if (!Config.Input.empty()) return Load();

  if (console) {
    if (!IgnoreSignals) osSignals.Subscribe();
    if (!Config.EmptyAddr()) (void)infoWriter().Write("Connected to " + Config.DisplayAddr() + "\n");
    Version();
    Line = quillet::NewLineEditor(StdinFd, streams_.out, Getenv ? Getenv("TERM") : std::string());
    Line->SetMultiLineMode(true);
    Line->SetWordCompleter([this](const std::string& line, int64_t pos) { return WordCompleter(line, pos); });
    Line->SetTabCompletionStyle(quillet::TabStyle::kTabList);
    // Ctrl+C abandons the whole pending statement, not only the line.
    Line->SetCtrlCAborts(true);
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

// What a run over piped input or a file could not take as commands: the
// unknown command words refused on the way, and the text still pending at
// the end.
class InputFaults {
 public:
  void NoteUnknownCommand(int64_t line) {
    if (unknown_++ == 0) first_unknown_line_ = line;
  }

  // The failure of the run at the end of its input, or success.
  Status AtEnd(const PendingStatement& pending) const {
    std::vector<std::string> parts;
    if (unknown_ > 0) {
      parts.push_back(fmt::format("{} unknown command{} did not run (the first on line {})", unknown_,
                                  unknown_ == 1 ? "" : "s", first_unknown_line_));
    }
    if (pending.holdsStatement()) {
      parts.push_back(fmt::format("the statement begun on line {} {} and did not run", pending.firstLine(),
                                  pending.endsInQuote() ? "ends inside a quoted text" : "has no closing \";\""));
    }
    if (parts.empty()) return {};
    return Fail(MakeUsageError(Error::New("end of input: " + Join(parts, "; "))));
  }

 private:
  int64_t unknown_ = 0;
  int64_t first_unknown_line_ = 0;
};

// The pending text of one run of the command loop and what runs it.
class Gathering {
 public:
  Gathering(CommandLine& shell, quillet::Quillet& source, bool record)
      : shell_(shell), source_(source), record_(record), pending_(rules()) {}

  PendingStatement& pending() { return pending_; }
  const InputFaults& faults() const { return faults_; }

  // Adds a text to history (redacted) and rewrites the history file.
  void Remember(const std::string& text) {
    if (!record_) return;
    source_.AppendHistory(quillet::RedactHistoryEntry(text));
    shell_.saveHistory();
  }

  void Report(const Status& st, int64_t line) {
    if (st || st.error().Is(errEmptyInput())) return;
    if (st.error().Is(errUnknownCommand())) faults_.NoteUnknownCommand(line);
    shell_.HandleErrorIfNecessary(st.error());
  }

  // Runs what the pending text holds that is ready: the first piece of a
  // text that begins with "!", the statements before a separating ";", or
  // a command. On a road with statements the rest waits for the next line;
  // on one without them every line is whole, so the rest runs too.
  void Examine() {
    while (!pending_.empty()) {
      pending_.UseRules(rules());
      const int64_t first_line = pending_.firstLine();
      if (HasPrefix(pending_.text(), "!")) {
        PendingStatement::Piece first = pending_.TakeFirst();
        Run(first.text.substr(1), first_line);
        Remember(first.history);
      } else if (pending_.holdsSeparator()) {
        Remember(pending_.history());
        if (!shell_.config().SplitCommand) {
          std::string text = pending_.TakeAll().text;
          if (HasSuffix(text, ";")) text.pop_back();  // one final ";"
          Run(text, first_line);
        } else {
          for (const std::string& statement : pending_.TakeComplete()) Run(statement, first_line);
        }
      } else {
        RunCommand();
        return;
      }
      if (road().HasStatements()) return;
      if (TrimSpace(pending_.text()).empty()) pending_.Clear();
    }
  }

 private:
  const Road& road() const { return RoadFor(shell_.config().Engine); }
  StatementRules rules() const { return road().statementRules(); }

  // A text of nothing but blanks and comments is no statement.
  void Run(const std::string& text, int64_t line) {
    if (HoldsStatement(text, rules())) Report(shell_.ParseCommand(text), line);
  }

  // A text without separator: a shell command runs at once; a statement
  // waits for its ";" where the road has statements.
  void RunCommand() {
    Status st = shell_.ProcessSystemCommand(pending_.text());
    if (!st && st.error().Is(errEmptyInput())) {
      if (road().HasStatements()) return;
      st = shell_.ParseStatement(pending_.text());
    }
    Report(st, pending_.firstLine());
    Remember(pending_.history());
    pending_.Clear();
  }

  CommandLine& shell_;
  quillet::Quillet& source_;
  const bool record_;
  PendingStatement pending_;
  InputFaults faults_;
};

}  // namespace

Status CommandLine::mainLoop(quillet::Quillet& source, bool record, bool eof_is_exit) {
  Gathering gathering(*this, source, record);
  PendingStatement& pending = gathering.pending();
  int64_t line_no = 0;
  while (true) {
    // A quit command or a waiting signal ends the loop.
    if (Quit.load() || osSignals.Poll().has_value()) {
      if (record) saveHistory();
      Exit(&source);
      return {};
    }
    // The prompt.
    if (TrimSpace(pending.text()).empty()) pending.Clear();
    std::string prompt = !pending.empty()          ? "    > "
                         : Config.Database.empty() ? "Kestrom> "
                                                   : "Kestrom:" + quillet::ReplaceCategoryC(Config.Database) + "> ";
    // One line.
    auto line = source.Prompt(prompt);
    pending.UseRules(road().statementRules());
    if (!line) {
      if (line.error().Is(quillet::EndOfInput())) {
        if (!eof_is_exit) return gathering.faults().AtEnd(pending);
        // The console's end of input is "exit"; a half-typed statement is
        // dropped.
        pending.Clear();
        gathering.Report(ProcessSystemCommand("exit"), line_no);
        gathering.Remember("exit");
        continue;
      }
      if (line.error().Is(quillet::ErrAborted())) {
        // Ctrl+C at the editor abandons the pending statement; history
        // gets nothing of it beyond the lines already entered.
        pending.Clear();
        continue;
      }
      if (record) saveHistory();
      Exit(&source);
      return Fail(line.error());
    }
    // The line is read with the statement it continues: a password literal
    // may stand on a line of its own.
    const std::string line_history = quillet::RedactHistoryEntry(*line, pending.text());
    pending.AddLine(*line, ++line_no);
    if (!line->empty()) gathering.Remember(line_history);
    gathering.Examine();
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
