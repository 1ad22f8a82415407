// Echo off on a terminal while a secret is typed.
#ifndef KESTROM_PORT_NO_ECHO_H_
#define KESTROM_PORT_NO_ECHO_H_

namespace kestrom::port {

// While it lives, a terminal does not show the characters typed on it.
//
// When `fd` is a terminal, the constructor turns its echo off (the line end
// still shows, so the cursor moves on after Enter) without dropping input
// that was typed ahead, and the destructor puts back the mode it found.
// The mode also comes back on every other way out while echo is off: an
// interrupt (Ctrl+C), quit, hang-up or terminate signal first restores it
// and is then delivered again under the disposition it had before, which
// at start-up ends the process as usual; a stop from the terminal (Ctrl+Z)
// restores it while the process is stopped and turns echo off again when
// the process goes on. Signals that were ignored stay ignored.
//
// When `fd` is no terminal, or another NoEcho lives, nothing changes and
// active() is false. Made and destroyed on one thread, one at a time per
// process; the signal dispositions above are the process's own while it
// lives.
class NoEcho {
 public:
  explicit NoEcho(int fd);
  ~NoEcho();
  NoEcho(const NoEcho&) = delete;
  NoEcho& operator=(const NoEcho&) = delete;

  // True when echo was turned off.
  bool active() const { return active_; }

 private:
  bool active_ = false;
};

}  // namespace kestrom::port

#endif  // KESTROM_PORT_NO_ECHO_H_
