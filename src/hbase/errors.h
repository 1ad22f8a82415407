// Errors of the HBase client library.
//
// A failure that an HBase server reported is an HBaseError node holding the
// server's Java exception class name (the key for client logic), its text,
// the do-not-retry flag and, for a moved region, where it went. Failures the
// library finds itself but that mirror a server exception (a table missing
// from hbase:meta) use the same node with the same class name, so callers
// test one thing.
//
// Text: "<class name>: <message>" (the message is the first line of the
// server's text, without the class name when it repeats it).
#ifndef KESTROM_HBASE_ERRORS_H_
#define KESTROM_HBASE_ERRORS_H_

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"

namespace kestrom::hbase {

// Class names the library acts on.
namespace exc {
inline constexpr std::string_view kNotServingRegion = "org.apache.hadoop.hbase.NotServingRegionException";
inline constexpr std::string_view kRegionMoved = "org.apache.hadoop.hbase.exceptions.RegionMovedException";
inline constexpr std::string_view kRegionOpening = "org.apache.hadoop.hbase.exceptions.RegionOpeningException";
inline constexpr std::string_view kWrongRegion = "org.apache.hadoop.hbase.regionserver.WrongRegionException";
inline constexpr std::string_view kServerStopped = "org.apache.hadoop.hbase.regionserver.RegionServerStoppedException";
inline constexpr std::string_view kServerAborted = "org.apache.hadoop.hbase.regionserver.RegionServerAbortedException";
inline constexpr std::string_view kServerNotRunningYet = "org.apache.hadoop.hbase.ipc.ServerNotRunningYetException";
inline constexpr std::string_view kPleaseHold = "org.apache.hadoop.hbase.PleaseHoldException";
inline constexpr std::string_view kMasterNotRunning = "org.apache.hadoop.hbase.MasterNotRunningException";
inline constexpr std::string_view kUnknownScanner = "org.apache.hadoop.hbase.UnknownScannerException";
inline constexpr std::string_view kOutOfOrderScannerNext =
    "org.apache.hadoop.hbase.exceptions.OutOfOrderScannerNextException";
inline constexpr std::string_view kScannerReset = "org.apache.hadoop.hbase.exceptions.ScannerResetException";
inline constexpr std::string_view kTableNotFound = "org.apache.hadoop.hbase.TableNotFoundException";
inline constexpr std::string_view kTableExists = "org.apache.hadoop.hbase.TableExistsException";
inline constexpr std::string_view kDoNotRetry = "org.apache.hadoop.hbase.DoNotRetryIOException";
}  // namespace exc

// What the retry loop does after a failure of this class.
enum class Recovery {
  kRelocate,     // drop the cached region (or master) location, look it up again, retry
  kBackoff,      // wait, then retry the same server
  kScannerLost,  // reopen the scanner after the last complete row
  kFatal,        // report to the caller
};

class HBaseError final : public ServerReplyError {
 public:
  HBaseError(std::string class_name, std::string message, bool do_not_retry, std::string host = "",
             int port = 0)
      : class_name_(std::move(class_name)), message_(std::move(message)), do_not_retry_(do_not_retry),
        host_(std::move(host)), port_(port) {}
  std::string Text() const override;
  const std::string& class_name() const { return class_name_; }
  const std::string& message() const { return message_; }
  bool do_not_retry() const { return do_not_retry_; }
  // Where a moved region went (RegionMovedException); empty otherwise.
  const std::string& host() const { return host_; }
  int port() const { return port_; }
  Recovery recovery() const;

  // HBase exceptions carry no number or SQL state: the record shows the
  // class and message as the text does.
  int64_t ServerCode() const override { return 0; }
  std::string ServerSQLState() const override { return ""; }
  std::string ServerMessage() const override { return Text(); }

 private:
  std::string class_name_, message_;
  bool do_not_retry_;
  std::string host_;
  int port_;
};

// Builds an HBaseError from a server's exception fields. The message is
// the first line of `stack_trace`, with a leading "<class>: " removed.
Error MakeHBaseError(std::string class_name, std::string_view stack_trace, bool do_not_retry,
                     std::string host = "", int port = 0);

// The failure of a finished master procedure, from its exception's class
// name and message; a procedure exception without a class name counts as
// DoNotRetryIOException. Never retried.
Error ProcedureFailure(std::string class_name, std::string message);

// A master procedure that had not finished when the operation's time ran
// out. The master goes on with it, so the operation may still complete:
// the text says so. ContextDeadlineExceeded is its cause.
class ProcedurePendingError final : public ErrorNode {
 public:
  // `what` names the work, e.g. "DisableTable of t1"; `waited` is the time
  // the operation had.
  ProcedurePendingError(uint64_t proc_id, std::string what, std::chrono::milliseconds waited);
  std::string Text() const override;
  const Error* Cause() const override { return &cause_; }
  uint64_t proc_id() const { return proc_id_; }

 private:
  uint64_t proc_id_;
  std::string what_;
  std::chrono::milliseconds waited_;
  Error cause_;
};

// The class name of the HBaseError in `err`'s chain; empty when there is none.
std::string_view ExceptionClass(const Error& err);

// Recovery for a class name seen without a do-not-retry flag.
Recovery RecoveryFor(std::string_view class_name, bool do_not_retry);

// A lost or unusable connection (the peer closed it, a read or write
// failed, a frame was malformed). Retrying on a fresh connection is sound.
class ConnectionLostError final : public ErrorNode {
 public:
  explicit ConnectionLostError(std::string text) : text_(std::move(text)) {}
  std::string Text() const override { return text_; }

 private:
  std::string text_;
};

Error ConnectionLost(std::string text);
bool IsConnectionLost(const Error& err);

}  // namespace kestrom::hbase

#endif  // KESTROM_HBASE_ERRORS_H_
