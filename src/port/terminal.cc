#include "port/terminal.h"

#include <termios.h>

namespace kestrom::port {

bool IsTerminal(int fd) {
  struct termios t;
  return ::tcgetattr(fd, &t) == 0;
}

}  // namespace kestrom::port
