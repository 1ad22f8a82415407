// Interrupt and terminate signals as bytes on a pipe, for an ordinary
// thread of the program to act on.
//
// While a SignalPipe is open, SIGINT and SIGTERM no longer end the
// process: their handler writes the signal's number, as one byte, to the
// pipe (all it does, which is async-signal-safe), and Next() reads it.
// Close() puts both signals back to their default disposition and ends
// Next().
//
// One open SignalPipe per process (signal dispositions are the process's
// own). Open and Close run on the owner's thread, Next on one reader
// thread, which must have returned before the object is destroyed.
#ifndef KESTROM_PORT_SIGNAL_PIPE_H_
#define KESTROM_PORT_SIGNAL_PIPE_H_

#include "port/unique_fd.h"

namespace kestrom::port {

class SignalPipe {
 public:
  SignalPipe() = default;
  ~SignalPipe();  // Close(), then the read end goes
  SignalPipe(const SignalPipe&) = delete;
  SignalPipe& operator=(const SignalPipe&) = delete;

  // Makes the pipe and routes the two signals to it; false, with nothing
  // routed, when no pipe can be made.
  bool Open();
  // Blocks until a signal arrives: its number, or 0 once Close() has run.
  int Next();
  // Restores the default dispositions and closes the write end. Idempotent.
  void Close();

 private:
  UniqueFd read_;
  UniqueFd write_;
};

}  // namespace kestrom::port

#endif  // KESTROM_PORT_SIGNAL_PIPE_H_
