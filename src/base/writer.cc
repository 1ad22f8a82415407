/*
 * Sends bytes to a string, a descriptor or a created file. StringWriter appends under its mutex.
 * FdWriter may buffer up to kBufferLimit bytes, flushing its peer first so the peer's earlier
 * output lands first; a failed flush done for the peer is kept for the next Write or Flush.
 * FileWriter always buffers, takes no lock, and returns its first error from every later call.
 */
#include "base/writer.h"

#include <cerrno>
#include <utility>

#include "port/file_io.h"

namespace kestrom {
namespace {
constexpr size_t kBufferLimit = 64 * 1024;
}

Status StringWriter::Write(std::string_view data) {
  MutexLock lock(mu_);
  data_.append(data);
  return {};
}

std::string StringWriter::str() const {
  MutexLock lock(mu_);
  return data_;
}

void StringWriter::Clear() {
  MutexLock lock(mu_);
  data_.clear();
}

FdWriter::FdWriter(int fd, std::string name, bool buffered)
    : fd_(fd), name_(std::move(name)), buffered_(buffered) {}

FdWriter::~FdWriter() { (void)Flush(); }

Status FdWriter::Write(std::string_view data) {
  // The peer is flushed before mu_ is taken, so this writer never holds its own lock while taking
  // the peer's.
  if (peer_ != nullptr) peer_->FlushForPeer();
  MutexLock lock(mu_);
  if (kept_) {
    Error kept = std::exchange(kept_, Error());
    return Fail(kept);
  }
  if (!buffered_) return WriteAllLocked(data);
  // With 60000 bytes buffered and 10000 more, 70000 exceeds 65536: the buffer is written and the
  // 10000 are buffered; a 70000-byte write goes straight to the descriptor.
  if (buf_.size() + data.size() > kBufferLimit) {
    // The buffer is emptied whatever the write's outcome, and keeps its
    // memory for what follows.
    if (!buf_.empty()) {
      Status st = WriteAllLocked(buf_);
      buf_.clear();
      if (!st) return st;
    }
    if (data.size() >= kBufferLimit) return WriteAllLocked(data);
  }
  buf_.append(data);
  return {};
}

void FdWriter::FlushForPeer() {
  Status st = Flush();
  if (st) return;
  MutexLock lock(mu_);
  // Only the first failure is kept; it is returned once, then cleared.
  if (!kept_) kept_ = st.error();
}

Status FdWriter::Flush() {
  MutexLock lock(mu_);
  if (kept_) {
    Error kept = std::exchange(kept_, Error());
    return Fail(kept);
  }
  if (buf_.empty()) return {};
  Status st = WriteAllLocked(buf_);
  buf_.clear();
  return st;
}

Status FdWriter::WriteAllLocked(std::string_view data) {
  if (port::SysResult<void> w = port::WriteAll(fd_, data); !w) return Fail(PathErr("write", name_, w.error()));
  return {};
}

Result<std::unique_ptr<FileWriter>> FileWriter::Create(const std::string& path) {
  port::SysResult<int> fd =
      port::OpenFile(path, port::kOpenReadWrite | port::kOpenCreate | port::kOpenTruncate, 0666);
  if (!fd) return Fail(PathErr("open", path, fd.error()));
  return std::unique_ptr<FileWriter>(new FileWriter(*fd, path));
}

FileWriter::FileWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

FileWriter::~FileWriter() { (void)Close(); }

Status FileWriter::Write(std::string_view data) {
  if (err_) return Fail(err_);
  if (fd_ < 0) return Fail(PathErr("write", path_, EBADF));
  buf_.append(data);
  if (buf_.size() >= kBufferLimit) return Flush();
  return {};
}

Status FileWriter::Flush() {
  if (err_) return Fail(err_);
  if (fd_ >= 0) {
    if (port::SysResult<void> w = port::WriteAll(fd_, buf_); !w) {
      err_ = PathErr("write", path_, w.error());
      buf_.clear();
      return Fail(err_);
    }
  }
  buf_.clear();
  return {};
}

Status FileWriter::Close() {
  if (fd_ < 0) return err_ ? Status(Fail(err_)) : Status();
  Status st = Flush();
  // A close failure is reported only when the flush succeeded; fd_ becomes -1 either way, so a
  // later Close only returns err_.
  if (port::SysResult<void> closed = port::CloseFd(fd_); !closed && st) {
    st = Fail(PathErr("close", path_, closed.error()));
  }
  fd_ = -1;
  return st;
}

}  // namespace kestrom
