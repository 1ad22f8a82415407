/*
 * Wraps three process-level system calls: ignoring SIGPIPE, an immediate _exit, and a backtrace of
 * the calling thread turned into strings.
 */
#include "port/process.h"

#include <execinfo.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>

namespace kestrom::port {

void IgnoreBrokenPipe() { ::signal(SIGPIPE, SIG_IGN); }

void ExitNow(int code) { ::_exit(code); }

std::vector<std::string> StackFrames() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::vector<std::string> out;
  out.reserve(static_cast<size_t>(n));
  // When backtrace_symbols returns null, each frame becomes "?".
  for (int i = 0; i < n; ++i) out.emplace_back(names != nullptr ? names[i] : "?");
  ::free(names);
  return out;
}

}  // namespace kestrom::port
