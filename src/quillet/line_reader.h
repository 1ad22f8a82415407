// A buffered reader of lines.
//
// LineReader reads a file descriptor (or, for tests and in-memory input, a
// text) through a buffer of kBufferSize bytes and cuts it into lines at
// "\n". A "\r" right before the "\n" belongs to the line end. A line longer
// than the buffer is gathered and returned whole; a last line without a line
// end is returned as a line, and every read after the last line gives
// EndOfInput().
//
// Errors: a failed read(2) becomes PathErr("read", name, errno) when the
// reader has a name, SyscallErr("read", errno) otherwise; EINTR is retried.
// Read errors are sticky: once one happened, every later read returns it
// (the part of a line gathered before it is dropped).
//
// Ownership: an owned descriptor is closed by Close() or by the destructor;
// a borrowed one is never closed. After Close() the descriptor is never
// touched again, so a number the system hands out anew is safe from us.
//
// Threading: not thread-safe; one reader is used by one thread at a time.
#ifndef KESTROM_QUILLET_LINE_READER_H_
#define KESTROM_QUILLET_LINE_READER_H_

#include <cstddef>
#include <limits>
#include <memory>
#include <string>

#include "base/error.h"
#include "quillet/quillet.h"

namespace kestrom::quillet {

class LineReader {
 public:
  static constexpr size_t kBufferSize = 4096;
  static constexpr size_t kNoLimit = std::numeric_limits<size_t>::max();

  enum class Ownership { kBorrowed, kOwned };
  enum class LineEnd { kNone, kLf, kCrLf };

  // One line as read, with what ended it.
  struct RawLine {
    std::string text;              // without the line end
    LineEnd end = LineEnd::kNone;  // kNone: end of input, or too_long
    bool too_long = false;         // more than the limit gathered before "\n"
  };

  // Reads `fd`. `name` names the file in read errors (may be empty).
  LineReader(int fd, Ownership ownership, std::string name = "");
  // Reads the bytes of `text`, as if they came from a file.
  explicit LineReader(std::string text);
  ~LineReader();

  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  // The next line without its line end, or EndOfInput(), or a read error.
  Result<std::string> ReadLine();

  // Like ReadLine, but stops once more than `limit` bytes of one line (its
  // "\n" not counted, a "\r" before it counted) are gathered without a line
  // end: the result then has too_long set, holds the bytes gathered so far,
  // and the rest of that line stays unread. Memory use is bounded by `limit`
  // plus the buffer.
  Result<RawLine> ReadRawLine(size_t limit = kNoLimit);

  // Closes an owned descriptor and returns the result of close(2) as
  // PathErr("close", name, errno). A second Close, or Close of a borrowed or
  // in-memory reader after its first Close, gives PathErr("close", name,
  // EINVAL). A borrowed descriptor is detached, not closed. Later reads fail
  // with PathErr("read", name, EBADF).
  Status Close();

  bool closed() const { return closed_; }
  const std::string& name() const { return name_; }

 private:
  // Refills the empty buffer. Sets eof_ or err_ when nothing came.
  void Fill();
  Error ReadError(int code) const;

  int fd_ = -1;
  bool owned_ = false;
  bool memory_ = false;
  bool closed_ = false;
  std::string name_;
  std::string text_;  // in-memory input
  size_t text_pos_ = 0;
  std::unique_ptr<char[]> buf_;
  size_t start_ = 0;  // first unread byte of buf_
  size_t end_ = 0;    // one past the last filled byte of buf_
  bool eof_ = false;
  Error err_;
};

}  // namespace kestrom::quillet

#endif  // KESTROM_QUILLET_LINE_READER_H_
