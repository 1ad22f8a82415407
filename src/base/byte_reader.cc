#include "base/byte_reader.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kestrom {

Result<size_t> StringByteReader::Read(char* buf, size_t n) {
  size_t take = std::min(n, data_.size() - pos_);
  if (chunk_ != 0) take = std::min(take, chunk_);
  if (take > 0) std::memcpy(buf, data_.data() + pos_, take);
  pos_ += take;
  return take;
}

Result<std::unique_ptr<FileByteReader>> FileByteReader::Open(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return Fail(PathErr("open", path, errno));
  return std::unique_ptr<FileByteReader>(new FileByteReader(fd, path));
}

FileByteReader::~FileByteReader() { ::close(fd_); }

Result<size_t> FileByteReader::Read(char* buf, size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd_, buf, n);
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return Fail(PathErr("read", path_, errno));
  }
}

int64_t FileByteReader::Size() const {
  struct stat st;
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return -1;
  return static_cast<int64_t>(st.st_size);
}

}  // namespace kestrom
