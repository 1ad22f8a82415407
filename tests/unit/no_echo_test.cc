/*
 * Tests NoEcho on a real pseudo-terminal pair. The checks show it clears only ECHO while it lives,
 * lets just one instance be active at a time, and restores the exact flags when destroyed. Input
 * typed before it starts must survive. On a pipe or an invalid descriptor it stays inactive.
 */
#include "port/no_echo.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <string>

namespace kestrom::port {
namespace {

// A pseudo-terminal pair, closed at the end.
struct Pty {
  int master = -1;
  int slave = -1;
  // Descriptors stay -1 if openpty fails.
  Pty() { EXPECT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0); }
  ~Pty() {
    ::close(master);
    ::close(slave);
  }
  tcflag_t lflag() const {
    termios t{};
    // The flags are read from the slave, the side NoEcho acts on.
    EXPECT_EQ(::tcgetattr(slave, &t), 0);
    return t.c_lflag;
  }
};

TEST(NoEchoTest, EchoOffWhileItLivesAndModeBackAfter) {
  Pty pty;
  const tcflag_t before = pty.lflag();
  // Echo must start on, or the checks below prove nothing.
  ASSERT_NE(before & ECHO, 0u);
  {
    NoEcho hidden(pty.slave);
    EXPECT_TRUE(hidden.active());
    EXPECT_EQ(pty.lflag() & ECHO, 0u);
    // Echo of the newline and line mode stay on.
    EXPECT_NE(pty.lflag() & ECHONL, 0u);
    EXPECT_NE(pty.lflag() & ICANON, 0u);
    // Only one at a time.
    NoEcho second(pty.slave);
    EXPECT_FALSE(second.active());
  }
  // Every local flag is compared, not only ECHO.
  EXPECT_EQ(pty.lflag(), before);
  // Usable again afterwards.
  NoEcho again(pty.slave);
  EXPECT_TRUE(again.active());
}

TEST(NoEchoTest, TypedAheadInputIsKept) {
  Pty pty;
  // Written before NoEcho starts, so changing the mode must not discard pending input.
  ASSERT_EQ(::write(pty.master, "ab\n", 3), 3);
  NoEcho hidden(pty.slave);
  pollfd p = {pty.slave, POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 10000), 1) << "typed-ahead line lost";
  char buf[8] = {};
  ASSERT_EQ(::read(pty.slave, buf, sizeof buf), 3);
  EXPECT_EQ(std::string(buf, 3), "ab\n");
}

TEST(NoEchoTest, NoTerminalChangesNothing) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  NoEcho hidden(fds[0]);
  // A pipe is not a terminal, so no mode is touched.
  EXPECT_FALSE(hidden.active());
  ::close(fds[0]);
  ::close(fds[1]);
  NoEcho closed(-1);
  EXPECT_FALSE(closed.active());
}

}  // namespace
}  // namespace kestrom::port
