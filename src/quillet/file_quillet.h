// The line source for a file (the shell's "source" command).
#ifndef KESTROM_QUILLET_FILE_QUILLET_H_
#define KESTROM_QUILLET_FILE_QUILLET_H_

#include <memory>
#include <string>

#include "quillet/line_reader.h"
#include "quillet/quillet.h"

namespace kestrom::quillet {

// Owns one file opened for reading. Prompt shows nothing and returns the
// file's next line; AppendHistory does nothing. Close closes the file and
// returns the result of closing ("close <path>: ..."); a second Close gives
// "close <path>: invalid argument", and a Prompt after Close gives
// "read <path>: bad file descriptor" without touching any descriptor. The
// destructor closes a file still open. Not thread-safe.
class FileQuillet final : public Quillet {
 public:
  // Takes ownership of `fd`, an open descriptor of `path`.
  FileQuillet(int fd, std::string path);

  void AppendHistory(const std::string& text) override {}
  Status Close() override { return reader_.Close(); }
  Result<std::string> Prompt(const std::string& prompt) override { return reader_.ReadLine(); }

  const std::string& path() const { return reader_.name(); }

 private:
  LineReader reader_;
};

// Opens `path` read-only. A failure is a PathError, e.g.
// "open <path>: no such file or directory".
Result<std::unique_ptr<FileQuillet>> NewFileQuillet(const std::string& path);

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_FILE_QUILLET_H_
