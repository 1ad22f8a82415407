/*
 * Drives the command line's progress bar with a hand-moved clock and a string writer, and checks
 * each frame's text byte for byte. Options turns the redraw thread off, so a frame changes only
 * when a test calls Add, moves the clock and then asks for Frame or Draw. Other tests cover
 * in-place redraws, the single newline left by Finish or the destructor, silence off a terminal,
 * the background thread, counting through ProgressReader, the formatters and Clear.
 */
#include "cli/load/progress_bar.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_reader.h"
#include "base/csv_reader.h"
#include "base/writer.h"

namespace kestrom::cli {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using TimePoint = std::chrono::steady_clock::time_point;

constexpr int64_t kMiB = 1024 * 1024;

// A clock that moves only when the test says so.
struct FakeClock {
  std::atomic<int64_t> ms{1'000'000};
  TimePoint Now() const { return TimePoint(milliseconds(ms.load())); }
  void Advance(milliseconds d) { ms += d.count(); }
};

// The now lambda keeps a reference to clock, so the clock must outlive every bar built from these
// options.
ProgressBarOptions Options(FakeClock& clock, Writer& out, int64_t total, int columns = 100) {
  ProgressBarOptions o;
  o.total = total;
  o.out = &out;
  o.columns = columns;
  o.redraw_thread = false;
  o.now = [&clock] { return clock.Now(); };
  return o;
}

TEST(ProgressBarTest, FramesShowSizesBarPercentSpeedAndTimeLeft) {
  FakeClock clock;
  StringWriter out;
  ProgressBar bar(Options(clock, out, 10 * kMiB, 80));
  // The first frame is drawn at once.
  EXPECT_EQ(out.str(), "\r0 B / 10.00 MiB [--------------------------------------------]   0.00% 0 B/s --");

  // Speed is bytes over all elapsed time: 1.5 MiB / 2 s = 768 KiB/s. The 8.5 MiB left then take
  // 11.33 s, shown as 12s, and 1.5 of 10 MiB is 15.00%.
  bar.Add(kMiB + kMiB / 2);
  clock.Advance(seconds(2));
  const std::string frame = bar.Frame();
  EXPECT_EQ(frame, "1.50 MiB / 10.00 MiB [===>---------------------------]  15.00% 768.00 KiB/s 12s");
  EXPECT_EQ(frame.size(), 79u);  // one column of the 80 kept free

  // The remaining 8.5 MiB reach the total. 10 MiB over 5 s in all gives 2.00 MiB/s, the bar is all
  // '=' and no time is left.
  bar.Add(8 * kMiB + kMiB / 2);
  clock.Advance(seconds(3));
  EXPECT_EQ(bar.Frame(), "10.00 MiB / 10.00 MiB [=================================] 100.00% 2.00 MiB/s 0s");
}

TEST(ProgressBarTest, LongWaitsAndNarrowLines) {
  FakeClock clock;
  StringWriter out;
  // 1 MiB of 5 GiB is 1/5120, which rounds to 0.02%. The 5119 MiB left at 1 MiB/s take 5119 s,
  // shown as 1h25m19s.
  ProgressBar bar(Options(clock, out, int64_t{5} * 1024 * kMiB, 40));
  bar.Add(kMiB);
  clock.Advance(seconds(1));
  // The bar never shrinks below 10 cells, even past the line's width.
  EXPECT_EQ(bar.Frame(), "1.00 MiB / 5.00 GiB [----------]   0.02% 1.00 MiB/s 1h25m19s");
}

TEST(ProgressBarTest, UnknownTotalShowsBytesAndSpeed) {
  FakeClock clock;
  StringWriter out;
  ProgressBar bar(Options(clock, out, -1));
  bar.Add(2048);
  clock.Advance(milliseconds(500));
  EXPECT_EQ(bar.Frame(), "2.00 KiB 4.00 KiB/s");
}

TEST(ProgressBarTest, RedrawsInPlaceAndFinishesOnce) {
  FakeClock clock;
  StringWriter out;
  {
    ProgressBar bar(Options(clock, out, -1));
    bar.Add(1500);
    clock.Advance(seconds(1));
    out.Clear();
    bar.Draw();
    const std::string long_frame = bar.Frame();
    EXPECT_EQ(out.str(), "\r" + long_frame);

    // A shorter frame blanks the rest of the longer one.
    clock.Advance(seconds(9));
    // After 10 s in all the speed falls from 1500 B/s to 150 B/s, which shortens the frame.
    out.Clear();
    bar.Draw();
    const std::string short_frame = bar.Frame();
    ASSERT_LT(short_frame.size(), long_frame.size());
    EXPECT_EQ(out.str(), "\r" + short_frame + std::string(long_frame.size() - short_frame.size(), ' '));

    out.Clear();
    bar.Finish();
    EXPECT_EQ(out.str(), "\r" + short_frame + "\n");
    bar.Finish();
    bar.Draw();
    EXPECT_EQ(out.str(), "\r" + short_frame + "\n");
    out.Clear();
  }
  EXPECT_EQ(out.str(), "");  // the destructor finds it finished
}

TEST(ProgressBarTest, DestructorFinishesOnEveryWayOut) {
  FakeClock clock;
  StringWriter out;
  auto early_return = [&]() -> Status {
    ProgressBar bar(Options(clock, out, 10));
    bar.Add(4);
    return Fail("open failed");
  };
  EXPECT_FALSE(early_return().has_value());
  const std::string s = out.str();
  ASSERT_FALSE(s.empty());
  EXPECT_EQ(s.back(), '\n');
  EXPECT_NE(s.find(" 40.00% "), std::string::npos) << s;
}

TEST(ProgressBarTest, NeverDrawsOffATerminal) {
  FakeClock clock;
  StringWriter out;
  ProgressBarOptions o = Options(clock, out, 100);
  o.terminal = false;
  o.redraw_thread = true;
  {
    ProgressBar bar(o);
    bar.Add(50);
    bar.Draw();
    EXPECT_EQ(bar.current(), 50);
    bar.Finish();
  }
  EXPECT_EQ(out.str(), "");
}

TEST(ProgressBarTest, ItsThreadRedraws) {
  FakeClock clock;
  StringWriter out;
  ProgressBarOptions o = Options(clock, out, 100);
  o.redraw_thread = true;
  o.interval = milliseconds(1);
  ProgressBar bar(o);
  bar.Add(30);
  // Waits for a redraw that shows the new count; no time limit to flake.
  while (out.str().find(" 30.00% ") == std::string::npos) std::this_thread::yield();
  // The newline is the last byte and the only one, so no redraw by the thread lands after Finish.
  bar.Finish();
  const std::string s = out.str();
  EXPECT_EQ(s.back(), '\n');
  EXPECT_EQ(s.find('\n'), s.size() - 1);
}

TEST(ProgressBarTest, ReaderCountsWhatPassesThrough) {
  FakeClock clock;
  StringWriter out;
  const std::string data = "a,b\n1,2\n3,4\n";
  ProgressBarOptions o = Options(clock, out, static_cast<int64_t>(data.size()));
  o.terminal = false;
  ProgressBar bar(o);
  StringByteReader source(data, 5);
  ProgressReader in(source, bar);
  CsvReader csv(in);
  std::vector<std::string> rec;
  int records = 0;
  while (csv.Read(rec).value()) ++records;
  EXPECT_EQ(records, 3);
  EXPECT_EQ(bar.current(), static_cast<int64_t>(data.size()));
}

TEST(ProgressBarTest, SizeAndTimeTexts) {
  // Sizes below 1024 are whole bytes. Larger sizes are scaled by 1024 with two decimals, so 1536
  // is 1.50 KiB. Times switch to minutes, then hours, with two-digit parts: 3723 = 3600 + 120 + 3
  // = 1h02m03s.
  EXPECT_EQ(FormatByteSize(0), "0 B");
  EXPECT_EQ(FormatByteSize(1023), "1023 B");
  EXPECT_EQ(FormatByteSize(1024), "1.00 KiB");
  EXPECT_EQ(FormatByteSize(1536), "1.50 KiB");
  EXPECT_EQ(FormatByteSize(int64_t{3} * 1024 * 1024 * 1024), "3.00 GiB");
  EXPECT_EQ(FormatTimeLeft(0), "0s");
  EXPECT_EQ(FormatTimeLeft(59), "59s");
  EXPECT_EQ(FormatTimeLeft(123), "2m03s");
  EXPECT_EQ(FormatTimeLeft(3723), "1h02m03s");
}

}  // namespace
}  // namespace kestrom::cli

namespace kestrom::cli {
namespace {

TEST(ProgressBarClearTest, MakesRoomForALineAndComesBackOnTheNextFrame) {
  FakeClock clock;
  StringWriter out;
  ProgressBar bar(Options(clock, out, 100, 40));
  const size_t width = out.str().size() - 1;  // the first frame after its "\r"
  bar.Clear();
  // Clear writes a carriage return, width spaces and another carriage return, which leaves the
  // cursor at the start of a blank line.
  EXPECT_EQ(out.str().substr(width + 1), fmt::format("\r{}\r", std::string(width, ' ')));
  bar.Clear();  // nothing left to blank
  // The second Clear writes nothing, so the length stays 1 + width + width + 2 = 2 * width + 3.
  EXPECT_EQ(out.str().size(), 2 * width + 3);
  bar.Draw();
  EXPECT_EQ(out.str().substr(2 * width + 3), fmt::format("\r{}", bar.Frame()));
  bar.Finish();
  const size_t finished = out.str().size();
  bar.Clear();  // a finished bar stays as it is
  EXPECT_EQ(out.str().size(), finished);
}

}  // namespace
}  // namespace kestrom::cli
