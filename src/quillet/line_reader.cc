/*
 * Cuts a descriptor's bytes, or an in-memory text, into lines through one fixed buffer:
 * ReadRawLine gathers bytes up to a "\n" across as many Fill calls as the line needs. End of input
 * and the first read error stay in eof_ and err_, so later calls report them again without
 * reading.
 */
#include "quillet/line_reader.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

#include "port/file_io.h"

namespace kestrom::quillet {

Error EndOfInput() { return EndOfStream(); }

LineReader::LineReader(int fd, Ownership ownership, std::string name)
    : fd_(fd),
      owned_(ownership == Ownership::kOwned),
      name_(std::move(name)),
      buf_(std::make_unique<char[]>(kBufferSize)) {}

LineReader::LineReader(std::string text)
    : memory_(true), text_(std::move(text)), buf_(std::make_unique<char[]>(kBufferSize)) {}

LineReader::~LineReader() {
  if (owned_ && !closed_ && fd_ >= 0) (void)port::CloseFd(fd_);
}

Error LineReader::ReadError(int code) const {
  return name_.empty() ? SyscallErr("read", code) : PathErr("read", name_, code);
}

// Called only once the buffer is used up. In-memory input is copied in slices: a 5000-byte text
// gives 4096 bytes, then 904, then end of input.
void LineReader::Fill() {
  start_ = end_ = 0;
  if (memory_) {
    const size_t n = std::min(kBufferSize, text_.size() - text_pos_);
    if (n == 0) {
      eof_ = true;
      return;
    }
    std::memcpy(buf_.get(), text_.data() + text_pos_, n);
    text_pos_ += n;
    end_ = n;
    return;
  }
  const port::SysResult<size_t> n = port::ReadSome(fd_, buf_.get(), kBufferSize);
  if (!n) {
    err_ = ReadError(n.error());
  } else if (*n == 0) {
    eof_ = true;
  } else {
    end_ = *n;
  }
}

Result<LineReader::RawLine> LineReader::ReadRawLine(size_t limit) {
  if (closed_) return Fail(ReadError(EBADF));
  RawLine line;
  for (;;) {
    if (start_ < end_) {
      const char* begin = buf_.get() + start_;
      const size_t avail = end_ - start_;
      const void* nl = std::memchr(begin, '\n', avail);
      const size_t take = nl ? static_cast<size_t>(static_cast<const char*>(nl) - begin) : avail;
      line.text.append(begin, take);
      start_ += take;
      if (nl) {
        ++start_;  // the "\n"
        if (!line.text.empty() && line.text.back() == '\r') {
          line.text.pop_back();
          line.end = LineEnd::kCrLf;
        } else {
          line.end = LineEnd::kLf;
        }
        // The "\r" counts toward the limit, and too_long can be set here even though the line end
        // was found and consumed.
        if (line.text.size() + (line.end == LineEnd::kCrLf ? 1 : 0) > limit) line.too_long = true;
        return line;
      }
      // Checked only after a whole buffered chunk is appended, so the text can exceed the limit by
      // up to kBufferSize bytes.
      if (line.text.size() > limit) {
        line.too_long = true;
        return line;
      }
      continue;
    }
    // Reached only once the buffer is used up; a line gathered before a read error is dropped.
    if (err_) return Fail(err_);
    if (eof_) {
      if (line.text.empty()) return Fail(EndOfInput());
      return line;
    }
    Fill();
  }
}

Result<std::string> LineReader::ReadLine() {
  auto line = ReadRawLine(kNoLimit);
  if (!line) return Fail(line.error());
  return std::move(line->text);
}

Status LineReader::Close() {
  if (closed_) return Fail(PathErr("close", name_, EINVAL));
  closed_ = true;
  start_ = end_ = 0;
  if (!owned_ || fd_ < 0) return {};
  // fd_ becomes -1 first, so the destructor never closes the number again.
  const int fd = std::exchange(fd_, -1);
  if (port::SysResult<void> closed = port::CloseFd(fd); !closed) return Fail(PathErr("close", name_, closed.error()));
  return {};
}

}  // namespace kestrom::quillet
