/*
 * Closes owned descriptors on reset and wraps pipe2 so both pipe ends come back either owned or
 * empty.
 */
#include "port/unique_fd.h"

#include <fcntl.h>
#include <unistd.h>

namespace kestrom::port {

void UniqueFd::Reset(int fd) {
  // Resetting to the number already held keeps that descriptor open.
  if (fd_ >= 0 && fd_ != fd) ::close(fd_);
  fd_ = fd;
}

bool MakePipe(int flags, UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
  if (::pipe2(fds, flags) != 0) {
    read_end.Reset();
    write_end.Reset();
    return false;
  }
  read_end.Reset(fds[0]);
  write_end.Reset(fds[1]);
  return true;
}

}  // namespace kestrom::port
