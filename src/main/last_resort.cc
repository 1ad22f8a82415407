#include "main/last_resort.h"

#include <execinfo.h>
#include <unistd.h>

#include <exception>
#include <string>

#include "quillet/input_posix.h"

namespace kestrom::startup {
namespace {

constexpr std::string_view kPrefix = "kestrom-cli: internal error (panic): ";

std::string StackTrace() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  std::string out = "stack trace:\n";
  char** names = ::backtrace_symbols(frames, n);
  for (int i = 0; i < n; ++i) {
    out += "  ";
    out += names != nullptr ? names[i] : "?";
    out += "\n";
  }
  ::free(names);
  return out;
}

std::string DescribeCurrentException() {
  std::exception_ptr ep = std::current_exception();
  if (!ep) return "terminate called without an active exception";
  try {
    std::rethrow_exception(ep);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

void WriteFd2(std::string_view text) {
  while (!text.empty()) {
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

[[noreturn]] void OnTerminate() {
  // A prompt may have the terminal in its key-by-key mode.
  quillet::RestoreTerminalNow();
  std::string text(kPrefix);
  text += DescribeCurrentException();
  text += "\n" + StackTrace() + "\n";
  WriteFd2(text);
  ::_exit(kInternalFailureExit);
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
