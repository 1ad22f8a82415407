#include "base/writer.h"

#include <unistd.h>

#include <cerrno>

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
  if (peer_ != nullptr) (void)peer_->Flush();
  std::lock_guard lock(mu_);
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

Status FdWriter::Flush() {
  std::lock_guard lock(mu_);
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

}  // namespace kestrom
