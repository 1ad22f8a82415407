// Output sinks.
//
// Writer is the sink every printing layer takes; the process streams are
// FdWriters made once by the entry and handed down, never reached as
// globals. Tests pass a StringWriter.
#ifndef KESTROM_BASE_WRITER_H_
#define KESTROM_BASE_WRITER_H_

#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/error.h"
#include "base/mutex.h"

namespace kestrom {

class Writer {
 public:
  virtual ~Writer() = default;
  virtual Status Write(std::string_view data) = 0;
  virtual Status Flush() { return {}; }

  template <typename... Args>
  Status Print(fmt::format_string<Args...> f, Args&&... args) {
    return Write(fmt::format(f, std::forward<Args>(args)...));
  }

  // Whether the sink is a terminal, where text for people shows its
  // control characters (cli/output/terminal_text.h). Set once by whoever
  // made the sink (the entry for the process streams); false otherwise.
  bool terminal() const { return terminal_; }
  void SetTerminal(bool on) { terminal_ = on; }

 private:
  bool terminal_ = false;
};

// Collects everything written. Thread-safe.
class StringWriter final : public Writer {
 public:
  Status Write(std::string_view data) override;
  std::string str() const;
  void Clear();

 private:
  mutable Mutex mu_;
  std::string data_ GUARDED_BY(mu_);
};

// Writes to a file descriptor it does not own.
//
// A buffered writer keeps up to 64 KiB before writing; an unbuffered one
// writes at once. A failed write is a PathError naming the stream
// ("write standard output: no space left on device"); the data it held is
// dropped, and later writes try again. A writer may be paired with a peer: before it writes, it
// flushes the peer, so the two streams never interleave out of order (data
// on standard output, then a notice on standard error).
//
// Thread-safe. Locks are never nested: the peer is flushed before this
// writer's lock is taken.
class FdWriter final : public Writer {
 public:
  FdWriter(int fd, std::string name, bool buffered);
  ~FdWriter() override;
  FdWriter(const FdWriter&) = delete;
  FdWriter& operator=(const FdWriter&) = delete;

  void SetPeer(FdWriter* peer) { peer_ = peer; }
  Status Write(std::string_view data) override;
  Status Flush() override;
  int fd() const { return fd_; }

 private:
  // Flush for the peer: a failure is kept for the next Write or Flush.
  void FlushForPeer();
  Status WriteAllLocked(std::string_view data) REQUIRES(mu_);

  int fd_;
  std::string name_;
  bool buffered_;
  FdWriter* peer_ = nullptr;
  Mutex mu_;
  std::string buf_ GUARDED_BY(mu_);
  Error kept_ GUARDED_BY(mu_);  // a failure of FlushForPeer, not yet returned
};

// A file opened for writing and owned: buffered, closed by Close() or the
// destructor. Not thread-safe.
class FileWriter final : public Writer {
 public:
  // Creates or truncates `path` (read-write, permission bits 0666 as the
  // umask allows). A failure is a PathError ("open <path>: ...").
  static Result<std::unique_ptr<FileWriter>> Create(const std::string& path);
  ~FileWriter() override;
  FileWriter(const FileWriter&) = delete;
  FileWriter& operator=(const FileWriter&) = delete;

  Status Write(std::string_view data) override;
  Status Flush() override;
  // Flushes and closes; the first failure of either is returned.
  Status Close();

 private:
  FileWriter(int fd, std::string path);
  int fd_;
  std::string path_;
  std::string buf_;
  Error err_;  // the first write failure, reported again by Flush/Close
};

// The process's standard streams, made by the entry.
struct ProcessStreams {
  Writer* out;
  Writer* err;
};

}  // namespace kestrom

#endif  // KESTROM_BASE_WRITER_H_
