// Exit codes and the report of a failed command.
#ifndef KESTROM_CLI_EXITCODE_H_
#define KESTROM_CLI_EXITCODE_H_

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrom::cli {

inline constexpr int kExitSuccess = 0;
inline constexpr int kExitGeneral = 1;
inline constexpr int kExitUsage = 2;
inline constexpr int kExitServer = 3;
inline constexpr int kExitIO = 4;
inline constexpr int kExitTimeout = 5;
inline constexpr int kExitInternal = 9;

// The published exit codes with their names, in code order.
struct ExitCodeName {
  int code;
  std::string_view name;
};
inline constexpr ExitCodeName kExitCodeNames[] = {
    {kExitSuccess, "success"}, {kExitGeneral, "general"}, {kExitUsage, "usage"}, {kExitServer, "server"},
    {kExitIO, "io"},           {kExitTimeout, "timeout"}, {kExitInternal, "internal"},
};

bool isTimeoutError(const Error& err);
bool isIOError(const Error& err);
bool isServerError(const Error& err);
// A write that failed because the reader of a pipe closed it: an I/O
// error like any other failed write, but one that is not reported.
bool isBrokenPipe(const Error& err);

// Maps any error to an exit code; the empty Error gives 0. Rules in order:
// a UsageError in the chain 2, a time-out 5, a file error 4, a server
// error 3 (a ServerError or a server's own error reply in the chain, or
// server-side words in the text), else 1.
int ClassifyExitCode(const Error& err);

// "usage" for 2, "server" for 3 and 5, "misc" otherwise.
std::string_view exitCodeToKind(int code);

// The error record written for the JSON formats.
struct ErrorJSON {
  std::string Kind;
  int64_t ErrorNo = 0;
  std::string SQLState;
  std::string Message;
  int64_t ExitCode = 0;

  // One compact JSON object, members in the order above.
  std::string Marshal() const;
};

// The record of one failure: the server's own code, SQL state and message
// (kind "server", exit code 3) when the root cause is an error the server
// reported (ServerReplyError, on every road), else the classified code and
// the whole text.
ErrorJSON MakeErrorJSON(const Error& err);

// The text report: "ERROR %d (%s): %s\n" for a server error that reports
// its own line (the Avatica servers), "ERR: %s\n" for any other (MySQL
// server errors included).
std::string ErrorReportText(const Error& err);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_EXITCODE_H_
