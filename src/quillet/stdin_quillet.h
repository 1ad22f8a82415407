// The line source for piped standard input.
#ifndef KESTROM_QUILLET_STDIN_QUILLET_H_
#define KESTROM_QUILLET_STDIN_QUILLET_H_

#include <memory>
#include <string>

#include "port/file_io.h"
#include "quillet/line_reader.h"
#include "quillet/quillet.h"

namespace kestrom::quillet {

// Reads lines from a descriptor it does not own (standard input unless a
// test gives another). Prompt shows nothing; AppendHistory does nothing;
// Close succeeds and leaves the descriptor open. Read errors name
// "/dev/stdin". Not thread-safe.
class StdinQuillet final : public Quillet {
 public:
  explicit StdinQuillet(int fd = port::kStdinFd);

  void AppendHistory(const std::string& text) override {}
  Status Close() override { return {}; }
  Result<std::string> Prompt(const std::string& prompt) override;

 private:
  LineReader reader_;
};

std::unique_ptr<StdinQuillet> NewStdinQuillet(int fd = port::kStdinFd);

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_STDIN_QUILLET_H_
