// The import's progress bar on the terminal.
//
// A ProgressBar shows how many bytes of a known total were read, as one
// line that is redrawn in place ("\r"):
//
//   1.50 MiB / 10.00 MiB [======>-------------------------]  15.00% 768.00 KiB/s 12s
//
// (bytes read and total as byte sizes, the bar, the percentage, the speed
// since the start and the time left at that speed; "--" while nothing is
// known). Without a total (its size could not be read) the line holds
// only the bytes read and the speed. A thread of its own redraws the line
// every 200 ms; Finish (or the destructor, so every way out of a scope
// finishes it) stops that thread, draws the line a last time and ends it
// with a line feed. A bar that is not on a terminal never draws anything
// and starts no thread; it still counts.
//
// Threading: Add, Draw, Finish and Read of ProgressReader may be called
// from any thread. The Writer must outlive the bar.
#ifndef KESTROM_CLI_LOAD_PROGRESS_BAR_H_
#define KESTROM_CLI_LOAD_PROGRESS_BAR_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "base/byte_reader.h"
#include "base/mutex.h"
#include "base/writer.h"

namespace kestrom::cli {

struct ProgressBarOptions {
  int64_t total = -1;       // bytes; below 0: not known
  Writer* out = nullptr;    // the terminal
  bool terminal = true;     // false: never draw
  int columns = 80;         // the width the line must fit in
  std::chrono::milliseconds interval{200};
  bool redraw_thread = true;  // false: frames only through Draw (tests)
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

class ProgressBar {
 public:
  explicit ProgressBar(ProgressBarOptions options);
  // The bar of the import: on standard error when that is a terminal (its
  // width read from the terminal), else a bar that never draws.
  static std::unique_ptr<ProgressBar> OnStderr(int64_t total, Writer* err);
  ~ProgressBar();
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void Add(int64_t n) { current_.fetch_add(n, std::memory_order_relaxed); }
  int64_t current() const { return current_.load(std::memory_order_relaxed); }

  // Draws the current frame now (nothing once finished or off a terminal).
  void Draw();
  // Blanks the bar's line and puts the cursor at its start, so that a line
  // written to the same terminal next does not run into the bar (the next
  // redraw brings the bar back). Nothing once finished or off a terminal.
  void Clear();
  // Stops the redraws, draws the last frame and ends the line. Only the
  // first call does anything.
  void Finish();

  // The frame for the state now, without the leading "\r".
  std::string Frame() const;

 private:
  void RedrawLoop() EXCLUDES(stop_mu_, draw_mu_);
  void DrawLocked() REQUIRES(draw_mu_);

  const ProgressBarOptions options_;
  const std::chrono::steady_clock::time_point start_;
  std::atomic<int64_t> current_{0};

  Mutex draw_mu_;  // also held while a frame is drawn
  size_t last_width_ GUARDED_BY(draw_mu_) = 0;
  bool finished_ GUARDED_BY(draw_mu_) = false;

  Mutex finish_mu_;  // one Finish at a time
  Mutex stop_mu_;
  CondVar stop_cv_;
  bool stop_ GUARDED_BY(stop_mu_) = false;
  std::thread thread_ GUARDED_BY(finish_mu_);
};

// Reads through to another reader and adds every byte count to the bar.
class ProgressReader final : public ByteReader {
 public:
  ProgressReader(ByteReader& in, ProgressBar& bar) : in_(in), bar_(bar) {}
  Result<size_t> Read(char* buf, size_t n) override;
  ProgressBar& bar() const { return bar_; }

 private:
  ByteReader& in_;
  ProgressBar& bar_;
};

// "512 B", "1.50 KiB", "3.25 GiB".
std::string FormatByteSize(int64_t bytes);
// "7s", "2m03s", "1h02m03s".
std::string FormatTimeLeft(int64_t seconds);

}  // namespace kestrom::cli

#endif  // KESTROM_CLI_LOAD_PROGRESS_BAR_H_
