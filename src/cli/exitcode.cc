#include "cli/exitcode.h"

#include <algorithm>
#include <cerrno>

#include "base/context.h"
#include "base/json_writer.h"
#include "base/strings.h"

namespace kestrom::cli {
namespace {

// The system error of `err` itself, or the one directly inside a file or
// system-call error.
const ErrnoError* DirectErrno(const Error& err) {
  const ErrorNode* node = err.node();
  if (node == nullptr) return nullptr;
  if (auto* e = dynamic_cast<const ErrnoError*>(node)) return e;
  if (dynamic_cast<const PathError*>(node) != nullptr || dynamic_cast<const SyscallError*>(node) != nullptr) {
    const Error* cause = node->Cause();
    return cause ? dynamic_cast<const ErrnoError*>(cause->node()) : nullptr;
  }
  return nullptr;
}

}  // namespace

bool isTimeoutError(const Error& err) {
  if (!err) return false;
  if (err.Find<DeadlineExceededError>() != nullptr) return true;
  if (const ErrnoError* e = DirectErrno(err); e != nullptr && e->IsTimeout()) return true;
  for (const Error* e = &err; e != nullptr && *e; e = e->node()->Cause()) {
    if (auto* net = dynamic_cast<const NetError*>(e->node()); net != nullptr && net->Timeout()) return true;
  }
  const std::string text = ToLower(err.Text());
  return Contains(text, "timeout") || Contains(text, "deadline exceeded");
}

bool isIOError(const Error& err) {
  if (!err) return false;
  if (err.Find<PathError>() != nullptr) return true;
  if (const ErrnoError* e = DirectErrno(err); e != nullptr && (e->IsPermission() || e->IsNotFound())) return true;
  return Contains(ToLower(err.Text()), "no such file or directory");
}

bool isBrokenPipe(const Error& err) {
  if (!err) return false;
  const PathError* path = err.Find<PathError>();
  if (path == nullptr || path->Cause() == nullptr) return false;
  const auto* e = dynamic_cast<const ErrnoError*>(path->Cause()->node());
  return e != nullptr && e->code() == EPIPE;
}

bool isServerError(const Error& err) {
  if (!err) return false;
  const std::string text = ToLower(err.Text());
  if (Contains(text, "connection refused") || Contains(text, "connection reset") || Contains(text, "broken pipe") ||
      Contains(text, "forbidden")) {
    return true;
  }
  if (Contains(text, "sql") && (Contains(text, "error") || Contains(text, "exception"))) return true;
  if (Contains(text, "avatica")) return true;
  return Contains(text, "driver") && Contains(text, "bad connection");
}

int ClassifyExitCode(const Error& err) {
  if (!err) return kExitSuccess;
  if (err.Find<UsageError>() != nullptr) return kExitUsage;
  // The server's own error reply is a server error whatever its message
  // says ("Lock wait timeout exceeded"), as its error record states.
  if (dynamic_cast<const ServerReplyError*>(err.RootCause().node()) != nullptr) return kExitServer;
  if (isTimeoutError(err)) return kExitTimeout;
  if (isIOError(err)) return kExitIO;
  // A reply in which the server itself reported the failure is a server
  // error whatever its wording.
  if (isServerError(err) || err.Find<ServerError>() != nullptr || err.Find<ServerReplyError>() != nullptr) {
    return kExitServer;
  }
  return kExitGeneral;
}

std::string_view exitCodeToKind(int code) {
  switch (code) {
    case kExitUsage:
      return "usage";
    case kExitServer:
    case kExitTimeout:
      return "server";
    default:
      return "misc";
  }
}

std::string ErrorJSON::Marshal() const {
  JsonWriter w;
  w.BeginObject();
  w.Key("kind").String(Kind);
  w.Key("error_no").Int(ErrorNo);
  w.Key("sql_state").String(SQLState);
  w.Key("message").String(Message);
  w.Key("exit_code").Int(ExitCode);
  w.EndObject();
  return w.Take();
}

ErrorJSON MakeErrorJSON(const Error& err) {
  const int code = ClassifyExitCode(err);
  Error root = err.RootCause();
  if (auto* reply = dynamic_cast<const ServerReplyError*>(root.node())) {
    return ErrorJSON{"server", reply->ServerCode(), reply->ServerSQLState(), reply->ServerMessage(), kExitServer};
  }
  return ErrorJSON{std::string(exitCodeToKind(code)), 0, "", err.Text(), code};
}

std::string ErrorReportText(const Error& err) {
  Error root = err.RootCause();
  if (auto* reply = dynamic_cast<const ServerReplyError*>(root.node()); reply != nullptr && reply->ReportsServerLine()) {
    return fmt::format("ERROR {} ({}): {}\n", reply->ServerCode(), reply->ServerSQLState(), reply->ServerMessage());
  }
  return "ERR: " + err.Text() + "\n";
}

}  // namespace kestrom::cli

// CommandLine's writers and error report.
#include "cli/cli.h"
#include "cli/output/formats.h"
#include "cli/output/terminal_text.h"

namespace kestrom::cli {

Writer& CommandLine::stdoutWriter() { return Stdout != nullptr ? *Stdout : *streams_.out; }
Writer& CommandLine::stderrWriter() { return Stderr != nullptr ? *Stderr : *streams_.err; }
bool CommandLine::isJSONFormat() const {
  // Exact names only: the empty text means "column" here as elsewhere.
  const OutputFormat* format = Config.Format.empty() ? nullptr : FindOutputFormat(Config.Format);
  return format != nullptr && format->info_on_stderr;
}
Writer& CommandLine::infoWriter() { return isJSONFormat() ? stderrWriter() : stdoutWriter(); }

void CommandLine::HandleErrorIfNecessary(const Error& err) {
  if (!err) return;
  // The reader of a closed pipe went away on purpose: nobody is left to
  // read a report, and the exit code still tells a script.
  if (isBrokenPipe(err)) return;
  Writer& out = *streams_.err;
  if (isJSONFormat()) {
    (void)out.Write(MakeErrorJSON(err).Marshal() + "\n");
    return;
  }
  // Server messages can carry escape sequences: at a terminal they show.
  (void)writeForPeople(out, ErrorReportText(err));
}

}  // namespace kestrom::cli
