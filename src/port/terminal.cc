/*
 * Tells whether a descriptor is a terminal and how many columns that terminal reports.
 */
#include "port/terminal.h"

#include <sys/ioctl.h>
#include <termios.h>

namespace kestrom::port {

bool IsTerminal(int fd) {
  struct termios t;
  return ::tcgetattr(fd, &t) == 0;
}

std::optional<int> TerminalColumns(int fd) {
  struct winsize ws{};
  // A failed ioctl or a reported width of 0 both give no value.
  if (::ioctl(fd, TIOCGWINSZ, &ws) != 0 || ws.ws_col == 0) return std::nullopt;
  return static_cast<int>(ws.ws_col);
}

}  // namespace kestrom::port
