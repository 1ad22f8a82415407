#include "quillet/line_reader.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "quillet/file_quillet.h"
#include "quillet/quillet.h"
#include "quillet/stdin_quillet.h"

namespace kestrom::quillet {
namespace {

using namespace std::string_literals;

// A pipe holding `data`, its write end closed. Returns the read end.
int PipeWith(const std::string& data) {
  int fds[2];
  EXPECT_EQ(::pipe(fds), 0);
  EXPECT_LE(data.size(), 60000u) << "would not fit a pipe buffer";
  EXPECT_EQ(::write(fds[1], data.data(), data.size()), static_cast<ssize_t>(data.size()));
  ::close(fds[1]);
  return fds[0];
}

// Every line up to the end of the input; fails the test on another error.
std::vector<std::string> AllLines(LineReader& r) {
  std::vector<std::string> lines;
  for (;;) {
    auto line = r.ReadLine();
    if (!line) {
      EXPECT_TRUE(line.error().Is(EndOfInput())) << line.error().Text();
      return lines;
    }
    lines.push_back(*line);
  }
}

std::string TempDir() {
  char tmpl[] = "/tmp/line_reader_test.XXXXXX";
  const char* dir = ::mkdtemp(tmpl);
  EXPECT_NE(dir, nullptr);
  return dir ? dir : "";
}

TEST(EndOfInputTest, OneSentinel) {
  EXPECT_TRUE(EndOfInput().SameAs(EndOfInput()));
  EXPECT_EQ(EndOfInput().Text(), "EOF");
  EXPECT_TRUE(Error::Wrap(EndOfInput(), "prompt").Is(EndOfInput()));
  EXPECT_FALSE(Error::New("EOF").Is(EndOfInput()));
  EXPECT_TRUE(EndOfInput().SameAs(EndOfStream()));
}

struct SplitCase {
  std::string name;
  std::string input;
  std::vector<std::string> lines;
};

class LineReaderSplit : public ::testing::TestWithParam<SplitCase> {};

TEST_P(LineReaderSplit, FromText) {
  LineReader r(GetParam().input);
  EXPECT_EQ(AllLines(r), GetParam().lines);
}

TEST_P(LineReaderSplit, FromPipe) {
  const int fd = PipeWith(GetParam().input);
  LineReader r(fd, LineReader::Ownership::kOwned);
  EXPECT_EQ(AllLines(r), GetParam().lines);
}

const std::string k4095(4095, 'a');
const std::string k10000(10000, 'b');

INSTANTIATE_TEST_SUITE_P(
    Table, LineReaderSplit,
    ::testing::Values(
        SplitCase{"Empty", "", {}},
        SplitCase{"OneLine", "a\n", {"a"}},
        SplitCase{"LastLineWithoutEnd", "a\nb", {"a", "b"}},
        SplitCase{"CrLfAndEmptyLines", "a\r\nb\n\nc", {"a", "b", "", "c"}},
        SplitCase{"LoneNewline", "\n", {""}},
        SplitCase{"LoneCrLf", "\r\n", {""}},
        SplitCase{"CrInsideStays", "a\rb\n", {"a\rb"}},
        SplitCase{"CrAtEndWithoutLfStays", "a\r", {"a\r"}},
        SplitCase{"DoubleCrKeepsOne", "a\r\r\n", {"a\r"}},
        // The "\r" ends the first 4096-byte buffer, its "\n" starts the next.
        SplitCase{"CrLfAcrossBuffers", k4095 + "\r\nx\n", {k4095, "x"}},
        SplitCase{"LongerThanBufferWhole", k10000 + "\n" + k10000, {k10000, k10000}},
        SplitCase{"NulBytesKept", "a\0b\n"s, {"a\0b"s}}),
    [](const auto& info) { return info.param.name; });

TEST(LineReaderTest, EndOfInputRepeats) {
  LineReader r("x"s);
  ASSERT_EQ(r.ReadLine().value(), "x");
  for (int i = 0; i < 3; ++i) {
    auto line = r.ReadLine();
    ASSERT_FALSE(line);
    EXPECT_TRUE(line.error().Is(EndOfInput()));
  }
}

TEST(LineReaderTest, RawLineReportsEndAndLimit) {
  LineReader r("a\nb\r\nc"s + std::string(5000, 'x') + "\nz");
  auto a = r.ReadRawLine(4096);
  ASSERT_TRUE(a);
  EXPECT_EQ(a->text, "a");
  EXPECT_EQ(a->end, LineReader::LineEnd::kLf);
  EXPECT_FALSE(a->too_long);
  auto b = r.ReadRawLine(4096);
  ASSERT_TRUE(b);
  EXPECT_EQ(b->text, "b");
  EXPECT_EQ(b->end, LineReader::LineEnd::kCrLf);
  auto c = r.ReadRawLine(4096);
  ASSERT_TRUE(c);
  EXPECT_TRUE(c->too_long);
  EXPECT_LE(c->text.size(), 5001u);
  EXPECT_GT(c->text.size(), 4096u);
}

TEST(LineReaderTest, LimitCountsCrButNotLf) {
  // 3 bytes and "\n" fit a limit of 3; 2 bytes, "\r" and "\n" fit it; 3
  // bytes and "\r\n" do not.
  LineReader r("abc\nab\r\nabc\r\n"s);
  auto l1 = r.ReadRawLine(3);
  auto l2 = r.ReadRawLine(3);
  auto l3 = r.ReadRawLine(3);
  ASSERT_TRUE(l1 && l2 && l3);
  EXPECT_FALSE(l1->too_long);
  EXPECT_FALSE(l2->too_long);
  EXPECT_TRUE(l3->too_long);
}

TEST(LineReaderTest, ReadErrorsNameTheFileAndStick) {
  const std::string dir = TempDir();
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  {
    LineReader named(fd, LineReader::Ownership::kBorrowed, dir);
    for (int i = 0; i < 2; ++i) {
      auto line = named.ReadLine();
      ASSERT_FALSE(line);
      EXPECT_EQ(line.error().Text(), "read " + dir + ": is a directory");
      EXPECT_NE(line.error().Find<ErrnoError>(), nullptr);
    }
  }
  LineReader anonymous(fd, LineReader::Ownership::kBorrowed);
  auto line = anonymous.ReadLine();
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().Text(), "read: is a directory");
  ::close(fd);
  ::rmdir(dir.c_str());
}

void NoOp(int) {}

TEST(LineReaderTest, InterruptedReadIsRetried) {
  struct sigaction sa = {}, old = {};
  sa.sa_handler = NoOp;
  sa.sa_flags = 0;  // no SA_RESTART: read(2) fails with EINTR
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  LineReader r(fds[0], LineReader::Ownership::kOwned);
  Result<std::string> got = Fail("not run");
  std::thread reader([&] { got = r.ReadLine(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ::pthread_kill(reader.native_handle(), SIGUSR1);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  ASSERT_EQ(::write(fds[1], "ok\n", 3), 3);
  reader.join();
  ::close(fds[1]);
  ::sigaction(SIGUSR1, &old, nullptr);
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "ok");
}

bool FdOpen(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

TEST(LineReaderTest, OwnershipDecidesWhoCloses) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  { LineReader borrowed(fds[0], LineReader::Ownership::kBorrowed); }
  EXPECT_TRUE(FdOpen(fds[0]));
  { LineReader owned(fds[0], LineReader::Ownership::kOwned); }
  EXPECT_FALSE(FdOpen(fds[0]));
  ::close(fds[1]);
}

TEST(LineReaderTest, CloseTwiceAndReadAfterClose) {
  const int fd = PipeWith("a\n");
  LineReader r(fd, LineReader::Ownership::kOwned, "/some/file");
  ASSERT_TRUE(r.Close());
  EXPECT_FALSE(FdOpen(fd));
  auto again = r.Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "close /some/file: invalid argument");
  auto line = r.ReadLine();
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().Text(), "read /some/file: bad file descriptor");
}

TEST(StdinQuilletTest, LinesThenEndOfInputAndNoPrompt) {
  const int fd = PipeWith("select 1;\r\n\nexit");
  StdinQuillet q(fd);
  q.AppendHistory("ignored");
  EXPECT_EQ(q.Prompt("Kestrom> ").value(), "select 1;");
  EXPECT_EQ(q.Prompt("Kestrom> ").value(), "");
  EXPECT_EQ(q.Prompt("Kestrom> ").value(), "exit");
  auto end = q.Prompt("Kestrom> ");
  ASSERT_FALSE(end);
  EXPECT_TRUE(end.error().Is(EndOfInput()));
  EXPECT_TRUE(q.Close());
  EXPECT_TRUE(q.Close());
  EXPECT_TRUE(FdOpen(fd)) << "standard input is not the source's to close";
  ::close(fd);
}

TEST(StdinQuilletTest, ReadErrorNamesStdin) {
  const std::string dir = TempDir();
  const int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  auto q = NewStdinQuillet(fd);
  auto line = q->Prompt("");
  ASSERT_FALSE(line);
  EXPECT_EQ(line.error().Text(), "read /dev/stdin: is a directory");
  ::close(fd);
  ::rmdir(dir.c_str());
}

TEST(FileQuilletTest, MissingFile) {
  auto q = NewFileQuillet("/nonexistent-dir/none.sql");
  ASSERT_FALSE(q);
  EXPECT_EQ(q.error().Text(), "open /nonexistent-dir/none.sql: no such file or directory");
  const PathError* pe = q.error().Find<PathError>();
  ASSERT_NE(pe, nullptr);
  EXPECT_EQ(pe->path(), "/nonexistent-dir/none.sql");
}

TEST(FileQuilletTest, ReadsCloseAndCloseAgain) {
  const std::string dir = TempDir();
  const std::string path = dir + "/script.sql";
  {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, "use db\nselect 1;", 16), 16);
    ::close(fd);
  }
  auto q = NewFileQuillet(path);
  ASSERT_TRUE(q) << q.error().Text();
  (*q)->AppendHistory("ignored");
  EXPECT_EQ((*q)->Prompt("Kestrom> ").value(), "use db");
  EXPECT_EQ((*q)->Prompt("    > ").value(), "select 1;");
  EXPECT_TRUE((*q)->Prompt("").error().Is(EndOfInput()));
  EXPECT_TRUE((*q)->Close());
  auto again = (*q)->Close();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), "close " + path + ": invalid argument");
  auto after = (*q)->Prompt("");
  ASSERT_FALSE(after);
  EXPECT_FALSE(after.error().Is(EndOfInput()));
  EXPECT_EQ(after.error().Text(), "read " + path + ": bad file descriptor");
  ::unlink(path.c_str());
  ::rmdir(dir.c_str());
}

}  // namespace
}  // namespace kestrom::quillet
