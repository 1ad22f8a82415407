#include "port/std_fds.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace kestrom::port {

bool OpenClosedStdFds() {
  bool ok = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // Opened in order 0, 1, 2, the lowest free number is `fd` itself.
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened < 0) {
      ok = false;
      continue;
    }
    if (opened != fd) {
      if (::dup2(opened, fd) < 0) ok = false;
      ::close(opened);
    }
  }
  return ok;
}

}  // namespace kestrom::port
