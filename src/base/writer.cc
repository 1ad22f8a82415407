#include "base/writer.h"

#include <unistd.h>

#include <fcntl.h>

#include <cerrno>
#include <utility>

namespace kestrom {
namespace {
constexpr size_t kBufferLimit = 64 * 1024;
}

Status StringWriter::Write(std::string_view data) {
  std::lock_guard lock(mu_);
  data_.append(data);
  return {};
}

std::string StringWriter::str() const {
  std::lock_guard lock(mu_);
  return data_;
}

void StringWriter::Clear() {
  std::lock_guard lock(mu_);
  data_.clear();
}

FdWriter::FdWriter(int fd, std::string name, bool buffered)
    : fd_(fd), name_(std::move(name)), buffered_(buffered) {}

FdWriter::~FdWriter() { (void)Flush(); }

Status FdWriter::Write(std::string_view data) {
  if (peer_ != nullptr) peer_->FlushForPeer();
  std::lock_guard lock(mu_);
  if (kept_) {
    Error kept = std::exchange(kept_, Error());
    return Fail(kept);
  }
  if (!buffered_) return WriteAllLocked(data);
  if (buf_.size() + data.size() > kBufferLimit) {
    if (!buf_.empty()) {
      std::string pending;
      pending.swap(buf_);
      if (auto st = WriteAllLocked(pending); !st) return st;
    }
    if (data.size() >= kBufferLimit) return WriteAllLocked(data);
  }
  buf_.append(data);
  return {};
}

void FdWriter::FlushForPeer() {
  Status st = Flush();
  if (st) return;
  std::lock_guard lock(mu_);
  if (!kept_) kept_ = st.error();
}

Status FdWriter::Flush() {
  std::lock_guard lock(mu_);
  if (kept_) {
    Error kept = std::exchange(kept_, Error());
    return Fail(kept);
  }
  if (buf_.empty()) return {};
  std::string pending;
  pending.swap(buf_);
  return WriteAllLocked(pending);
}

Status FdWriter::WriteAllLocked(std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Fail(PathErr("write", name_, errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

Result<std::unique_ptr<FileWriter>> FileWriter::Create(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathErr("open", path, errno));
  return std::unique_ptr<FileWriter>(new FileWriter(fd, path));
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
  std::string_view data = buf_;
  while (!data.empty() && fd_ >= 0) {
    ssize_t n = ::write(fd_, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      err_ = PathErr("write", path_, errno);
      buf_.clear();
      return Fail(err_);
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  buf_.clear();
  return {};
}

Status FileWriter::Close() {
  if (fd_ < 0) return err_ ? Status(Fail(err_)) : Status();
  Status st = Flush();
  if (::close(fd_) != 0 && st) st = Fail(PathErr("close", path_, errno));
  fd_ = -1;
  return st;
}

}  // namespace kestrom
