/*
 * Reports internal failures with one prefix, the failure's text and a stack trace. RunGuarded
 * catches exceptions that escape the main body and returns ReportInternalFailure's exit code.
 * OnTerminate, installed through std::set_terminate, handles std::terminate by writing straight to
 * descriptor 2 and exiting. Both paths first restore the terminal.
 */
#include "main/last_resort.h"

#include <exception>
#include <string>

#include "port/file_io.h"
#include "port/process.h"
#include "quillet/input_posix.h"

namespace kestrom::startup {
namespace {

constexpr std::string_view kPrefix = "kestrom-cli: internal error (panic): ";

std::string StackTrace() {
  std::string out = "stack trace:\n";
  for (const std::string& frame : port::StackFrames()) out += "  " + frame + "\n";
  return out;
}

std::string DescribeCurrentException() {
  std::exception_ptr ep = std::current_exception();
  // This is the case where std::terminate runs with no exception in flight.
  if (!ep) return "terminate called without an active exception";
  try {
    // Rethrowing the exception is the only way to reach its what().
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

[[noreturn]] void OnTerminate() {
  // A prompt may have the terminal in its key-by-key mode.
  quillet::RestoreTerminalNow();
  std::string text(kPrefix);
  text += DescribeCurrentException();
  text += "\n" + StackTrace() + "\n";
  (void)port::WriteAll(port::kStderrFd, text);
  port::ExitNow(kInternalFailureExit);
}

}  // namespace

int ReportInternalFailure(Writer& err, std::string_view what) {
  quillet::RestoreTerminalNow();
  std::string text(kPrefix);
  text += what;
  text += "\n" + StackTrace() + "\n";
  (void)err.Write(text);
  return kInternalFailureExit;
}

int RunGuarded(const std::function<int()>& body, Writer& err) {
  try {
    return body();
  } catch (const std::exception& e) {
    return ReportInternalFailure(err, e.what());
  } catch (...) {
    return ReportInternalFailure(err, "unknown exception");
  }
}

void InstallTerminateHandler() { std::set_terminate(OnTerminate); }

}  // namespace kestrom::startup
