// Interrupt and terminate signals of an interactive run.
//
// Once Subscribe() has run, SIGINT and SIGTERM no longer end the process.
// A signal that arrives while a command runs cancels that command (the
// innermost one that registered itself with a CommandScope) and is
// consumed. A signal that arrives while no command runs waits in a
// one-slot queue (a further one is dropped while the slot is full); the
// command loop takes it with Poll() and ends.
//
// Thread-safe. The hub is process-wide state by nature (signal
// dispositions are); it is owned by the CommandLine that subscribed.
#ifndef KESTROM_CLI_SIGNALS_H_
#define KESTROM_CLI_SIGNALS_H_

#include <optional>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/mutex.h"
#include "port/signal_pipe.h"

namespace kestrom::cli {

class SignalHub {
 public:
  SignalHub() = default;
  ~SignalHub();
  SignalHub(const SignalHub&) = delete;
  SignalHub& operator=(const SignalHub&) = delete;

  // Routes SIGINT and SIGTERM to this hub. Idempotent.
  void Subscribe();
  bool subscribed() const { return subscribed_; }

  // Takes the waiting signal, if any, without blocking.
  std::optional<int> Poll();

  // Delivers a signal as if the process had received it (the signal
  // thread and tests use it).
  void Deliver(int sig);

  // A command that signals may cancel: registers `cancel` for its lifetime.
  // A signal that was waiting before the command began stays waiting for
  // the loop's next poll.
  class CommandScope {
   public:
    CommandScope(SignalHub* hub, CancelFunc cancel);
    ~CommandScope();
    CommandScope(const CommandScope&) = delete;
    CommandScope& operator=(const CommandScope&) = delete;

   private:
    SignalHub* hub_;
    uint64_t id_ = 0;
  };

 private:
  void ReaderLoop();

  struct Target {
    uint64_t id;
    CancelFunc cancel;
  };
  Mutex mu_;
  std::vector<Target> targets_ GUARDED_BY(mu_);  // innermost last
  std::optional<int> slot_ GUARDED_BY(mu_);
  uint64_t next_id_ GUARDED_BY(mu_) = 1;
  bool subscribed_ = false;
  port::SignalPipe pipe_;
  std::thread reader_;
};

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_SIGNALS_H_
