// The line source of the command loop.
//
// A Quillet hands the shell one line at a time. The interactive editor, a
// piped standard input and a sourced file all implement it; the loop does
// not know which one it reads.
//
// Threading: a Quillet is used by one thread at a time (the shell's main
// flow); implementations say when they allow more.
#ifndef KESTROM_QUILLET_QUILLET_H_
#define KESTROM_QUILLET_QUILLET_H_

#include <string>

#include "base/error.h"

namespace kestrom::quillet {

class Quillet {
 public:
  virtual ~Quillet() = default;

  // Records one history entry. Sources without a history ignore it.
  virtual void AppendHistory(const std::string& text) = 0;

  // Releases what the source holds (a file, the console mode). Errors of
  // closing are returned; the source is unusable afterwards.
  virtual Status Close() = 0;

  // Shows `prompt` (where the source has a screen) and returns the next line
  // without its line end ("\n" or "\r\n"). At the end of the input the error
  // is EndOfInput(), tested with Error::Is; any other error is a failure of
  // the source.
  virtual Result<std::string> Prompt(const std::string& prompt) = 0;
};

// The end-of-input sentinel, text "EOF": EndOfStream() of base/error.h.
// Every call returns the same node, so `err.Is(EndOfInput())` recognises it
// also inside a wrapped chain. Thread-safe.
Error EndOfInput();

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_QUILLET_H_
