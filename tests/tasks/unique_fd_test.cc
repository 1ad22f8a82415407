#include "port/unique_fd.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <thread>
#include <utility>

#include "port/socket_interrupter.h"

namespace kestrom::port {
namespace {

bool IsOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(UniqueFdTest, ClosesOnDestructionResetAndMoveAssign) {
  int a = -1, b = -1, c = -1;
  {
    UniqueFd r, w;
    ASSERT_TRUE(MakePipe(O_CLOEXEC, r, w));
    a = r.get();
    b = w.get();
    EXPECT_TRUE(IsOpen(a));
    UniqueFd moved(std::move(r));  // the source gives it up, nothing closes
    EXPECT_FALSE(r.valid());
    EXPECT_EQ(moved.get(), a);
    EXPECT_TRUE(IsOpen(a));
    c = ::dup(b);
    moved = UniqueFd(c);  // closes a, owns c
    EXPECT_FALSE(IsOpen(a));
    EXPECT_TRUE(IsOpen(c));
    w.Reset();
    EXPECT_FALSE(IsOpen(b));
    EXPECT_FALSE(w);
  }
  EXPECT_FALSE(IsOpen(c));
}

TEST(UniqueFdTest, ReleaseHandsOwnershipOver) {
  int fd = -1;
  {
    UniqueFd owned(::dup(0));
    ASSERT_TRUE(owned);
    fd = owned.Release();
    EXPECT_EQ(owned.get(), -1);
  }
  EXPECT_TRUE(IsOpen(fd));
  ::close(fd);
}

TEST(UniqueFdTest, ResetToItsOwnDescriptorKeepsItOpen) {
  UniqueFd owned(::dup(0));
  ASSERT_TRUE(owned);
  const int fd = owned.get();
  owned.Reset(fd);
  EXPECT_TRUE(IsOpen(fd));
}

// A blocked read on a connection returns once another thread fires the
// interrupter that holds a duplicate of its socket.
TEST(SocketInterrupterTest, FireEndsABlockedReadAndWakes) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd ours(sv[0]), peer(sv[1]);
  SocketInterrupter intr;
  intr.SetSocket(UniqueFd(::dup(ours.get())));
  const int wake = intr.WakeFd();
  ASSERT_GE(wake, 0);
  EXPECT_FALSE(intr.fired());

  std::thread canceller([&intr] { intr.Fire(); });
  char byte;
  ssize_t n;
  do {
    n = ::read(ours.get(), &byte, 1);
  } while (n < 0 && errno == EINTR);
  canceller.join();
  EXPECT_EQ(n, 0);
  EXPECT_TRUE(intr.fired());
  pollfd p{wake, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);

  // The socket it owns closes with CloseSocket; the connection's own stays.
  const int dup = intr.socket();
  intr.CloseSocket();
  EXPECT_EQ(intr.socket(), -1);
  EXPECT_FALSE(IsOpen(dup));
  EXPECT_TRUE(IsOpen(ours.get()));
}

// Fired before the connect loop asks for its eventfd: the eventfd is
// readable at once.
TEST(SocketInterrupterTest, WakeFdMadeAfterFireIsSignalled) {
  SocketInterrupter intr;
  intr.Fire();
  const int wake = intr.WakeFd();
  ASSERT_GE(wake, 0);
  pollfd p{wake, POLLIN, 0};
  EXPECT_EQ(::poll(&p, 1, 0), 1);
  EXPECT_EQ(intr.WakeFd(), wake);
}

}  // namespace
}  // namespace kestrom::port
