// The platform calls of src/port that the shell's checks rest on.
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <string>

#include "port/file_io.h"
#include "port/random.h"
#include "port/socket.h"
#include "port/terminal.h"
#include "port/unique_fd.h"

namespace kestrom::port {
namespace {

// A character-device check splits /dev/null from a pipe end. Neither is a terminal, so both report
// no column count.
TEST(PortCalls, CharacterDeviceTellsAConsoleLikeInputFromAPipe) {
  UniqueFd null(::open("/dev/null", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(null);
  SysResult<FileInfo> info = StatFd(null.get());
  ASSERT_TRUE(info);
  EXPECT_TRUE(info->char_device);
  UniqueFd r, w;
  ASSERT_TRUE(MakePipe(O_CLOEXEC, r, w));
  info = StatFd(r.get());
  ASSERT_TRUE(info);
  EXPECT_FALSE(info->char_device);
  // No terminal, no width; /dev/null is a device but no terminal.
  EXPECT_FALSE(IsTerminal(null.get()));
  EXPECT_EQ(TerminalColumns(null.get()), std::nullopt);
  EXPECT_EQ(TerminalColumns(r.get()), std::nullopt);
}

// SocketQuiet is true only while nothing waits to be read and the peer is open. A sent byte makes
// it false and reading that byte makes it true again. Closing the peer makes it false, since the
// end of stream counts as readable.
TEST(PortCalls, IdleSocketLooksQuietUntilThePeerWritesOrGoes) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd mine(sv[0]), peer(sv[1]);
  EXPECT_TRUE(SocketQuiet(mine.get()));
  ASSERT_TRUE(SendAll(peer.get(), "x"));
  EXPECT_FALSE(SocketQuiet(mine.get()));
  char c;
  ASSERT_TRUE(RecvFull(mine.get(), &c, 1));
  EXPECT_TRUE(SocketQuiet(mine.get()));
  peer.Reset();
  EXPECT_FALSE(SocketQuiet(mine.get()));
}

TEST(PortCalls, WaitSocketSeesReadinessTheWakeAndTheTimeOut) {
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  UniqueFd mine(sv[0]), peer(sv[1]);
  UniqueFd wake_r, wake_w;
  ASSERT_TRUE(MakePipe(O_CLOEXEC, wake_r, wake_w));

  // A zero timeout on an idle socket returns at once with rc 0 and no wake.
  SocketWait w = WaitSocket(mine.get(), kSocketReadable, wake_r.get(), 0);
  EXPECT_EQ(w.rc, 0);
  EXPECT_FALSE(w.woken);

  // Nothing is queued to read, so of the two events asked for only writability is found.
  w = WaitSocket(mine.get(), kSocketReadable | kSocketWritable, wake_r.get(), 1000);
  EXPECT_EQ(w.found, unsigned{kSocketWritable});

  // A byte on the wake pipe ends the wait with woken set. The byte is not read back, so the pipe
  // stays ready.
  ASSERT_TRUE(WriteAll(wake_w.get(), "!"));
  w = WaitSocket(mine.get(), kSocketReadable, wake_r.get(), 1000);
  EXPECT_TRUE(w.woken);

  peer.Reset();
  // Passing -1 in place of the wake descriptor keeps the still-unread '!' out of the result, so
  // only the closed peer, seen as readable, is reported.
  w = WaitSocket(mine.get(), kSocketReadable, -1, 1000);
  EXPECT_NE(w.found & kSocketReadable, 0u);  // the end of the stream reads
  EXPECT_FALSE(w.woken);
}

// DuplicateFd gives a new descriptor for the same pipe with close-on-exec set. Writes through it
// still reach the reader after the original is closed, and once both are closed a read returns 0.
// A negative input gives a negative result.
TEST(PortCalls, DuplicateKeepsTheFileAndClosesOnExec) {
  UniqueFd r, w;
  ASSERT_TRUE(MakePipe(O_CLOEXEC, r, w));
  UniqueFd dup(DuplicateFd(w.get()));
  ASSERT_TRUE(dup);
  EXPECT_NE(dup.get(), w.get());
  EXPECT_NE(::fcntl(dup.get(), F_GETFD) & FD_CLOEXEC, 0);
  w.Reset();
  ASSERT_TRUE(WriteAll(dup.get(), "z"));
  dup.Reset();
  char buf[4];
  SysResult<size_t> n = ReadSome(r.get(), buf, sizeof buf);
  ASSERT_TRUE(n);
  EXPECT_EQ(std::string(buf, *n), "z");
  n = ReadSome(r.get(), buf, sizeof buf);  // every write end is closed
  ASSERT_TRUE(n);
  EXPECT_EQ(*n, 0u);
  EXPECT_LT(DuplicateFd(-1), 0);
}

// Two 16-byte draws match with a chance of 1 in 2^128, so equal buffers mean FillRandom did not
// fill them.
TEST(PortCalls, RandomBytesDiffer) {
  unsigned char a[16] = {}, b[16] = {};
  ASSERT_TRUE(FillRandom(a, sizeof a));
  ASSERT_TRUE(FillRandom(b, sizeof b));
  EXPECT_NE(std::string(reinterpret_cast<char*>(a), 16), std::string(reinterpret_cast<char*>(b), 16));
}

}  // namespace
}  // namespace kestrom::port
