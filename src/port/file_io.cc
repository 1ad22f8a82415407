/*
 * Thin wrappers over POSIX file calls that return errno as the error of a SysResult instead of -1.
 * open, read, pread and write are retried on EINTR, and every descriptor opened here is
 * close-on-exec. The three stat variants share InfoOf, so they report the same four fields.
 */
#include "port/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <memory>
#include <vector>

namespace kestrom::port {
namespace {

int OpenMode(unsigned flags) {
  // Without kOpenReadWrite the file opens read-only, even when create or truncate flags are set.
  int mode = (flags & kOpenReadWrite) ? O_RDWR : O_RDONLY;
  if (flags & kOpenCreate) mode |= O_CREAT;
  if (flags & kOpenTruncate) mode |= O_TRUNC;
  if (flags & kOpenAppend) mode |= O_APPEND;
  if (flags & kOpenNonBlocking) mode |= O_NONBLOCK;
  if (flags & kOpenDirectory) mode |= O_DIRECTORY;
  return mode | O_CLOEXEC;
}

FileInfo InfoOf(const struct stat& st) {
  // symlink can be true only through StatLink, because stat and fstat describe the target.
  return FileInfo{.regular = S_ISREG(st.st_mode), .symlink = S_ISLNK(st.st_mode),
                  .char_device = S_ISCHR(st.st_mode), .size = static_cast<int64_t>(st.st_size)};
}

SysResult<void> Checked(int rc) {
  if (rc != 0) return std::unexpected(errno);
  return {};
}

}  // namespace

SysResult<int> OpenFile(const std::string& path, unsigned flags, unsigned mode) {
  for (;;) {
    const int fd = ::open(path.c_str(), OpenMode(flags), static_cast<mode_t>(mode));
    // `mode` matters only when the open creates the file.
    if (fd >= 0) return fd;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

SysResult<size_t> ReadSome(int fd, char* buf, size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, buf, n);
    // Zero means end of file, and it may also be a short read. Callers loop if they need more.
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

SysResult<size_t> ReadAt(int fd, char* buf, size_t n, int64_t offset) {
  for (;;) {
    const ssize_t got = ::pread(fd, buf, n, static_cast<off_t>(offset));
    if (got >= 0) return static_cast<size_t>(got);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

SysResult<void> WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(errno);
    }
    // write may take only part of the buffer, so the rest is resent until none is left.
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

SysResult<void> CloseFd(int fd) {
  // EINTR counts as success and close is not retried.
  if (::close(fd) != 0 && errno != EINTR) return std::unexpected(errno);
  return {};
}

SysResult<void> SyncFd(int fd) { return Checked(::fsync(fd)); }

void SetBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  // A failed F_GETFL leaves the descriptor unchanged, and no error is reported.
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

SysResult<FileInfo> StatFd(int fd) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return std::unexpected(errno);
  return InfoOf(st);
}

SysResult<FileInfo> StatPath(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return InfoOf(st);
}

SysResult<FileInfo> StatLink(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::unexpected(errno);
  return InfoOf(st);
}

SysResult<std::string> RealPath(const std::string& path) {
  // realpath allocates the result with malloc, so it is released with free.
  std::unique_ptr<char, decltype(&std::free)> real(::realpath(path.c_str(), nullptr), &std::free);
  if (!real) return std::unexpected(errno);
  return std::string(real.get());
}

SysResult<int> MakeTempFile(std::string& pattern) {
  // mkostemp rewrites the pattern in place, so it needs a mutable buffer with a terminating NUL.
  std::vector<char> name(pattern.begin(), pattern.end());
  name.push_back('\0');
  const int fd = ::mkostemp(name.data(), O_CLOEXEC);
  if (fd < 0) return std::unexpected(errno);
  // The caller's pattern is replaced with the created name only on success.
  pattern = name.data();
  return fd;
}

SysResult<void> ChmodFd(int fd, unsigned mode) { return Checked(::fchmod(fd, static_cast<mode_t>(mode))); }

SysResult<void> RenamePath(const std::string& from, const std::string& to) {
  return Checked(::rename(from.c_str(), to.c_str()));
}

// Failures are ignored, including a path that is already gone.
void RemovePath(const std::string& path) { (void)::unlink(path.c_str()); }

// Open and fsync failures are ignored, so this is best effort.
void SyncDirectory(const std::string& dir) {
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  (void)::fsync(fd);
  ::close(fd);
}

}  // namespace kestrom::port
