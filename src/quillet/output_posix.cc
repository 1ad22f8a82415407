/*
 * Turns each cursor and erase operation into its escape sequence in buf_, which only Flush
 * empties.
 */
#include "quillet/output_posix.h"

#include <fmt/format.h>

namespace kestrom::quillet {

void VtOutput::CursorPos(int64_t x) {
  buf_.push_back('\r');
  // Column x is reached from column 0: x = 5 gives "\r\x1b[5C".
  if (x > 0) fmt::format_to(std::back_inserter(buf_), "\x1b[{}C", x);
}

void VtOutput::EraseLine() { buf_.append("\x1b[K"); }

void VtOutput::EraseScreen() { buf_.append("\x1b[H\x1b[2J"); }

void VtOutput::EraseDown() { buf_.append("\x1b[J"); }

void VtOutput::MoveUp(int64_t n) {
  if (n > 0) fmt::format_to(std::back_inserter(buf_), "\x1b[{}A", n);
}

void VtOutput::MoveDown(int64_t n) {
  if (n > 0) fmt::format_to(std::back_inserter(buf_), "\x1b[{}B", n);
}

Status VtOutput::Flush() {
  std::string data;
  // Swapped out first, so the buffer is empty even when the write fails.
  data.swap(buf_);
  if (sink_ == nullptr) return {};
  if (!data.empty()) {
    if (auto st = sink_->Write(data); !st) return st;
  }
  return sink_->Flush();
}

}  // namespace kestrom::quillet
