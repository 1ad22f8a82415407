/*
 * Builds HBaseError nodes from a server's exception fields and maps exception class names onto the
 * Recovery action the retry loop takes. MakeHBaseError keeps only the first line of the stack
 * trace and strips a leading repeat of the class name, so Text reads "<class>: <message>" once.
 * RecoveryFor checks its name lists in a fixed order: scanner classes, then the do-not-retry flag,
 * then the relocation list, then the back-off list, then name patterns of permanent failures. Any
 * class left over falls back to back-off.
 */
#include "hbase/errors.h"

#include <array>

#include <fmt/format.h>

#include "base/context.h"
#include "base/duration.h"

namespace kestrom::hbase {

std::string HBaseError::Text() const {
  if (message_.empty()) return class_name_;
  return class_name_ + ": " + message_;
}

Recovery HBaseError::recovery() const { return RecoveryFor(class_name_, do_not_retry_); }

Error ProcedureFailure(std::string class_name, std::string message) {
  // A procedure exception without a class name is reported as DoNotRetryIOException, and the flag
  // is set, so its recovery is fatal.
  if (class_name.empty()) class_name = std::string(exc::kDoNotRetry);
  return Error(std::make_shared<const HBaseError>(std::move(class_name), std::move(message), true));
}

Error MakeHBaseError(std::string class_name, std::string_view stack_trace, bool do_not_retry, std::string host,
                     int port) {
  // With no newline, find gives npos and substr keeps the whole text; for "x.FooException: bad
  // row\n\tat ..." the first line is "x.FooException: bad row".
  std::string_view first = stack_trace.substr(0, stack_trace.find('\n'));
  // Drops the carriage return of a CRLF line end, so the comparison with the class name below
  // still matches.
  if (!first.empty() && first.back() == '\r') first.remove_suffix(1);
  // For "x.FooException: bad row" the message becomes "bad row"; the ": " check keeps a class that
  // only shares a prefix, such as "x.FooExceptionX", from being cut.
  if (first.starts_with(class_name) && first.substr(class_name.size()).starts_with(": ")) {
    first.remove_prefix(class_name.size() + 2);
  } else if (first == class_name) {
    first = {};
  }
  return Error(std::make_shared<const HBaseError>(std::move(class_name), std::string(first), do_not_retry,
                                                  std::move(host), port));
}

ProcedurePendingError::ProcedurePendingError(uint64_t proc_id, std::string what, std::chrono::milliseconds waited)
    : proc_id_(proc_id), what_(std::move(what)), waited_(waited), cause_(ContextDeadlineExceeded()) {}

std::string ProcedurePendingError::Text() const {
  return fmt::format("procedure {} ({}) did not finish within {}; the operation may still complete on the server",
                     proc_id_, what_, FormatDuration(waited_));
}

std::string_view ExceptionClass(const Error& err) {
  if (const HBaseError* e = err.Find<HBaseError>()) return e->class_name();
  return {};
}

Recovery RecoveryFor(std::string_view name, bool do_not_retry) {
  static constexpr std::array kRelocate = {exc::kNotServingRegion, exc::kRegionMoved,  exc::kWrongRegion,
                                           exc::kServerStopped,    exc::kServerAborted, exc::kMasterNotRunning};
  static constexpr std::array kBackoff = {
      exc::kRegionOpening,
      exc::kServerNotRunningYet,
      exc::kPleaseHold,
      std::string_view("org.apache.hadoop.hbase.RegionTooBusyException"),
      std::string_view("org.apache.hadoop.hbase.CallQueueTooBigException"),
      std::string_view("org.apache.hadoop.hbase.CallDroppedException"),
      std::string_view("org.apache.hadoop.hbase.quotas.RpcThrottlingException"),
      std::string_view("org.apache.hadoop.hbase.RetryImmediatelyException"),
  };
  static constexpr std::array kScanner = {exc::kUnknownScanner, exc::kOutOfOrderScannerNext, exc::kScannerReset};
  // Scanner classes are checked before the do-not-retry flag, so a lost scanner is reopened even
  // when the server flagged it.
  for (std::string_view c : kScanner) {
    if (name == c) return Recovery::kScannerLost;
  }
  if (do_not_retry) return Recovery::kFatal;
  for (std::string_view c : kRelocate) {
    if (name == c) return Recovery::kRelocate;
  }
  // ServerNotRunningYetException sits in the ipc package, but this list is checked before the ipc
  // pattern below, so it backs off instead of failing.
  for (std::string_view c : kBackoff) {
    if (name == c) return Recovery::kBackoff;
  }
  // Connection-level classes and the permanent ones are fatal; any other
  // class without the flag is retried a bounded number of times.
  if (name.starts_with("org.apache.hadoop.hbase.ipc.") || name.ends_with("NotFoundException") ||
      name.ends_with("ExistsException") || name.ends_with("ExistException") ||
      name.find("Table") != std::string_view::npos || name.find("AccessDenied") != std::string_view::npos ||
      name.find("NoSuchColumnFamily") != std::string_view::npos ||
      name.find("FailedSanityCheck") != std::string_view::npos ||
      name.find("UnknownProtocol") != std::string_view::npos ||
      name.find("RequestTooBig") != std::string_view::npos || name.find("Constraint") != std::string_view::npos) {
    // For example, TableNotFoundException matches "Table" and AccessDeniedException matches
    // "AccessDenied"; both are reported at once.
    return Recovery::kFatal;
  }
  // An unflagged class outside every list and pattern, such as a plain IOException, waits and
  // retries the same server.
  return Recovery::kBackoff;
}

Error ConnectionLost(std::string text) { return Error(std::make_shared<const ConnectionLostError>(std::move(text))); }

bool IsConnectionLost(const Error& err) { return err.Find<ConnectionLostError>() != nullptr; }

}  // namespace kestrom::hbase
