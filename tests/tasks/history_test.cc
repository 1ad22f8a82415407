#include "quillet/history.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "base/writer.h"

namespace kestrom::quillet {
namespace {

using namespace std::string_literals;
using Entries = std::vector<std::string>;

std::string Lines(int from, int to) {
  std::string text;
  for (int i = from; i <= to; ++i) text += "line" + std::to_string(i) + "\n";
  return text;
}

TEST(HistoryReadTest, KeepsNewestThousandAndCountsAllLines) {
  History h;
  size_t seen = 0;
  auto n = h.ReadText(Lines(1, 1500), &seen);
  ASSERT_TRUE(n) << n.error().Text();
  EXPECT_EQ(*n, 1500u);
  EXPECT_EQ(seen, 1500u);
  const Entries e = h.Entries();
  ASSERT_EQ(e.size(), kMaxHistoryEntries);
  EXPECT_EQ(e.front(), "line501");
  EXPECT_EQ(e.back(), "line1500");
}

TEST(HistoryReadTest, AddsToEntriesAlreadyThere) {
  History h;
  h.Append("old1");
  h.Append("old2");
  ASSERT_EQ(h.ReadText(Lines(1, 999)).value(), 999u);
  Entries e = h.Entries();
  ASSERT_EQ(e.size(), 1000u);
  EXPECT_EQ(e[0], "old2");
  EXPECT_EQ(e[1], "line1");
  ASSERT_EQ(h.ReadText(Lines(1, 1500)).value(), 1500u);
  e = h.Entries();
  ASSERT_EQ(e.size(), 1000u);
  EXPECT_EQ(e.front(), "line501");
}

TEST(HistoryReadTest, LineEndsEmptyLinesAndRepeats) {
  History h;
  EXPECT_EQ(h.ReadText("a\r\nb\n\nc").value(), 4u);
  EXPECT_EQ(h.Entries(), (Entries{"a", "b", "", "c"}));
  EXPECT_EQ(h.ReadText("c\nc\n").value(), 2u);  // no dropping of repeats here
  EXPECT_EQ(h.Entries(), (Entries{"a", "b", "", "c", "c", "c"}));
  EXPECT_EQ(h.ReadText("").value(), 0u);
}

// A refused line is skipped; the lines after it are still read.
TEST(HistoryReadTest, TooLongThirdLine) {
  History h;
  size_t seen = 99;
  auto n = h.ReadText("one\ntwo\n" + std::string(5000, 'x') + "\nfour\n" + std::string(9000, 'y') + "\xff", &seen);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(), "line 3 is too long");
  EXPECT_EQ(seen, 5u);
  EXPECT_EQ(h.Entries(), (Entries{"one", "two", "four"}));
}

struct InvalidCase {
  std::string name;
  std::string line;
};

class HistoryInvalidUtf8 : public ::testing::TestWithParam<InvalidCase> {};

TEST_P(HistoryInvalidUtf8, ThirdLine) {
  History h;
  h.Append("kept");
  size_t seen = 99;
  auto n = h.ReadText("one\ntwo\n" + GetParam().line + "\nfour\n", &seen);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(), "invalid string at line 3");
  EXPECT_EQ(seen, 4u);
  EXPECT_EQ(h.Entries(), (Entries{"kept", "one", "two", "four"}));
}

INSTANTIATE_TEST_SUITE_P(Table, HistoryInvalidUtf8,
                         ::testing::Values(InvalidCase{"StrayByte", "ab\xff"},
                                           InvalidCase{"LoneContinuation", "\x80"},
                                           InvalidCase{"Overlong", "\xc0\xaf"},
                                           InvalidCase{"Surrogate", "\xed\xa0\x80"},
                                           InvalidCase{"AboveMaxRune", "\xf4\x90\x80\x80"},
                                           InvalidCase{"Truncated", "caf\xc3"}),
                         [](const auto& info) { return info.param.name; });

struct LengthCase {
  std::string name;
  std::string input;
  bool fits;
};

class HistoryLineLength : public ::testing::TestWithParam<LengthCase> {};

TEST_P(HistoryLineLength, Boundary) {
  History h;
  auto n = h.ReadText(GetParam().input);
  if (GetParam().fits) {
    ASSERT_TRUE(n) << n.error().Text();
    EXPECT_EQ(*n, 1u);
    ASSERT_EQ(h.Size(), 1u);
  } else {
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error().Text(), "line 1 is too long");
    EXPECT_EQ(h.Size(), 0u);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryLineLength,
    ::testing::Values(LengthCase{"Lf4095", std::string(4095, 'x') + "\n", true},
                      LengthCase{"Lf4096", std::string(4096, 'x') + "\n", false},
                      LengthCase{"CrLf4094", std::string(4094, 'x') + "\r\n", true},
                      LengthCase{"CrLf4095", std::string(4095, 'x') + "\r\n", false},
                      LengthCase{"NoEnd4095", std::string(4095, 'x'), true},
                      LengthCase{"NoEnd4096", std::string(4096, 'x'), false},
                      LengthCase{"Huge", std::string(100000, 'x') + "\n", false}),
    [](const auto& info) { return info.param.name; });

TEST(HistoryReadTest, ReaderErrorComesBack) {
  char tmpl[] = "/tmp/history_test.XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const int fd = ::open(tmpl, O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  History h;
  auto n = h.ReadFd(fd);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(), "read: is a directory");
  ::close(fd);
  ::rmdir(tmpl);
}

TEST(HistoryAppendTest, DropsOnlyARepeatOfTheNewest) {
  History h;
  h.Append("x");
  h.Append("x");
  EXPECT_EQ(h.Entries(), (Entries{"x"}));
  h.Append("y");
  h.Append("x");
  h.Append("X");
  h.Append("X ");
  EXPECT_EQ(h.Entries(), (Entries{"x", "y", "x", "X", "X "}));
}

TEST(HistoryAppendTest, ThousandAndFirstDropsOldest) {
  History h;
  for (int i = 0; i < 1000; ++i) h.Append(fmt::format("e{}", i));
  ASSERT_EQ(h.Size(), 1000u);
  EXPECT_EQ(h.Entries().front(), "e0");
  h.Append("e1000");
  const Entries e = h.Entries();
  ASSERT_EQ(e.size(), 1000u);
  EXPECT_EQ(e.front(), "e1");
  EXPECT_EQ(e.back(), "e1000");
}

TEST(HistoryWriteTest, EachEntryAndALineFeed) {
  History h;
  h.Append("a");
  h.Append("b");
  StringWriter out;
  size_t written = 0;
  EXPECT_EQ(h.Write(out, &written).value(), 2u);
  EXPECT_EQ(written, 2u);
  EXPECT_EQ(out.str(), "a\nb\n");
}

// Fails from the given call on.
class FailingWriter final : public Writer {
 public:
  explicit FailingWriter(int ok_calls) : ok_calls_(ok_calls) {}
  Status Write(std::string_view data) override {
    if (ok_calls_-- > 0) {
      data_.append(data);
      return {};
    }
    return Fail("disk full");
  }
  std::string data_;

 private:
  int ok_calls_;
};

TEST(HistoryWriteTest, EmptyHistoryWritesNothing) {
  History h;
  FailingWriter out(0);  // any Write would fail
  EXPECT_EQ(h.Write(out).value(), 0u);
}

TEST(HistoryWriteTest, FirstFailureStopsWithCount) {
  History h;
  for (const char* e : {"a", "b", "c"}) h.Append(e);
  FailingWriter out(1);
  size_t written = 99;
  auto n = h.Write(out, &written);
  ASSERT_FALSE(n);
  EXPECT_EQ(n.error().Text(), "disk full");
  EXPECT_EQ(written, 1u);
  EXPECT_EQ(out.data_, "a\n");
}

TEST(HistoryTest, ClearEmptiesAndAppendWorksAfter) {
  History h;
  h.Append("a");
  h.Clear();
  EXPECT_EQ(h.Size(), 0u);
  h.Append("a");
  EXPECT_EQ(h.Entries(), (Entries{"a"}));
}

struct PrefixCase {
  std::string name;
  Entries entries;
  std::string prefix;
  Entries want;
};

class HistoryByPrefix : public ::testing::TestWithParam<PrefixCase> {};

TEST_P(HistoryByPrefix, LowerCasedMatchAsStored) {
  History h;
  for (const auto& e : GetParam().entries) h.Append(e);
  auto guard = h.ReadLock();
  EXPECT_EQ(h.ByPrefix(guard, GetParam().prefix), GetParam().want);
}

const Entries kThree = {"SELECT 1", "show tables", "select 2"};

INSTANTIATE_TEST_SUITE_P(
    Table, HistoryByPrefix,
    ::testing::Values(
        PrefixCase{"CaseIgnored", kThree, "sel", {"SELECT 1", "select 2"}},
        PrefixCase{"UpperPrefix", kThree, "SHOW", {"show tables"}},
        PrefixCase{"EmptyPrefixAll", kThree, "", kThree},
        PrefixCase{"WholeLine", kThree, "select 1", {"SELECT 1"}},
        PrefixCase{"LongerThanEntry", kThree, "select 1 from t", {}},
        PrefixCase{"NonAscii", {"ÉCOLE x", "école y", "ecole z"}, "éco", {"ÉCOLE x", "école y"}},
        // Simple mapping: capital dotted I lower-cases to a plain i.
        PrefixCase{"DottedCapitalI", {"İSTANBUL", "ıstanbul"}, "is", {"İSTANBUL"}},
        PrefixCase{"InvalidBytesAsReplacement", {"\xff" "ab", "\xef\xbf\xbd" "ab", "ab"}, "\xfe",
                   {"\xff" "ab", "\xef\xbf\xbd" "ab"}}),
    [](const auto& info) { return info.param.name; });

TEST(HistoryLockTest, ByPrefixWithAForeignGuardLocksItself) {
  History h, other;
  h.Append("select 1");
  auto foreign = other.ReadLock();
  EXPECT_EQ(h.ByPrefix(foreign, "SEL"), (Entries{"select 1"}));
  History::ReadGuard empty;
  EXPECT_EQ(h.ByPrefix(empty, "SEL"), (Entries{"select 1"}));
}

TEST(HistoryLockTest, WriterWaitsForAHeldReadLock) {
  History h;
  h.Append("a");
  std::thread writer;
  {
    auto guard = h.ReadLock();
    writer = std::thread([&] { h.Append("b"); });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(h.Entries(guard).size(), 1u) << "Append ran under a held read lock";
  }
  writer.join();
  EXPECT_EQ(h.Entries(), (Entries{"a", "b"}));
}

}  // namespace
}  // namespace kestrom::quillet
