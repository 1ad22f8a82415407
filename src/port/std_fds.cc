#include "port/std_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "port/unique_fd.h"

namespace kestrom::port {

bool OpenClosedStdFds() {
  bool ok = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened in order 0, 1, 2, the lowest free number is `fd` itself.
    UniqueFd opened(::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY));
    if (!opened) {
      ok = false;
      continue;
    }
    if (opened.get() == fd) {
      (void)opened.Release();  // it is the standard descriptor now
      continue;
    }
    if (::dup2(opened.get(), fd) < 0) ok = false;
  }
  return ok;
}

}  // namespace kestrom::port
