/*
 * Formats byte sizes and times left, builds a one-line progress frame, and redraws it in place on
 * a writer, while ProgressReader counts the bytes read through it. The constructor draws once and
 * may start a thread that runs RedrawLoop. That loop waits one interval on stop_cv_ and then
 * draws. Finish sets stop_, wakes and joins that thread, then writes the last frame and a line
 * feed. Draw, Clear and Finish share draw_mu_, last_width_ and finished_, and nothing is written
 * once finished_ is set.
 */
#include "cli/load/progress_bar.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "port/file_io.h"
#include "port/terminal.h"

namespace kestrom::cli {

std::string FormatByteSize(int64_t bytes) {
  if (bytes < 1024) return fmt::format("{} B", bytes);
  static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB", "PiB", "EiB"};
  // Example: 1536 bytes gives v = 1.5 with no division in the loop, so the result is "1.50 KiB".
  double v = static_cast<double>(bytes) / 1024;
  size_t unit = 0;
  // The unit + 1 bound stops at "EiB", so the index never passes the table's end, however large
  // the value.
  while (v >= 1024 && unit + 1 < std::size(kUnits)) {
    v /= 1024;
    ++unit;
  }
  return fmt::format("{:.2f} {}", v, kUnits[unit]);
}

std::string FormatTimeLeft(int64_t seconds) {
  if (seconds < 60) return fmt::format("{}s", seconds);
  if (seconds < 3600) return fmt::format("{}m{:02}s", seconds / 60, seconds % 60);
  // Example: 3723 seconds gives 3723/3600 = 1, 3723/60%60 = 2 and 3723%60 = 3, which formats as
  // "1h02m03s".
  return fmt::format("{}h{:02}m{:02}s", seconds / 3600, seconds / 60 % 60, seconds % 60);
}

ProgressBar::ProgressBar(ProgressBarOptions options) : options_(std::move(options)), start_(options_.now()) {
  // A bar that is finished from the start starts no thread, so Finish has nothing to join and
  // writes nothing.
  if (!options_.terminal || options_.out == nullptr) {
    finished_ = true;  // nothing will ever be drawn
    return;
  }
  Draw();
  if (options_.redraw_thread) thread_ = std::thread([this] { RedrawLoop(); });
}

std::unique_ptr<ProgressBar> ProgressBar::OnStderr(int64_t total, Writer* err) {
  ProgressBarOptions o;
  o.total = total;
  o.out = err;
  o.terminal = port::IsTerminal(port::kStderrFd);
  // When the width cannot be read, the default of 80 columns stays.
  if (o.terminal) o.columns = port::TerminalColumns(port::kStderrFd).value_or(o.columns);
  return std::make_unique<ProgressBar>(std::move(o));
}

ProgressBar::~ProgressBar() { Finish(); }

void ProgressBar::RedrawLoop() {
  MutexLock lock(stop_mu_);
  while (true) {
    // One interval, or less when Finish asks to stop.
    const auto until = std::chrono::steady_clock::now() + options_.interval;
    while (!stop_ && stop_cv_.WaitUntil(stop_mu_, until)) {
    }
    if (stop_) return;
    // The draw runs without stop_mu_ held, so Finish can set stop_ while a frame is being written.
    lock.Unlock();
    Draw();
    lock.Lock();
  }
}

std::string ProgressBar::Frame() const {
  const int64_t cur = current();
  const double elapsed = std::chrono::duration<double>(options_.now() - start_).count();
  const double speed = elapsed > 0 ? static_cast<double>(cur) / elapsed : 0;
  const std::string speed_text = FormatByteSize(static_cast<int64_t>(speed)) + "/s";
  if (options_.total < 0) return FormatByteSize(cur) + " " + speed_text;

  const int64_t total = options_.total;
  // With a total of 0 the bar shows full, and the min caps the fraction when more bytes come than
  // the total.
  const double fraction = total == 0 ? 1.0 : std::min(1.0, static_cast<double>(cur) / static_cast<double>(total));
  std::string left;
  if (cur >= total) {
    left = "0s";
  } else if (speed <= 0) {
    left = "--";
  } else {
    left = FormatTimeLeft(static_cast<int64_t>(std::ceil(static_cast<double>(total - cur) / speed)));
  }
  const std::string head = FormatByteSize(cur) + " / " + FormatByteSize(total) + " ";
  const std::string tail = fmt::format(" {:6.2f}% {} {}", fraction * 100, speed_text, left);
  // The bar takes the room the texts leave on the line (one column kept
  // free, so the cursor never wraps), at least 10 cells.
  const int room = options_.columns - 1 - static_cast<int>(head.size() + tail.size()) - 2;
  const size_t cells = static_cast<size_t>(std::max(10, room));
  // Example: a fraction of 0.15 over 30 cells gives 4 filled cells (4.5 truncated), drawn as
  // "===>" followed by 26 dashes.
  const size_t filled = static_cast<size_t>(fraction * static_cast<double>(cells));
  std::string bar(filled, '=');
  if (filled < cells) {
    if (filled > 0) bar.back() = '>';
    bar.append(cells - filled, '-');
  }
  return head + "[" + bar + "]" + tail;
}

void ProgressBar::DrawLocked() {
  const std::string frame = Frame();
  std::string line = "\r" + frame;
  // Blank out what a longer frame before left behind.
  if (frame.size() < last_width_) line.append(last_width_ - frame.size(), ' ');
  last_width_ = frame.size();
  (void)options_.out->Write(line);
  (void)options_.out->Flush();
}

void ProgressBar::Draw() {
  MutexLock lock(draw_mu_);
  if (!finished_) DrawLocked();
}

void ProgressBar::Clear() {
  MutexLock lock(draw_mu_);
  if (finished_ || !options_.terminal || last_width_ == 0) return;
  (void)options_.out->Write("\r" + std::string(last_width_, ' ') + "\r");
  (void)options_.out->Flush();
  last_width_ = 0;
}

void ProgressBar::Finish() {
  MutexLock finishing(finish_mu_);
  {
    MutexLock lock(stop_mu_);
    stop_ = true;
  }
  stop_cv_.NotifyAll();
  // Joining from the thread itself would throw, so the join happens only from another thread.
  if (thread_.joinable() && thread_.get_id() != std::this_thread::get_id()) thread_.join();
  MutexLock lock(draw_mu_);
  // A second Finish still passes the stop steps but returns here without drawing.
  if (finished_) return;
  DrawLocked();
  (void)options_.out->Write("\n");
  (void)options_.out->Flush();
  finished_ = true;
}

Result<size_t> ProgressReader::Read(char* buf, size_t n) {
  auto got = in_.Read(buf, n);
  // A failed read adds nothing to the bar.
  if (got) bar_.Add(static_cast<int64_t>(*got));
  return got;
}

}  // namespace kestrom::cli
