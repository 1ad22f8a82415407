// A fake terminal for the line editor's tests: scripted input bytes (run
// through the real key decoder), resizes, and a small screen model that
// interprets the editor's VT output the way a VT terminal does: a cell
// grid, wide characters in two cells (moved whole to the next row when
// one cell is left), and the deferred wrap at the right margin.
#ifndef KESTROM_TESTS_UNIT_FAKE_TERMINAL_H_
#define KESTROM_TESTS_UNIT_FAKE_TERMINAL_H_

#include <algorithm>
#include <deque>
#include <string>
#include <variant>
#include <vector>

#include "base/display_width.h"
#include "base/writer.h"
#include "quillet/key_decoder.h"
#include "quillet/quillet.h"
#include "quillet/terminal.h"
#include "quillet/width.h"

namespace kestrom::quillet::testing {

class Screen final : public Writer {
 public:
  Screen(int width, int height) : w_(width), h_(height), cells_(height, std::u32string(width, U' ')) {}

  Status Write(std::string_view data) override {
    raw_.append(data);
    for (char32_t c : ToRunes(data)) Put(c);
    return {};
  }

  void Resize(int width) {
    w_ = width;
    for (auto& row : cells_) row.resize(static_cast<size_t>(width), U' ');
    x_ = std::min(x_, w_ - 1);
    pending_ = false;
  }

  // Row `y` as text, trailing blanks removed (wide characters once).
  std::string Row(int y) const {
    std::u32string r;
    for (char32_t c : cells_[static_cast<size_t>(y)]) {
      if (c != kWideTail) r.push_back(c);
    }
    while (!r.empty() && r.back() == U' ') r.pop_back();
    return ToUtf8(r);
  }
  int x() const { return x_; }
  int y() const { return y_; }
  bool pending_wrap() const { return pending_; }
  int bells() const { return bells_; }
  const std::string& raw() const { return raw_; }
  void ClearRaw() { raw_.clear(); }

 private:
  static constexpr char32_t kWideTail = 0x10FFFF;

  void LineFeed() {
    if (y_ + 1 < h_) {
      ++y_;
    } else {
      cells_.erase(cells_.begin());
      cells_.emplace_back(static_cast<size_t>(w_), U' ');
    }
  }

  void Put(char32_t c) {
    if (esc_ != 0) {
      Escape(c);
      return;
    }
    switch (c) {
      case 0x1B: esc_ = 1; seq_.clear(); return;
      case '\r': x_ = 0; pending_ = false; return;
      case '\n': LineFeed(); pending_ = false; return;
      case '\a': ++bells_; return;
      default: break;
    }
    const int w = c < 0x20 ? 0 : RuneDisplayWidth(c);
    if (w == 0) return;  // combining marks stay with the cell before
    if (pending_ || x_ + w > w_) {
      x_ = 0;
      LineFeed();
      pending_ = false;
    }
    cells_[static_cast<size_t>(y_)][static_cast<size_t>(x_)] = c;
    if (w == 2) cells_[static_cast<size_t>(y_)][static_cast<size_t>(x_ + 1)] = kWideTail;
    x_ += w;
    if (x_ >= w_) {
      x_ = w_ - 1;
      pending_ = true;
    }
  }

  void Escape(char32_t c) {
    if (esc_ == 1) {
      esc_ = c == '[' ? 2 : 0;
      return;
    }
    if ((c >= '0' && c <= '9') || c == ';') {
      seq_.push_back(static_cast<char>(c));
      return;
    }
    esc_ = 0;
    const int n = seq_.empty() ? 1 : std::stoi(seq_);
    pending_ = false;
    switch (c) {
      case 'A': y_ = std::max(0, y_ - n); break;
      case 'B': y_ = std::min(h_ - 1, y_ + n); break;
      case 'C': x_ = std::min(w_ - 1, x_ + n); break;
      case 'D': x_ = std::max(0, x_ - n); break;
      case 'H': x_ = y_ = 0; break;
      case 'K':
        for (int i = x_; i < w_; ++i) cells_[static_cast<size_t>(y_)][static_cast<size_t>(i)] = U' ';
        break;
      case 'J':
        for (auto& row : cells_) row.assign(static_cast<size_t>(w_), U' ');
        break;
      default: break;
    }
  }

  int w_, h_;
  std::vector<std::u32string> cells_;
  int x_ = 0, y_ = 0;
  bool pending_ = false;
  int bells_ = 0;
  int esc_ = 0;
  std::string seq_;
  std::string raw_;
};

// Input events: bytes as the terminal sends them, or a new width.
struct Resize {
  int width;
};
using Event = std::variant<std::string, Resize>;

class FakeTerminal final : public Terminal {
 public:
  FakeTerminal(Screen* screen, int columns) : Terminal(screen), screen_(screen), columns_(columns) {}

  void Type(std::string bytes) { events_.emplace_back(std::move(bytes)); }
  void ResizeTo(int width) { events_.emplace_back(Resize{width}); }
  void AddPlainLine(std::string line) { plain_.push_back(std::move(line)); }

  bool InputRedirected() const override { return input_redirected; }
  bool OutputRedirected() const override { return output_redirected; }
  int64_t Columns() const override { return columns_; }
  int64_t ReadColumns() override { return columns_; }
  void StartPrompt() override {
    raw = true;
    ++starts;
  }
  void StopPrompt() override {
    (void)out().Flush();
    raw = false;
  }
  void RestoreOriginal() override { restored = true; }

  Result<Key> ReadKey() override {
    (void)out().Flush();
    while (true) {
      if (auto k = decoder_.Next()) return *k;
      if (events_.empty()) return Fail(EndOfInput());
      Event e = std::move(events_.front());
      events_.pop_front();
      if (auto* r = std::get_if<Resize>(&e)) {
        columns_ = r->width;
        screen_->Resize(r->width);
        return Key::Act(Action::kWindowResize);
      }
      decoder_.Feed(std::get<std::string>(e));
      decoder_.Flush();
    }
  }
  bool InputWaiting() override { return decoder_.HasKey(); }
  Result<std::string> ReadPlainLine() override {
    (void)out().Flush();
    ++plain_reads;
    if (plain_.empty()) return Fail(EndOfInput());
    std::string line = plain_.front();
    plain_.pop_front();
    return line;
  }

  bool input_redirected = false;
  bool output_redirected = false;
  bool raw = false;
  bool restored = false;
  int starts = 0;
  int plain_reads = 0;

 private:
  Screen* screen_;
  int64_t columns_;
  KeyDecoder decoder_;
  std::deque<Event> events_;
  std::deque<std::string> plain_;
};

}  // namespace kestrom::quillet::testing

#endif  // KESTROM_TESTS_UNIT_FAKE_TERMINAL_H_
