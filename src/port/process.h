// Process-wide dispositions and the last resort of a process that ends.
//
// IgnoreBrokenPipe is called once at start, before any thread; the others
// are safe from any thread.
#ifndef KESTROM_PORT_PROCESS_H_
#define KESTROM_PORT_PROCESS_H_

#include <string>
#include <vector>

namespace kestrom::port {

// A write to a pipe or socket whose reader is gone fails as an error
// (EPIPE) instead of ending the process with SIGPIPE.
void IgnoreBrokenPipe();

// Ends the process at once with `code`: no destructors, no exit handlers,
// no buffered output flushed.
[[noreturn]] void ExitNow(int code);

// The return addresses of the calling thread's stack, innermost first, as
// the loader names them ("?" where it cannot); at most 64.
std::vector<std::string> StackFrames();

}  // namespace kestrom::port

#endif  // KESTROM_PORT_PROCESS_H_
