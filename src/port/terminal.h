// Whether a descriptor is a terminal: the one test that start-up and the
// shell use to tell an interactive run from piped input; and how wide a
// terminal is.
//
// Safe from any thread.
#ifndef KESTROM_PORT_TERMINAL_H_
#define KESTROM_PORT_TERMINAL_H_

#include <optional>

namespace kestrom::port {

// True when `fd` is open on a terminal (it has terminal attributes).
bool IsTerminal(int fd);

// The width in columns of the terminal on `fd`; nothing when `fd` is no
// terminal or the terminal reports no width.
std::optional<int> TerminalColumns(int fd);

}  // namespace kestrom::port

#endif  // KESTROM_PORT_TERMINAL_H_
